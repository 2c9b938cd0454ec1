#include "China/Controller/RegistPageSupport.h"

#include <utility>

#include "China/Controller/AgreementAlertController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/uikit/UIKeyboard.h"

namespace VeskAPI {

namespace {
constexpr double kCardMoveSeconds = 0.2;
}  // namespace

void trackRegistStep(const ThinkingStep& step, const std::optional<nlohmann::json>& failCode,
                     const std::optional<std::string>& failMsg) {
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT, step, failCode, failMsg);
}

void rejectInput(const ThinkingStep& step, const CHVerifyResult& check) {
  VeskHUD::toast(check.message);
  trackRegistStep(step, check.code ? std::optional<nlohmann::json>(*check.code) : std::nullopt,
                  check.logDescription);
}

void requestRegistAgreement(VeskPlatform::UIViewController& page, const std::string& pageSource,
                            std::function<void()> agreeAction) {
  auto prompt = std::make_shared<AgreementAlertController>(
      "我已同意并确认注册", pageSource, std::move(agreeAction), page.shared_from_this());
  const auto config = configModel();
  if (config && config->enableAgreementAlert.value_or(false)) {
    page.present(std::move(prompt), false);
  } else {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
  }
}

void liftCardForKeyboard(const std::shared_ptr<VeskPlatform::UIView>& card,
                         const VeskPlatform::Notification& notification) {
  const double lift = VeskPlatform::UIKeyboard::frameEnd(notification).height / 2;
  VeskPlatform::UIView::animate(kCardMoveSeconds, [card, lift] {
    card->transform = VeskPlatform::CGAffineTransform::translation(0, -lift);
  });
}

void restCard(const std::shared_ptr<VeskPlatform::UIView>& card) {
  VeskPlatform::UIView::animate(
      kCardMoveSeconds, [card] { card->transform = VeskPlatform::CGAffineTransform::identity(); });
}

}  // namespace VeskAPI
