#include "SolarEngine.h"

#include <charconv>
#include <mutex>
#include <utility>

#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NumberText.h"
#include "platform/kits/KitAmount.h"
#include "platform/kits/SolarEngineKit.h"

namespace VeskSolarEngine {

namespace {

using VeskPlatform::SolarEngineKit;

const VeskPlatform::Logger& logger() { return VeskAPI::VeskLogger::tracking(); }

struct Settings {
  std::mutex mutex;
  std::shared_ptr<const SolarEngineOptions> options = std::make_shared<SolarEngineOptions>();
};
Settings& settings() {
  static Settings* instance = new Settings();  // read by handlers until the process ends
  return *instance;
}

// A purchase total as the kit takes it: the double nearest to the float's shortest decimal text,
// so 6.99 goes out as 6.99 and not as 6.989999771118164, and the kit's hundredths come out right.
double amountOf(float total) {
  char text[64];
  const auto written = std::to_chars(text, text + sizeof text, total);
  double value = total;  // kept if the text does not read back (never for a float's own text)
  std::from_chars(text, written.ptr, value);
  return value;
}

void logIn(const std::string& uid) {
  SolarEngineKit::sharedInstance().setSuperProperties({{"te_account_id", uid}});
  SolarEngineKit::sharedInstance().loginWithAccountID(uid);
}

}  // namespace

static const VeskAPI::ModuleRegistrar<SolarEngine> registrar("VeskSolarEngine.SolarEngine");

std::shared_ptr<const SolarEngineOptions> SolarEngine::options() {
  std::lock_guard<std::mutex> lock(settings().mutex);
  return settings().options;
}

void SolarEngine::handleInitThirdPart(VeskAPI::VeskModuleName /*kind*/,
                                      const nlohmann::json& settingsObject,
                                      const std::string& thinkingDistinctId) {
  VeskAPI::info(logger(), "setup()... call");
  auto options = std::make_shared<const SolarEngineOptions>(settingsObject);
  {
    std::lock_guard<std::mutex> lock(settings().mutex);
    settings().options = options;
  }
  VeskAPI::info(logger(), "SolarEngine set thinking data distinct id",
                {{"id", thinkingDistinctId}});
  auto& kit = SolarEngineKit::sharedInstance();
  kit.setSuperProperties({{"te_distinct_id", thinkingDistinctId}});
  // An empty key goes to the kit as it is; the kit answers the start through the callback.
  kit.preInitWithAppKey(options->appKey);
  SolarEngineKit::Config config;
  config.logEnabled = true;
  kit.startWithAppKey(options->appKey, config);
  kit.setInitCompletedCallback(&SolarEngine::onInitCompleted);
  registerEventHandlers();
}

void SolarEngine::onInitCompleted(std::int32_t code) {
  VeskAPI::info(logger(), "solar engine init callback", {{"code", code}});
  if (code == 0) {
    VeskAPI::info(logger(), "solar engine init success.",
                  {{"distinct-id", SolarEngineKit::sharedInstance().getDistinctId()}});
  } else {
    VeskAPI::info(logger(), "solar engine init failed.", {{"code", code}});
  }
}

void SolarEngine::registerEventHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto& events = VeskAPI::EventDispatcher::shared();
    events.registerHandler<VeskAPI::CreateRoleEvent>(&SolarEngine::onCreateRole);
    events.registerHandler<VeskAPI::EnterGameEvent>(&SolarEngine::onEnterGame);
    events.registerHandler<VeskAPI::ReceiptValidationSuccessfulEvent>(
        &SolarEngine::onReceiptValidationSuccess);
    events.registerHandler<VeskAPI::ItemConsumeEvent>(&SolarEngine::onItemConsume);
  });
}

void SolarEngine::onCreateRole(const std::shared_ptr<VeskAPI::CreateRoleEvent>& e) {
  if (!e->roleInfo) return;  // the core always describes the role
  const std::string& uid = e->roleInfo->uid;
  VeskAPI::info(logger(), "onCreateRole", {{"uid", uid}});
  logIn(uid);
  SolarEngineKit::sharedInstance().trackRegister({"mobile"});
}

void SolarEngine::onEnterGame(const std::shared_ptr<VeskAPI::EnterGameEvent>& e) {
  if (!e->roleInfo) return;  // the core always describes the role
  const std::string& uid = e->roleInfo->uid;
  VeskAPI::info(logger(), "onEnterGame", {{"uid", uid}});
  logIn(uid);
  // The kit counts the account login of a game entry twice: once for the account, once for the
  // login event.
  SolarEngineKit::LoginAttribute attribute;
  SolarEngineKit::sharedInstance().loginWithAccountID(uid);
  attribute.loginType = "mobile";
  SolarEngineKit::sharedInstance().trackLogin(attribute);
}

void SolarEngine::onReceiptValidationSuccess(
    const std::shared_ptr<VeskAPI::ReceiptValidationSuccessfulEvent>& e) {
  if (!options()->solarEnginePaySuccessReport) {
    VeskAPI::info(logger(), "onPayFinish but do not report");
    return;
  }
  const auto& product = e->product;
  const double amount = product && product->totalAmount ? amountOf(*product->totalAmount) : 0.0;
  if (!VeskPlatform::KitAmount::isPayable(amount)) {
    VeskAPI::warning(logger(), "Purchase amount is not a payable amount",
                     {{"orderId", e->orderId}});
    return;
  }
  SolarEngineKit::IAPAttribute attribute;
  attribute.payStatus = 1;
  attribute.productId = product && product->productId ? *product->productId : "";
  attribute.productName = product && product->productName ? *product->productName : "";
  attribute.productCount = product && product->productQuantity ? *product->productQuantity : 0;
  attribute.orderId = e->orderId;
  attribute.payAmount = amount;
  attribute.currencyType = product && product->currencyName ? *product->currencyName : "CNY";
  attribute.payType = "apple";
  SolarEngineKit::sharedInstance().trackIAP(attribute);
  VeskAPI::info(logger(), "SolarEngine payFinish orderID", {{"orderId", e->orderId}});
}

void SolarEngine::onItemConsume(const std::shared_ptr<VeskAPI::ItemConsumeEvent>& e) {
  // A volume that is not a number is reported as 0; not-a-number, an infinity (also a volume
  // beyond the double's range) or a negative volume is no payment.
  const double amount = VeskPlatform::NumberText::parse<double>(e->amount).value_or(0.0);
  if (!VeskPlatform::KitAmount::isPayable(amount)) {
    VeskAPI::warning(logger(), "Volume is not a payable amount", {{"volume", e->amount}});
    return;
  }
  SolarEngineKit::IAPAttribute attribute;
  attribute.payAmount = amount;
  attribute.currencyType = "CNY";
  attribute.orderId =
      "NO_" + std::to_string(VeskAPI::toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  attribute.payStatus = 1;
  SolarEngineKit::sharedInstance().trackIAP(attribute);
}

}  // namespace VeskSolarEngine
