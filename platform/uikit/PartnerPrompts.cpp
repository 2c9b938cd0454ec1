/*
 * Keeps both sets of callbacks in one holder behind a mutex. The getters return copies, so a
 * caller runs the callbacks after the lock is released, and a callback may itself call in here
 * without deadlocking.
 */
#include "platform/uikit/PartnerPrompts.h"

#include <mutex>

namespace VeskPlatform {

namespace {

struct Prompts {
  std::mutex mutex;
  PartnerPrompts::ShareDialog shareDialog;
  PartnerPrompts::CarrierLogin carrierLogin;
};

Prompts& prompts() {
  static auto* const instance = new Prompts();  // lives for the process, as the kits do
  return *instance;
}

}  // namespace

void PartnerPrompts::setShareDialog(ShareDialog prompt) {
  std::lock_guard<std::mutex> lock(prompts().mutex);
  // Replaces both functions of the pair together; the last hand-over wins.
  prompts().shareDialog = std::move(prompt);
}

void PartnerPrompts::setCarrierLogin(CarrierLogin prompt) {
  std::lock_guard<std::mutex> lock(prompts().mutex);
  prompts().carrierLogin = std::move(prompt);
}

PartnerPrompts::ShareDialog PartnerPrompts::shareDialog() {
  std::lock_guard<std::mutex> lock(prompts().mutex);
  return prompts().shareDialog;
}

PartnerPrompts::CarrierLogin PartnerPrompts::carrierLogin() {
  std::lock_guard<std::mutex> lock(prompts().mutex);
  return prompts().carrierLogin;
}

}  // namespace VeskPlatform
