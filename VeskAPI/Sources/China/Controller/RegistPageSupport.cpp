/*
 * Turns a failed check or a missing consent into what the player sees, so that pages sharing these
 * helpers react alike.
 */
#include "China/Controller/RegistPageSupport.h"

#include <utility>

#include "China/Controller/AgreementAlertController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHUD.h"

namespace VeskAPI {

void rejectInput(const ThinkingStep& step, const CHVerifyResult& check) {
  VeskHUD::toast(check.message);
  trackCheckFailure(step, check);
}

void requestRegistAgreement(VeskPlatform::UIViewController& page, const std::string& pageSource,
                            std::function<void()> agreeAction) {
  // Built even when only the toast follows, because nothing else here could track the opening.
  auto prompt = std::make_shared<AgreementAlertController>(
      "我已同意并确认注册", pageSource, std::move(agreeAction), page.shared_from_this());
  const auto config = configModel();
  // A missing configuration or an unset switch means toast only.
  if (config && config->enableAgreementAlert.value_or(false)) {
    page.present(std::move(prompt), false);
  } else {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
  }
}

}  // namespace VeskAPI
