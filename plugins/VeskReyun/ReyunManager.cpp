/*
 * Starts the Reyun kit from the host's settings and reports role, login and payment events to it.
 * A start stores its options first, and only one with an app key goes on to initialise the kit and
 * subscribe the handlers, so nothing is reported until a start brings a key. From then on the
 * handlers run from the event dispatcher, and the receipt handler reads the stored options again
 * to decide whether to report. Both payment handlers pass an amount to the kit only if it is
 * payable.
 */
#include "ReyunManager.h"

#include <charconv>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NumberText.h"
#include "platform/kits/KitAmount.h"
#include "platform/kits/ReyunKit.h"

namespace VeskReyun {

namespace {

using VeskPlatform::ReyunKit;

const VeskPlatform::Logger& logger() { return VeskAPI::VeskLogger::tracking(); }

// The options are replaced as a whole behind a shared pointer, so a handler that holds the old
// ones can go on reading them while a new start stores others.
struct Settings {
  std::mutex mutex;
  // Begins as a default object, so options() gives a usable pointer even before the first start.
  std::shared_ptr<const ReyunOptions> options = std::make_shared<ReyunOptions>();
};
Settings& settings() {
  static Settings* instance = new Settings();  // read by handlers until the process ends
  return *instance;
}

// The amount as its shortest decimal text that reads back to the same float, with at least one
// digit after the point: 6 is "6.0", 6.99 is "6.99".
std::string amountText(float amount) {
  // The shortest text of a float is far below 64 characters, so to_chars has room for it.
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, amount);
  std::string out(text, written.ptr);
  // A text with a point or an exponent is left alone, so 1e20 stays "1e+20"; the finite check
  // keeps ".0" off "inf" and "nan".
  if (std::isfinite(amount) && out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

}  // namespace

static const VeskAPI::ModuleRegistrar<ReyunManager> registrar("VeskReyun.ReyunManager");

std::shared_ptr<const ReyunOptions> ReyunManager::options() {
  // The lock covers only the copying of the pointer; the caller reads the options afterwards
  // without it.
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().options;
}

void ReyunManager::handleInitThirdPart(VeskAPI::VeskModuleName /*kind*/,
                                       const nlohmann::json& settingsObject,
                                       const std::string& /*thinkingDistinctId*/) {
  auto options = std::make_shared<ReyunOptions>(settingsObject);
  // The default channel is filled in before the options are stored, while no other thread can see
  // them; after that readers share them as const.
  if (!options->appKey.empty() && options->appChannelId.empty()) {
    options->appChannelId = "_default_";
  }
  {
    std::lock_guard<std::mutex> lock(settings().mutex);
    // Stored before the key is checked, so a start without a key still replaces the earlier
    // options.
    settings().options = options;
  }
  if (options->appKey.empty()) {
    VeskAPI::warning(logger(), "Reyun AppKey is Nil");
    return;
  }
  ReyunKit::preInitWithAppKey(options->appKey);
  // The app key is a secret: the line tells only that one is set.
  VeskAPI::info(logger(), "initReyun",
                {{"app-key", "<set>"}, {"channel-id", options->appChannelId}});
  // Switched on before initWithAppKey, so attribution is already enabled when the kit is
  // initialised.
  ReyunKit::enableAppleSearchAdsAttribution();
  ReyunKit::initWithAppKey(options->appKey, options->appChannelId, std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt);
  // Subscribed last, so these handlers pass no event to the kit before its first initialisation.
  registerEventHandlers();
}

void ReyunManager::registerEventHandlers() {
  // A repeated start with a key comes here too; subscribing again would report each payment twice.
  static std::once_flag once;
  std::call_once(once, [] {
    auto& events = VeskAPI::EventDispatcher::shared();
    events.registerHandler<VeskAPI::CreateRoleEvent>(&ReyunManager::onCreateRole);
    events.registerHandler<VeskAPI::EnterGameEvent>(&ReyunManager::onEnterGame);
    events.registerHandler<VeskAPI::ReceiptValidationSuccessfulEvent>(
        &ReyunManager::onReceiptValidationSuccess);
    events.registerHandler<VeskAPI::ItemConsumeEvent>(&ReyunManager::onItemConsume);
  });
}

void ReyunManager::onCreateRole(const std::shared_ptr<VeskAPI::CreateRoleEvent>& e) {
  if (!e->roleInfo) return;  // the core always describes the role
  const std::string& uid = e->roleInfo->uid;
  ReyunKit::registerWithAccountId(uid, std::nullopt);
  VeskAPI::info(logger(), "onCreateRole", {{"uid", uid}});
}

void ReyunManager::onEnterGame(const std::shared_ptr<VeskAPI::EnterGameEvent>& e) {
  if (!e->roleInfo) return;  // the core always describes the role
  const std::string& uid = e->roleInfo->uid;
  ReyunKit::loginWithAccountId(uid, std::nullopt);
  VeskAPI::info(logger(), "onEnterGame", {{"uid", uid}});
}

void ReyunManager::onReceiptValidationSuccess(
    const std::shared_ptr<VeskAPI::ReceiptValidationSuccessfulEvent>& e) {
  // Read at each event, so a later start can turn this report on or off without a new
  // subscription.
  if (!options()->enablePaySuccessReport) {
    VeskAPI::info(logger(), "onPayFinish but do not report");
    return;
  }
  const auto& product = e->product;
  std::string orderId = e->orderId;
  // The event's own order id wins and the product's gameTradeNo is the fallback; with neither, the
  // id is empty.
  if (orderId.empty()) orderId = product && product->gameTradeNo ? *product->gameTradeNo : "";
  // A missing product or amount becomes 0 and goes through the same payable check as a real
  // amount.
  const float amount = product && product->totalAmount ? *product->totalAmount : 0.0F;
  if (!VeskPlatform::KitAmount::isPayable(amount)) {
    VeskAPI::warning(logger(), "Purchase amount is not a payable amount", {{"orderId", orderId}});
    return;
  }
  const std::string currency = product && product->currencyName ? *product->currencyName : "";
  ReyunKit::payment(orderId, "apple", currency, amount, std::nullopt);
  VeskAPI::info(logger(), "Reyun payFinish orderID",
                {{"orderId", orderId}, {"amount", amountText(amount)}});
}

void ReyunManager::onItemConsume(const std::shared_ptr<VeskAPI::ItemConsumeEvent>& e) {
  // The volume arrives as text; one that does not parse ends with an information line, while a
  // number that is not payable gets a warning.
  const auto amount = VeskPlatform::NumberText::parse<float>(e->amount);
  if (!amount) {
    VeskAPI::info(logger(), "Volume is not a number");
    return;
  }
  // Not-a-number, an infinity (also a volume beyond the float's range), a negative volume: no
  // payment.
  if (!VeskPlatform::KitAmount::isPayable(*amount)) {
    VeskAPI::warning(logger(), "Volume is not a payable amount", {{"volume", e->amount}});
    return;
  }
  // The order id is built from the wall clock in milliseconds: at 1700000000000 it is
  // "NO_1700000000000".
  const std::string orderId =
      "NO_" + std::to_string(VeskAPI::toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  // The currency is fixed here, whereas a receipt payment carries the product's own.
  ReyunKit::payment(orderId, "apple", "CNY", *amount, std::nullopt);
  VeskAPI::info(logger(), "onItemConsume", {{"volume", e->amount}});
}

}  // namespace VeskReyun
