/*
 * Builds the phone-binding card as one vertical chain of controls, each pinned to the bottom of
 * the one above. The constructor sets the subtitle and runs setupSubviews, whose accessor calls
 * create the controls, add them and then constrain them. Each layout pass afterwards gives the
 * notice its wrapping width.
 */
#include "China/View/BindPhoneView.h"

#include "China/View/Base/AgreementText.h"
#include "China/View/Base/PageColors.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIFont;

namespace {

std::shared_ptr<TextFieldView> makeRow(TextFieldType type, const char* name,
                                       const char* placeholder) {
  auto row = std::make_shared<TextFieldView>(type);
  row->textField()->accessibilityIdentifier = name;
  row->setPlaceholder(placeholder);
  return row;
}

}  // namespace

// The virtual call in this constructor reaches BindPhoneView's own setupSubviews; an override in a
// derived class would not run from here.
BindPhoneView::BindPhoneView(VeskPlatform::CGRect frame) : BaseView(frame) {
  subTitleLabel()->setText("安全验证");
  setupSubviews();
}

const std::shared_ptr<VeskPlatform::UILabel>& BindPhoneView::topTipLabel() {
  // The label is made and styled on the first call, and later calls return the same object.
  // Changes a caller makes to it are therefore kept.
  if (!topTipLabel_) {
    topTipLabel_ = std::make_shared<VeskPlatform::UILabel>();
    // Zero lifts the line limit, so the notice can wrap to as many lines as its text needs.
    topTipLabel_->numberOfLines = 0;
    topTipLabel_->setText(
        "尊敬的\n为了保证您的账号安全以及账号权益，现在需要对您的账号进行单次的安全验证，请填写"
        "绑定手机号码及验证码完成验证。");
    topTipLabel_->textColor = kHintColor();
    topTipLabel_->font = UIFont::systemFont(10);
  }
  return topTipLabel_;
}

const std::shared_ptr<TextFieldView>& BindPhoneView::phoneField() {
  if (!phoneField_) phoneField_ = makeRow(TextFieldType::normal, "phoneField", "请输入手机号");
  return phoneField_;
}

const std::shared_ptr<TextFieldView>& BindPhoneView::codeField() {
  if (!codeField_) {
    codeField_ = makeRow(TextFieldType::code, "codeField", "请输入验证码");
    codeField_->codeBtn()->accessibilityIdentifier = "codeBtn";
  }
  return codeField_;
}

const std::shared_ptr<LinkTextView>& BindPhoneView::linkView() {
  if (!linkView_) {
    linkView_ = std::make_shared<LinkTextView>();
    linkView_->accessibilityIdentifier = "linkView";
    linkView_->textPack()->setAttributedText(
        linkedText("说明：\n"
                   "1.您所验证的手机号码将视为绑定手机号码；\n"
                   "2.您可以使用用户名及手机号码前往 Dorq网 进行信息补充及修改个人信息；\n"
                   "3.您随时可以通过联系官方客服注销您的账号；\n"
                   "4.官方不会将您的手机号码泄露给第三方。",
                   {{"Dorq网", accountLogoffAddress()}}, kHintColor(), UIFont::systemFont(10)));
    linkView_->setupUI(LinkTextView::kTextOnly);
  }
  return linkView_;
}

const std::shared_ptr<CommonButton>& BindPhoneView::submitBtn() {
  if (!submitBtn_) {
    submitBtn_ = std::make_shared<CommonButton>();
    submitBtn_->accessibilityIdentifier = "submitBtn";
    submitBtn_->setTitle("提交信息");
  }
  return submitBtn_;
}

// The subtitle and all controls are added before the loop, because the constraints refer to the
// superview and to neighbouring views.
void BindPhoneView::setupSubviews() {
  addSubTitleLabel();
  const auto& content = contentView();
  const auto& tip = topTipLabel();
  content->addSubview(tip);
  content->addSubview(phoneField());
  content->addSubview(codeField());
  content->addSubview(linkView());
  content->addSubview(submitBtn());

  // Every control spans the content view: the notice as high as its text, the rows and the
  // button 35, the explanation 83.
  const struct {
    std::shared_ptr<VeskPlatform::UIView> view;
    VeskPlatform::LayoutAnchor below;
    double gap;
    double height;  // 0: the view's own height
  } column[] = {
      {tip, subTitleLabel()->anchor(LayoutAttribute::bottom), 0, 0},
      {phoneField(), tip->anchor(LayoutAttribute::bottom), 10, 35},
      {codeField(), phoneField()->anchor(LayoutAttribute::bottom), 10, 35},
      {linkView(), codeField()->anchor(LayoutAttribute::bottom), 0, 83},
      {submitBtn(), linkView()->anchor(LayoutAttribute::bottom), 0, 35},
  };
  // Measured from the notice's bottom, the phone row takes 10 to 45, the code row 55 to 90, the
  // explanation 90 to 173 and the button 173 to 208. A longer notice pushes all of them down.
  for (const auto& row : column) {
    row.view->makeConstraints([&](ConstraintMaker& make) {
      make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
      make.top().equalTo(row.below).offset(row.gap);
      // The notice has height 0 in the table and gets no height constraint, so its wrapped text
      // decides how high it is. A fixed height would cut off or pad the text.
      if (row.height > 0) make.height().equalTo(row.height);
    });
  }
}

// The width has to be refreshed on each pass, since the label's height depends on where its lines
// break. The field is tested directly instead of through topTipLabel(), so a layout pass never
// creates the label.
void BindPhoneView::layoutSubviews() {
  BaseView::layoutSubviews();
  // The content view has its frame by now; its own subviews are laid out after this.
  if (topTipLabel_) topTipLabel_->preferredMaxLayoutWidth = contentView()->frame().width;
}

}  // namespace VeskAPI
