/*
 * Builds the real-name card and the pieces it shares with the registration card. The free
 * functions return a new view on each call, so two cards never share a row or a notice. The
 * constructor makes the input rows and the button, while the two text lines are made when
 * setupSubviews first asks for them; layoutColumn then places everything below the subtitle.
 */
#include "China/View/RealNameView.h"

#include "China/View/Base/AgreementText.h"
#include "China/View/Base/PageColors.h"
#include "China/View/ColumnLayout.h"

namespace VeskAPI {

using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIFont;

namespace {

// The regulator's public notice on preventing minors' addiction to online games.
constexpr const char* kAntiAddictionNotice = "http://www.nppa.gov.cn/";

// Used for both text lines of the card. The line is text only, so it has no consent box; each link
// is a pair of the linked words and their address.
std::shared_ptr<LinkTextView> makeTextLine(
    const char* name, const std::string& text,
    const std::vector<std::pair<std::string, std::string>>& links) {
  auto line = std::make_shared<LinkTextView>();
  line->accessibilityIdentifier = name;
  line->textPack()->setAttributedText(
      linkedText(text, links, kHintColor(), UIFont::systemFont(10)));
  line->setupUI(LinkTextView::kTextOnly);
  return line;
}

std::shared_ptr<TextFieldView> makeRow(const char* name, const char* placeholder) {
  auto row = std::make_shared<TextFieldView>(TextFieldType::normal);
  row->textField()->accessibilityIdentifier = name;
  row->setPlaceholder(placeholder);
  return row;
}

}  // namespace

std::shared_ptr<TextFieldView> makeNameRow() { return makeRow("nameField", "请输入身份证姓名"); }
std::shared_ptr<TextFieldView> makeCardRow() { return makeRow("cardField", "请输入身份证号"); }

std::shared_ptr<LinkTextView> makeAntiAddictionTipLink() {
  // One string serves both as part of the sentence and as the link's name, so the two cannot drift
  // apart when the wording changes.
  const std::string notice = "<<关于防止未成年沉迷网络游戏的通知>>";
  return makeTextLine(
      "tipLink",
      "依照 " + notice +
          " 要求网络游戏用户需进行实名认证请先进行实名认证在进入游戏。为确保您的身份"
          "真实性向您提供更好的安全保证您可以向我们提供真实姓名身份证号以完成实名认证"
          "。",
      {{notice, kAntiAddictionNotice}});
}

// The name row, number row and button must exist before setupSubviews runs, since it uses those
// members directly. The text lines go through their accessors and may still be null here.
RealNameView::RealNameView(VeskPlatform::CGRect frame)
    : BaseView(frame),
      nameField_(makeNameRow()),
      cardField_(makeCardRow()),
      submitBtn_(std::make_shared<CommonButton>(true)) {
  submitBtn_->accessibilityIdentifier = "submitBtn";
  submitBtn_->setTitle("提交认证");
  subTitleLabel()->setText("实名认证");
  setupSubviews();
}

// The layout asks for this line twice, once as a row and once as the anchor of the name row;
// keeping the first result makes both refer to the same view.
const std::shared_ptr<LinkTextView>& RealNameView::tipLink() {
  if (!tipLink_) tipLink_ = makeAntiAddictionTipLink();
  return tipLink_;
}

const std::shared_ptr<LinkTextView>& RealNameView::tip2Link() {
  if (!tip2Link_) {
    // The children's guide has no address of its own, so it stays plain text.
    tip2Link_ =
        makeTextLine("tip2Link",
                     "其他相关政策说明 《VARLOSK网络服务使用协议》、《VARLOSK在线隐私权政策》"
                     "、《儿童隐私保护指引》",
                     {{"《VARLOSK网络服务使用协议》", serviceAgreementAddress()},
                      {"《VARLOSK在线隐私权政策》", privacyPolicyAddress()},
                      {"《儿童隐私保护指引》", ""}});
  }
  return tip2Link_;
}

void RealNameView::setupSubviews() {
  // The subtitle comes first because the top row of the column hangs from its bottom edge.
  addSubTitleLabel();
  addRightBtn();
  layoutColumn(*contentView(),
               {{tipLink(), subTitleLabel()->anchor(LayoutAttribute::bottom), 0, 55},
                {nameField_, tipLink()->anchor(LayoutAttribute::bottom), 0, 35},
                {cardField_, nameField_->anchor(LayoutAttribute::bottom), 10, 35},
                {tip2Link(), cardField_->anchor(LayoutAttribute::bottom), 5, 30},
                {submitBtn_, tip2Link()->anchor(LayoutAttribute::bottom), 10, 35}});
  addAgreementView();
}

}  // namespace VeskAPI
