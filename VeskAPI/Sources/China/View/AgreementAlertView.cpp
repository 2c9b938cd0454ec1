/*
 * Builds the prompt as a translucent mask holding one centred card, whose parts are made by lazy
 * accessors and kept. setupUI() calls all four accessors, adds the parts and then constrains them.
 * Text, links and button titles are fixed when a part is first made, so agreeBtnText has to be set
 * before setupUI() and before any earlier call to agreeBtn(). Nothing here sizes the mask itself.
 */
#include "China/View/AgreementAlertView.h"

#include "China/View/Base/AgreementText.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

namespace {
const VeskPlatform::UIColor kWhite{1, 1, 1, 1};
const VeskPlatform::UIColor kBlack{0, 0, 0, 1};
}  // namespace

AgreementAlertView::AgreementAlertView() : UIView(VeskPlatform::CGRect{}) {
  // The transparency is in the background colour and not in the view's alpha, which would fade the
  // card as well.
  backgroundColor = VeskPlatform::UIColor{0, 0, 0, maskAlpha};
  cornerRadius = 5;
}

const std::shared_ptr<LinkTextView>& AgreementAlertView::agreementTextView() {
  if (!agreementTextView_) {
    agreementTextView_ = std::make_shared<LinkTextView>();
    agreementTextView_->accessibilityIdentifier = "agreementTextView";
    // The linked words include their brackets and must match the sentence exactly; linkedText()
    // leaves a word it cannot find as plain text.
    agreementTextView_->textPack()->setAttributedText(linkedText(
        "请认真阅读并同意《用户使用协议》和《隐私政策》",
        {{"《用户使用协议》", serviceAgreementAddress()}, {"《隐私政策》", privacyPolicyAddress()}},
        kBlack, VeskPlatform::UIFont::systemFont(agreementTextSize)));
    agreementTextView_->setupUI(LinkTextView::kTextOnly);
  }
  return agreementTextView_;
}

const std::shared_ptr<CommonButton>& AgreementAlertView::cancelBtn() {
  if (!cancelBtn_) {
    cancelBtn_ = std::make_shared<CommonButton>(false);
    cancelBtn_->setTitle("我再看看");
    cancelBtn_->accessibilityIdentifier = "cancelBtn";
  }
  return cancelBtn_;
}

const std::shared_ptr<CommonButton>& AgreementAlertView::agreeBtn() {
  if (!agreeBtn_) {
    agreeBtn_ = std::make_shared<CommonButton>(true);
    if (agreeBtnText) agreeBtn_->setTitle(*agreeBtnText);
    agreeBtn_->accessibilityIdentifier = "agreeBtn";
  }
  return agreeBtn_;
}

const std::shared_ptr<VeskPlatform::UIView>& AgreementAlertView::container() {
  if (!container_) {
    container_ = std::make_shared<VeskPlatform::UIView>();
    container_->backgroundColor = kWhite;
    container_->cornerRadius = 5;
    container_->accessibilityIdentifier = "container";
  }
  return container_;
}

void AgreementAlertView::setupUI() {
  const auto& card = container();
  const auto& text = agreementTextView();
  const auto& cancel = cancelBtn();
  const auto& agree = agreeBtn();
  addSubview(card);
  card->addSubview(text);
  card->addSubview(cancel);
  card->addSubview(agree);
  // Down the card's 110 points the sentence takes 15 to 35 and the buttons 50 to 90. Across its
  // 300 points the sentence starts at 15, cancel takes 20 to 115 and agree 130 to 280, which
  // leaves 20 on both sides.
  card->makeConstraints([](ConstraintMaker& make) {
    make.center().equalToSuperview();
    make.size(300, 110);
  });
  text->makeConstraints([](ConstraintMaker& make) {
    make.top().equalToSuperview().offset(15);
    make.centerX().equalToSuperview();
    make.size(270, 20);
  });
  cancel->makeConstraints([&](ConstraintMaker& make) {
    make.left().equalTo(text->anchor(LayoutAttribute::left)).offset(5);
    make.top().equalTo(text->anchor(LayoutAttribute::bottom)).offset(15);
    make.size(95, 40);
  });
  agree->makeConstraints([&](ConstraintMaker& make) {
    make.top().equalTo(cancel->anchor(LayoutAttribute::top));
    make.left().equalTo(cancel->anchor(LayoutAttribute::right)).offset(15);
    make.size(150, 40);
  });
}

}  // namespace VeskAPI
