/*
 * Builds the one-click password card in two stages. The constructor creates and configures every
 * control, then setupSubviews adds them to the content view and chains them downwards from the
 * phone label. The label's text is not set here, so it stays without a number until the owner of
 * the card fills it in.
 */
#include "China/View/OneClickPwdLoginView.h"

#include "China/View/Base/AgreementText.h"
#include "China/View/Base/PageColors.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIFont;

OneClickPwdLoginView::OneClickPwdLoginView(VeskPlatform::CGRect frame)
    : BaseView(frame),
      phoneLabel_(std::make_shared<VeskPlatform::UILabel>()),
      loginBtn_(std::make_shared<CommonButton>()),
      pwdView_(std::make_shared<TextFieldView>(TextFieldType::password)),
      linkView_(std::make_shared<LinkTextView>()),
      line_(std::make_shared<VeskPlatform::UIView>()),
      otherLogin_(std::make_shared<CommonButton>(false)) {
  phoneLabel_->accessibilityIdentifier = "phoneLabel";
  phoneLabel_->font = UIFont::boldSystemFont(26);
  phoneLabel_->textAlignment = VeskPlatform::NSTextAlignment::center;
  phoneLabel_->textColor = VeskPlatform::UIColor{0, 0, 0, 1};
  loginBtn_->accessibilityIdentifier = "loginBtn";
  loginBtn_->setTitle("使用本机号码登录");
  pwdView_->setPlaceholder("请输入密码");
  pwdView_->textField()->accessibilityIdentifier = "pwdField";
  pwdView_->textField()->keyboardType = VeskPlatform::UIKeyboardType::asciiCapable;
  pwdView_->rightBtn()->accessibilityIdentifier = "pwdField.rightBtn";
  linkView_->accessibilityIdentifier = "linkView";
  // Each link name is spelled exactly as it appears in the sentence, so change both together. The
  // addresses are fetched while the card is being made, and nothing here refreshes them later.
  linkView_->textPack()->setAttributedText(linkedText(
      "已阅读并同意《用户使用协议》《隐私政策》",
      {{"《用户使用协议》", serviceAgreementAddress()}, {"《隐私政策》", privacyPolicyAddress()}},
      kHintColor(), UIFont::systemFont(10)));
  linkView_->setupUI(LinkTextView::kWithAgreeBox);
  // A positive vertical offset scrolls the text up by 5 points inside its own frame; the frame
  // itself does not move.
  linkView_->textPack()->contentOffset = VeskPlatform::CGPoint{0, 5};
  linkView_->agreeBtn()->accessibilityIdentifier = "agreeBtn";
  line_->backgroundColor = kHintColor();
  line_->alpha = 0.5;
  otherLogin_->accessibilityIdentifier = "otherLogin";
  otherLogin_->setTitle("使用其他类型账号登录/注册");
  // This has to stay after the initializer list has filled the members, because setupSubviews uses
  // them directly and does not create missing ones.
  setupSubviews();
}

void OneClickPwdLoginView::setupSubviews() {
  const auto& content = contentView();
  // The element type is spelled out because the controls have different classes, and a plain
  // braced list could not deduce a common one.
  for (const auto& view : std::initializer_list<std::shared_ptr<VeskPlatform::UIView>>{
           phoneLabel_, pwdView_, loginBtn_, linkView_, line_, otherLogin_}) {
    content->addSubview(view);
  }
  // The label gets no height constraint, so its font and text decide where the rows below begin.
  phoneLabel_->makeConstraints([](ConstraintMaker& make) {
    make.top().equalToSuperview().offset(20);
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
  });
  // Each row under the one before, 10 apart; the agreement line 250 wide and centred, the others
  // spanning the content view.
  const struct {
    std::shared_ptr<VeskPlatform::UIView> view;
    std::shared_ptr<VeskPlatform::UIView> below;
    double height;
  } column[] = {
      {pwdView_, phoneLabel_, 44}, {loginBtn_, pwdView_, 44}, {linkView_, loginBtn_, 15},
      {line_, linkView_, 0.5},     {otherLogin_, line_, 44},
  };
  // From the label's bottom, the password row takes 10 to 54, the login button 64 to 108, the
  // agreement 118 to 133, the separator 143 to 143.5 and the last button 153.5 to 197.5.
  for (const auto& row : column) {
    // Both pointers refer to the same object only in the agreement's row, so the test does not
    // depend on the row's position in the table.
    const bool agreement = row.view == linkView_;
    row.view->makeConstraints([&](ConstraintMaker& make) {
      make.top().equalTo(row.below->anchor(LayoutAttribute::bottom)).offset(10);
      make.height().equalTo(row.height);
      // The agreement row gets a width and a centre instead of left and right edges. Having both
      // would conflict whenever the content view is not 250 wide.
      if (agreement) {
        make.width().equalTo(250);
        make.centerX().equalToSuperview();
      } else {
        make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      }
    });
  }
}

}  // namespace VeskAPI
