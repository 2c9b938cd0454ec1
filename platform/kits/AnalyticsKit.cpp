#include "platform/kits/AnalyticsKit.h"

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/kits/KitCallLog.h"
#include "platform/kits/KitIdentifiers.h"

namespace VeskPlatform {

namespace {

// A name that can only ever be a file inside the Analytics folder.
bool isPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<AnalyticsInstance>> instances;
  std::vector<AnalyticsConfig> requests;
};

Registry& registry() {
  static Registry* shared = new Registry;  // outlives code that tracks during process exit
  return *shared;
}

}  // namespace

AnalyticsInstance::AnalyticsInstance(AnalyticsConfig config)
    : config_(std::move(config)), distinctId_(KitIdentifiers::randomUUID()) {}

void AnalyticsInstance::clearSuperProperties() {
  std::lock_guard<std::mutex> lock(mutex_);
  superProperties_ = nlohmann::json::object();
  calls_.push({"clearSuperProperties", nullptr});
}

void AnalyticsInstance::setSuperProperties(const nlohmann::json& properties) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (properties.is_object()) superProperties_.update(properties);
  calls_.push({"setSuperProperties", properties});
}

void AnalyticsInstance::setDynamicSuperProperties(DynamicSuperProperties provider) {
  std::lock_guard<std::mutex> lock(mutex_);
  dynamic_ = std::move(provider);
  calls_.push({"setDynamicSuperProperties", nullptr});
}

void AnalyticsInstance::login(const std::string& accountId) {
  std::lock_guard<std::mutex> lock(mutex_);
  accountId_ = accountId;
  calls_.push({"login", accountId});
}

void AnalyticsInstance::logout() {
  std::lock_guard<std::mutex> lock(mutex_);
  accountId_.reset();
  calls_.push({"logout", nullptr});
}

void AnalyticsInstance::track(const std::string& eventName, const nlohmann::json& properties) {
  DynamicSuperProperties provider;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    provider = dynamic_;
  }
  // The provider is the caller's code: run it without holding the lock.
  const nlohmann::json dynamicProperties = provider ? provider() : nlohmann::json();

  std::lock_guard<std::mutex> lock(mutex_);
  AnalyticsEvent event{eventName, superProperties_, distinctId_, accountId_};
  if (dynamicProperties.is_object()) event.properties.update(dynamicProperties);
  if (properties.is_object()) event.properties.update(properties);
  calls_.push({"track", {{"event", eventName}, {"properties", properties}}});
  appendToFile(event);
  events_.push(std::move(event));
}

std::string AnalyticsInstance::distinctId() const { return distinctId_; }

std::vector<AnalyticsCall> AnalyticsInstance::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.snapshot();
}

std::vector<AnalyticsEvent> AnalyticsInstance::events() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.snapshot();
}

nlohmann::json AnalyticsInstance::superProperties() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return superProperties_;
}

std::optional<std::string> AnalyticsInstance::accountId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accountId_;
}

std::string AnalyticsInstance::eventFilePath() const {
  return FileIO::joinPath(AppContainer::libraryDirectory(),
                          "Analytics/" + config_.instanceName + ".jsonl");
}

// Called with the lock held, so lines of concurrent events never interleave.
void AnalyticsInstance::appendToFile(const AnalyticsEvent& event) const {
  const std::string path = eventFilePath();
  const std::string folder = path.substr(0, path.rfind('/'));
  if (!FileIO::makeDirectories(folder, 0700)) return;
  nlohmann::json line = {{"time", utcTimestamp()},
                         {"app_id", config_.appId},
                         {"event", event.name},
                         {"distinct_id", event.distinctId},
                         {"properties", event.properties}};
  if (event.accountId) line["account_id"] = *event.accountId;
  FileIO::appendToFile(path, JSONText::dump(line) + "\n", 0600);
}

std::shared_ptr<AnalyticsInstance> AnalyticsKit::start(const AnalyticsConfig& config) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.requests.push_back(config);
  if (config.appId.empty() || config.serverUrl.empty() || !isPlainFileName(config.instanceName)) {
    return nullptr;
  }
  auto instance = std::make_shared<AnalyticsInstance>(config);
  r.instances[config.instanceName] = instance;
  return instance;
}

std::shared_ptr<AnalyticsInstance> AnalyticsKit::instance(const std::string& instanceName) {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.instances.find(instanceName);
  return it == r.instances.end() ? nullptr : it->second;
}

std::vector<AnalyticsConfig> AnalyticsKit::startRequests() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.requests;
}

void AnalyticsKit::reset() {
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.instances.clear();
  r.requests.clear();
}

}  // namespace VeskPlatform
