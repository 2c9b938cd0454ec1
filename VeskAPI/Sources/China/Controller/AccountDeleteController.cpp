/*
 * Builds the account-deletion card and turns a confirmed tap into a browser visit. viewDidLoad
 * pulls the lazily made views into the card and lays them out; the confirm button leads to
 * submitAction, which sends the current user's token to Passport. The answer goes to a free
 * function that sorts it into failed exchange, refusal, unusable address or web page, and only the
 * last leaves the app.
 */
#include "China/Controller/AccountDeleteController.h"

#include "China/CHAccountService.h"
#include "China/View/Base/PageColors.h"
#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/URL.h"
#include "platform/uikit/UIApplication.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIControlEvent;
using VeskPlatform::UIFont;

namespace {

// Runs on the main queue with Passport's answer. Needs nothing of the page: the address is opened
// even when the player closed the page while waiting.
void deletionAddressArrived(const Result<DeletionAccountUrlResponse>& outcome) {
  const auto& logger = VeskLogger::login();
  // A failed exchange is only logged here, while a refusal by Passport is logged and its message
  // also toasted. Both return before the address is looked at.
  if (!outcome.ok()) {
    error(logger, "获取删除账号URL失败 step2",
          {{"error-description", outcome.error ? outcome.error->description : std::string()}});
    return;
  }
  const auto& reply = *outcome.value;
  if (!reply.succeeded()) {
    warning(logger, "获取删除账号URL失败 step1", {{"code", reply.code}, {"msg", reply.msg}});
    VeskHUD::toast(reply.msg);
    return;
  }
  // Only a web page leaves the app from here; any other address counts as none.
  const auto url = VeskPlatform::URL::make(reply.deletionAccountUrl);
  // The null test comes first because scheme() may only be asked of an address that parsed. A
  // mailto address parses, but its scheme is neither http nor https, so it ends in the same toast
  // as text that is no address.
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    VeskHUD::toast("Url为空");
    return;
  }
  VeskPlatform::UIApplication::shared().open(*url);
}

}  // namespace

const std::shared_ptr<BaseView>& AccountDeleteController::deleteView() {
  if (!deleteView_) {
    deleteView_ = std::make_shared<BaseView>();
    deleteView_->accessibilityIdentifier = "deleteView";
    deleteView_->subTitleLabel()->setText("注销账号");
    // viewDidLoad hangs the tip below this label, so the card must have it before the constraints
    // are made.
    deleteView_->addSubTitleLabel();
    deleteView_->addCloseBtn();
    // The page holds the card and the card its button, so the target is passed weakly; a strong
    // one would close a ring and keep the page alive.
    deleteView_->closeBtn()->addTarget(weakSelf<AccountDeleteController>(),
                                       &AccountDeleteController::closeAction,
                                       UIControlEvent::touchUpInside);
  }
  return deleteView_;
}

const std::shared_ptr<VeskPlatform::UILabel>& AccountDeleteController::tipLabel() {
  if (!tipLabel_) {
    tipLabel_ = std::make_shared<VeskPlatform::UILabel>();
    tipLabel_->setText("当前登录账号:");
    tipLabel_->textColor = kTextColor();
    tipLabel_->font = UIFont::boldSystemFont(14);
  }
  return tipLabel_;
}

const std::shared_ptr<VeskPlatform::UILabel>& AccountDeleteController::accountLabel() {
  if (!accountLabel_) {
    accountLabel_ = std::make_shared<VeskPlatform::UILabel>();
    accountLabel_->accessibilityIdentifier = "accountLabel";
    accountLabel_->setText(CHAccountService::shared().currentUser()->passportID());
    accountLabel_->textColor = kHintColor();
    accountLabel_->font = UIFont::boldSystemFont(26);
  }
  return accountLabel_;
}

const std::shared_ptr<CommonButton>& AccountDeleteController::submitBtn() {
  if (!submitBtn_) {
    submitBtn_ = std::make_shared<CommonButton>(true);
    submitBtn_->accessibilityIdentifier = "submitBtn";
    submitBtn_->setTitle("确认注销");
    submitBtn_->addTarget(weakSelf<AccountDeleteController>(),
                          &AccountDeleteController::submitAction, UIControlEvent::touchUpInside);
  }
  return submitBtn_;
}

void AccountDeleteController::viewDidLoad() {
  // Not BaseController::viewDidLoad: without text fields there is no keyboard to follow.
  UIViewController::viewDidLoad();
  const auto& card = deleteView();
  addCard(card);
  const auto& content = card->contentView();
  const auto& tip = tipLabel();
  const auto& account = accountLabel();
  const auto& submit = submitBtn();
  // The views join the card's content before any constraint is made: equalToSuperview needs a
  // parent to refer to.
  content->addSubview(tip);
  content->addSubview(account);
  content->addSubview(submit);
  tip->makeConstraints([&](ConstraintMaker& make) {
    make.left().equalToSuperview();
    make.top().equalTo(card->subTitleLabel()->anchor(LayoutAttribute::bottom)).offset(30);
  });
  account->makeConstraints([&](ConstraintMaker& make) {
    make.centerX().equalToSuperview();
    make.top().equalTo(tip->anchor(LayoutAttribute::bottom)).offset(30);
  });
  submit->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right}).equalToSuperview();
    // A negative offset moves up from the bottom edge. With a content view 300 high, the button
    // ends at 280 and, being 40 high, starts at 240. It is tied to the bottom, not to the account
    // label above it.
    make.bottom().equalToSuperview().offset(-20);
    make.height().equalTo(40);
  });
}

void AccountDeleteController::submitAction(VeskPlatform::UIControl&) {
  // The token is read at the tap, not when the page was built.
  API::Passport::getDeletionAccountUrl(CHAccountService::shared().currentUser()->token(),
                                       deletionAddressArrived);
}

}  // namespace VeskAPI
