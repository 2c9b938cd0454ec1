#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "China/Controller/AgreementDelegate.h"
#include "platform/uikit/UIViewController.h"

namespace VeskAPI {

// The consent rule of the login tabs, for a tap made while the agreement box is unticked: the
// agreement prompt (page source "login", agree button "我已同意并确认登录") presented by `page`
// when the configuration enables it, else the toast asking the player to read and tick. Making
// the prompt tracks its opening either way. Agreeing ticks the container's box and runs `retry`,
// which should hold its page weakly. Main thread only.
void requestLoginConsent(VeskPlatform::UIViewController& page,
                         std::weak_ptr<AgreementDelegate> container, std::function<void()> retry);

// The same, where agreeing runs `action` of `page` again (if the page is still there).
template <typename Page>
void requestLoginConsent(Page& page, std::weak_ptr<AgreementDelegate> container,
                         void (Page::*action)()) {
  const std::weak_ptr<Page> self = std::static_pointer_cast<Page>(page.shared_from_this());
  requestLoginConsent(page, std::move(container), [self, action] {
    if (const auto strong = self.lock()) ((*strong).*action)();
  });
}

}  // namespace VeskAPI
