/*
 * Receives the game's calls and hands them to one regional implementation, chosen once at start-up
 * from the region in the Info.plist. sdkInitialize fills the delegate slot, marks the start-up as
 * running, and then startChina or startGlobal builds the implementation and puts it in the
 * mutex-guarded state. Later calls take their own reference through sdk() and forward to it, and
 * several also send an analytics step. Until an implementation is stored, login and purchase are
 * answered with a failure, while the other forwarded calls have no implementation to reach. The
 * routines both regions share, for role and consumption events, are defined here as well.
 */
#include "VeskAPI/DaduDID.h"

#include <atomic>
#include <mutex>

#include "China/DaduDIDCH.h"
#include "DaduDIDCallBack.h"
#include "Global/DaduDIDGB.h"
#include "StartUpState.h"
#include "Support/InfoPlist.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/CreateRoleEvent.h"
#include "VeskAPI/EnterGameEvent.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/ItemConsumeEvent.h"
#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/RouterManager.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/ThinkingDataModel.h"
#include "VeskAPI/ThinkingEvent.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHTTPClientOptions.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "VeskAPIProtcol.h"
#include "platform/foundation/MainQueue.h"

namespace VeskAPI {

namespace {

// Goes from none to running and then to succeeded or failed; a failed start-up may go back to
// running. It sits outside DaduDID::State because DaduDIDCallBack also writes it, through
// setStartUpOutcome.
std::atomic<StartUpOutcome> gStartUpOutcome{StartUpOutcome::none};

}  // namespace

// An empty result means the text gave no usable object, so callers must test it before looking up
// a member.
std::optional<nlohmann::json> VeskAPIProtcol::parseObject(const std::string& text) {
  return toDict(text);
}

StartUpOutcome startUpOutcome() { return gStartUpOutcome.load(); }
void setStartUpOutcome(StartUpOutcome outcome) { gStartUpOutcome.store(outcome); }

// ---- Shared routines of both regional implementations ----

void VeskAPIProtcol::onEnterGame(const std::string& json) {
  const auto dict = VeskAPIProtcol::parseObject(json);
  if (!dict) return;
  // The analytics call and the event share this one RoleInfo, so a change made through either
  // pointer shows in the other.
  auto role = std::make_shared<RoleInfo>(*dict);
  ThinkingDataManager::onEnterGame(role);
  EventDispatcher::shared().dispatch(std::make_shared<EnterGameEvent>(role));
}

void VeskAPIProtcol::onCreateRole(const std::string& json) {
  const auto dict = VeskAPIProtcol::parseObject(json);
  if (!dict) return;
  auto role = std::make_shared<RoleInfo>(*dict);
  ThinkingDataManager::onCreateRole(role);
  EventDispatcher::shared().dispatch(std::make_shared<CreateRoleEvent>(role));
}

void VeskAPIProtcol::statisticsPaidReportWithVolume(const std::string& json) {
  const auto dict = VeskAPIProtcol::parseObject(json);
  if (!dict) return;
  // Stays empty unless "data" is an object holding a text "volumeData". For example
  // {"data":{"volumeData":"6.00"}} gives "6.00", while a numeric 6 gives "". The event goes out in
  // both cases, so listeners must expect an empty amount.
  std::string amount;
  const auto data = dict->find("data");
  if (data != dict->end() && data->is_object()) {
    const auto volume = data->find("volumeData");
    if (volume != data->end() && volume->is_string()) amount = volume->get<std::string>();
  }
  EventDispatcher::shared().dispatch(std::make_shared<ItemConsumeEvent>(amount));
}

// ---- The facade ----

struct DaduDID::State {
  // Guards the pointer only, not the calls made on the implementation.
  mutable std::mutex mutex;
  std::shared_ptr<VeskAPIProtcol> sdk;
};

DaduDID& DaduDID::shared() {
  static DaduDID* instance = new DaduDID();  // lives for the process, never destroyed
  return *instance;
}

DaduDID::DaduDID() : state_(std::make_unique<State>()) {}
// Defined here because State is complete only in this file, and destroying the unique_ptr needs
// the complete type.
DaduDID::~DaduDID() = default;

// Returns a copy of the pointer, so the lock is released before the caller uses it. An
// implementation that calls back into the facade therefore can't deadlock on this mutex, and it
// stays alive for that call even if store() replaces it meanwhile.
std::shared_ptr<VeskAPIProtcol> DaduDID::sdk() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->sdk;
}

void DaduDID::sdkInitialize(std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  sdkInitialize(DaduDIDOptions(), std::move(delegate));
}

void DaduDID::sdkInitialize(const DaduDIDOptions& options,
                            std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  // Must come before the start-up, since DaduDIDCallBack finds the delegate in this slot and
  // startChina may fail before it returns. Passing null empties the slot.
  setSdkDelegate(delegate);
  // A start-up runs once; a later call only hands over the new delegate, unless the earlier
  // start-up failed, in which case it is tried again (the logging system is never set up twice).
  const auto outcome = startUpOutcome();
  if (outcome == StartUpOutcome::running || outcome == StartUpOutcome::succeeded) return;
  // Set before any start-up work, so a nested sdkInitialize made during that work returns at the
  // check above.
  setStartUpOutcome(StartUpOutcome::running);

  Util::initActiveStatus();
  // Exact comparison: a missing, misspelt or unknown region takes the Global path.
  if (InfoPlist::region() == "domestic") {
    startChina(options, delegate);
  } else {
    startGlobal(options, delegate);
  }
}

void DaduDID::store(std::shared_ptr<VeskAPIProtcol> implementation) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->sdk = std::move(implementation);
}

void DaduDID::startChina(const DaduDIDOptions& options,
                         std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  VeskLogger::initHandlers();
  // The Info.plist is checked before an implementation is created, so a first start-up that fails
  // here leaves sdk() empty. The exception text ends up in the failure JSON behind the "[DaduDID]
  // " prefix.
  try {
    InfoPlist::validate();
  } catch (const std::exception& error) {
    DaduDIDCallBack::onInitFailure(
        Util::commonCallbackJson(VeskCode::InitFailed, std::string("[DaduDID] ") + error.what()));
    return;
  }
  auto china = std::make_shared<DaduDIDCH>();
  store(china);
  // Success is not reported from here, unlike startGlobal, which calls onInitSuccess itself.
  china->sdkInitialize(options, std::move(delegate));
}

void DaduDID::startGlobal(const DaduDIDOptions& options,
                          std::shared_ptr<DaduDIDCallBackDelegate> delegate) {
  VeskLogger::initHandlers();
  InfoPlist::warnIfRegionUnknown();
  auto global = std::make_shared<DaduDIDGB>();
  // Stored before the configuration is read, so sdk() is already set when the start-up fails
  // below. A retry stores a new object in its place.
  store(global);
  // A missing or unusable configuration file goes straight to the game, with no analytics step.
  const auto fail = [&delegate] {
    // Written before the delegate is told, so a retry started inside that callback is accepted.
    setStartUpOutcome(StartUpOutcome::failed);
    if (delegate) {
      delegate->onInitNotifierFailureWithResult(Util::commonCallbackJson(
          VeskCode::InitFailed, std::string("加载配置文件失败"), VeskCode::Null, std::string()));
    }
  };
  const auto file = Util::getConfigFileDict();
  if (!file) return fail();
  VeskHUD::toastEnabled = options.toastEnabled;
  VeskHUD::toastDurationSeconds = static_cast<double>(options.toastDurationSeconds);
  // Queued after both toast settings are assigned, so the styling can't run ahead of them.
  VeskPlatform::MainQueue::shared().async([] { VeskHUD::configureStyle(); });
  bool loaded = false;
  // The constructor reports through the flag whether the file was usable. The shared record is
  // replaced only after that check, so a bad file leaves the earlier one in place.
  auto config = std::make_shared<ConfigModel>(*file, &loaded);
  if (!loaded) return fail();
  // Has to precede global->sdkInitialize, which takes the shared record from configModel() and
  // registers no login module without one.
  setConfigModel(config);
  VeskHTTPClient::initSession(VeskHTTPClientOptions(15));
  ThinkingDataManager::initThinking();
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::INIT_START());
  global->sdkInitialize(options, delegate);
  // global->sdkInitialize returns nothing, so reaching this line is what counts as success.
  DaduDIDCallBack::onInitSuccess();
}

void DaduDID::accountLogin(const std::string& json,
                           std::shared_ptr<VeskPlatform::UIViewController> controller) {
  if (auto implementation = sdk()) {
    implementation->accountLogin(json, std::move(controller));
  } else {
    // Before any start-up: the answer the China flavour gives before its configuration arrives.
    DaduDIDCH::notInitialisedLoginFailure();
  }
  ThinkingDataManager::onEventWith(ThinkingEventType::LOGIN_PROCESS_EVENT,
                                   ThinkingEvent::LOGIN_START());
}

std::optional<std::string> DaduDID::getUserInfo() {
  auto implementation = sdk();
  return implementation ? implementation->getUserInfo() : std::nullopt;
}

void DaduDID::accountLogout() {
  if (auto implementation = sdk()) implementation->accountLogout();
  // Runs with or without an implementation, so the analytics side is logged out even before a
  // start-up.
  ThinkingDataManager::onLogout();
}

void DaduDID::pay(const std::string& json) {
  // Sent before the purchase is handed on, so PAY_START precedes the PAY_FAIL that an unreadable
  // text triggers at once in the Global implementation. The model then carries an empty dictionary
  // and, as always at this point, no order id.
  ThinkingDataManager::onEventWith(
      ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_START(), std::nullopt, std::nullopt,
      std::make_shared<ThinkingDataModel>(std::nullopt, VeskAPIProtcol::parseObject(json)));
  if (auto implementation = sdk()) {
    implementation->pay(json);
  } else {
    DaduDIDCH::notInitialisedPayFailure();
  }
}

void DaduDID::accountBind(const std::string& json) {
  if (auto implementation = sdk()) implementation->accountBind(json);
}

void DaduDID::accountDelete(const std::string& json) {
  if (auto implementation = sdk()) implementation->accountDelete(json);
}

void DaduDID::socialShare(const std::string& json) {
  if (auto implementation = sdk()) implementation->socialShare(json);
}

void DaduDID::socialShare(const DaduDIDShareOptions& options,
                          std::shared_ptr<VeskPlatform::UIViewController> controller) {
  if (auto implementation = sdk()) implementation->socialShare(options, std::move(controller));
}

void DaduDID::openBrowser(const std::string& json) {
  if (auto implementation = sdk()) implementation->openBrowser(json);
}

void DaduDID::onEnterGame(const std::string& json) {
  if (auto implementation = sdk()) implementation->onEnterGame(json);
}

void DaduDID::onCreateRole(const std::string& json) {
  if (auto implementation = sdk()) implementation->onCreateRole(json);
}

void DaduDID::statisticsGameShippedFinish(const std::string& json) {
  if (auto implementation = sdk()) implementation->statisticsGameShippedFinish(json);
  // Parsed separately from the implementation's own handling. With {"platTradeNo":"A1"} the step
  // carries order id "A1"; with a number there, or an unreadable text, the step is still sent but
  // without an order id.
  const auto dict = VeskAPIProtcol::parseObject(json);
  std::optional<std::string> orderId;
  if (dict && !dict->empty()) {
    const auto it = dict->find("platTradeNo");
    if (it != dict->end() && it->is_string()) orderId = it->get<std::string>();
  }
  ThinkingDataManager::onEventWith(
      ThinkingEventType::PAY_PROCESS_EVENT, ThinkingEvent::PAY_FINISH_DELIVERY_SUCCESS(),
      std::nullopt, std::nullopt, std::make_shared<ThinkingDataModel>(orderId, dict));
}

void DaduDID::statisticsPaidReportWithVolume(const std::string& json) {
  if (auto implementation = sdk()) implementation->statisticsPaidReportWithVolume(json);
}

void DaduDID::updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController> controller) {
  if (auto implementation = sdk()) implementation->updateUserInfo(std::move(controller));
}

void DaduDID::application(VeskPlatform::UIApplication& application,
                          const std::optional<nlohmann::json>& launchOptions) {
  // Goes to the router without consulting sdk(), so application events are passed on even before
  // sdkInitialize has run.
  RouterManager::application(application, launchOptions);
}

void DaduDID::application(VeskPlatform::UIApplication& application, const VeskPlatform::URL& url,
                          const nlohmann::json& options) {
  RouterManager::application(application, url, options);
}

}  // namespace VeskAPI
