/*
 * Builds the prompt first, then either presents it or drops it for a toast; without a
 * configuration or its setting the toast is used.
 */
#include "China/Controller/ConsentRequest.h"

#include <utility>

#include "China/Controller/AgreementAlertController.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskHUD.h"

namespace VeskAPI {

void requestLoginConsent(VeskPlatform::UIViewController& page,
                         std::weak_ptr<AgreementDelegate> container, std::function<void()> retry) {
  auto prompt = std::make_shared<AgreementAlertController>(
      "我已同意并确认登录", "login",
      [container = std::move(container), retry = std::move(retry)] {
        // Ticked before `retry` runs, so the repeated action finds the box ticked. If the
        // container is gone, only `retry` runs.
        if (const auto owner = container.lock()) owner->selectAgreement();
        if (retry) retry();
      },
      page.shared_from_this());
  const auto config = configModel();
  if (config && config->enableAgreementAlert.value_or(false)) {
    page.present(std::move(prompt), false);
  } else {
    VeskHUD::toast("请认真阅读【用户使用协议和隐私政策】后勾选");
  }
}

}  // namespace VeskAPI
