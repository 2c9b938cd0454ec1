#include "DavarDataInternal/DataCollect.h"

#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <climits>
#include <utility>

#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "platform/foundation/Clock.h"
#include "platform/network/JSONReply.h"
#include "platform/network/URLEncoding.h"

namespace DavarData {

namespace {

constexpr auto kCycle = std::chrono::seconds(2);

// The leading integer of a text, as a number reader that skips leading spaces and stops at the
// first character that is not a digit (0 when there is none); saturated to the int range.
int leadingInteger(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      if (!negative) return INT_MAX;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return static_cast<int>(value);
}

// The value of `key` when it is a JSON string whose leading integer is at least 1.
std::optional<int> positiveSetting(const nlohmann::json& config, const char* key) {
  const auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  const int value = leadingInteger(it->get<std::string>());
  if (value < 1) return std::nullopt;
  return value;
}

}  // namespace

DataCollect::DataCollect(const std::string& appID, const std::string& devID,
                         const std::string& channelID, const std::string& sdkVersion,
                         const std::string& qjVersion, DataCollectOptions options)
    : cacheFileDir_(options.cacheFileDir.empty() ? CacheFiles::defaultDirectory()
                                                 : options.cacheFileDir),
      appID_(appID),
      devID_(devID),
      channelID_(channelID),
      transport_(options.transport ? options.transport : UploadTransport(curlExchange)) {
  lastSendTime_ = unixSeconds();
  dataSender_ = std::make_unique<DataSender>(appID, devID, channelID, sdkVersion, qjVersion,
                                             cacheFileDir_, options.transport,
                                             /*prepareNow=*/false);
  if (!options.prepareOnCollectorThread) prepareFolder();
}

void DataCollect::prepareFolder() {
  if (prepared_) return;
  prepared_ = true;
  struct stat st {};
  const bool existed = ::stat(cacheFileDir_.c_str(), &st) == 0;
  // Created (or tightened) to 0700 either way; a failure shows later as failed writes.
  if (CacheFiles::ensureDirectory(cacheFileDir_) && !existed)
    DAVAR_LOG("create cache dir, dir name is " + cacheFileDir_);
  // Before the collector makes its first file: the leftovers are queued ahead of it.
  dataSender_->prepare();
}

DataCollect::~DataCollect() { shutdown(); }

std::int64_t DataCollect::unixSeconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             VeskPlatform::Clock::current()->wallNow().time_since_epoch())
      .count();
}

void DataCollect::start() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (started_ || shutDown_) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void DataCollect::shutdown() {
  std::lock_guard<std::mutex> lifecycle(lifecycle_);
  if (shutDown_) return;
  shutDown_ = true;
  {
    std::lock_guard<std::mutex> lock(lock_);
    accepting_ = false;
  }
  sleeper_.stop();
  if (thread_.joinable()) thread_.join();
  // The collector thread is gone: what it had not yet written goes into the open file now. That
  // file stays on disk and is sent after the next start.
  writeMsgToCache();
  dataSender_->shutdown();
}

bool DataCollect::collect(nlohmann::json message) {
  if (!message.is_object()) return false;
  std::lock_guard<std::mutex> lock(lock_);
  if (!accepting_ || messageQueue_.size() >= static_cast<std::size_t>(kMaxQueueNum)) return false;
  messageQueue_.push_back(std::move(message));
  return true;
}

std::size_t DataCollect::queuedCount() const {
  std::lock_guard<std::mutex> lock(lock_);
  return messageQueue_.size();
}

void DataCollect::addHeaderAttribute(const std::string& key,
                                     const std::optional<nlohmann::json>& value) {
  dataSender_->addHeaderAttribute(key, value);
}

void DataCollect::run() {
  DAVAR_LOG("davar save message thread starting...");
  prepareFolder();
  // The sender starts once the leftover files are queued, so that it sends them first.
  if (!sleeper_.stopped()) dataSender_->start();
  for (;;) {
    writeMsgToCache();
    if (unixSeconds() - lastSendTime_ >= sendInterval_.load()) sendCacheFile();
    if (!sleeper_.sleepFor(kCycle)) break;
  }
}

void DataCollect::writeMsgToCache() {
  std::vector<nlohmann::json> batch;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (messageQueue_.empty()) return;
    batch.swap(messageQueue_);
  }
  prepareFolder();
  const std::string bytes = CacheFiles::encodeMessages(batch, !cacheFileName_);
  bool written = false;
  if (!cacheFileName_) {
    std::lock_guard<std::mutex> folder(dataSender_->folderMutex());
    if (auto name = CacheFiles::createExclusive(cacheFileDir_, unixSeconds(), bytes)) {
      cacheFileName_ = *name;
      dataSender_->setOpenFile(cacheFileName_);
      written = true;
    } else {
      DAVAR_LOG("create file for cache error, dir name is " + cacheFileDir_);
    }
  } else if (CacheFiles::appendWhole(cacheFileDir_, *cacheFileName_, bytes)) {
    written = true;
  } else {
    DAVAR_LOG("open file for cache error, file name is " + cacheFileDir_ + "/" + *cacheFileName_);
  }
  if (!written) {
    // Not on disk: the messages go back to the front of the queue for the next cycle (a file that
    // cannot be appended to is handed over by the interval rule, so the next cycle opens a new
    // one). The queue keeps its bound.
    std::lock_guard<std::mutex> lock(lock_);
    const std::size_t room = static_cast<std::size_t>(kMaxQueueNum);
    batch.insert(batch.end(), std::make_move_iterator(messageQueue_.begin()),
                 std::make_move_iterator(messageQueue_.end()));
    if (batch.size() > room) batch.resize(room);
    messageQueue_.swap(batch);
    return;
  }
  msgCount_ += static_cast<int>(batch.size());
  DAVAR_LOG("message is writed into " + *cacheFileName_);
  if (msgCount_ >= sendBatchSize_.load()) sendCacheFile();
}

void DataCollect::sendCacheFile() {
  if (!cacheFileName_) return;
  dataSender_->pushBack(*cacheFileName_);
  dataSender_->setOpenFile(std::nullopt);
  cacheFileName_.reset();
  lastSendTime_ = unixSeconds();
  msgCount_ = 0;
}

std::optional<std::string> DataCollect::writeMsgToCacheDirectly(const nlohmann::json& message) {
  const std::string text = message.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  std::optional<std::string> name;
  {
    std::lock_guard<std::mutex> folder(dataSender_->folderMutex());
    // This runs on the caller's thread, possibly before the collector thread made the folder.
    CacheFiles::ensureDirectory(cacheFileDir_);
    name = CacheFiles::createExclusive(cacheFileDir_, unixSeconds(), "[" + text);
  }
  if (name) DAVAR_LOG("message is writed into " + *name);
  return name;
}

void DataCollect::collectAndSend(const nlohmann::json& message) {
  if (const auto name = writeMsgToCacheDirectly(message)) dataSender_->sendFileDirectly(*name);
}

void DataCollect::loadConfigure() {
  DAVAR_LOG("begin to load configuration...");
  DAVAR_LOG("appid is " + appID_);
  const auto dataUrl = SdkBiUtils::dataUrlFromInfoPlist();
  if (!dataUrl || !SdkBiUtils::isAcceptedServerAddress(*dataUrl)) {
    DAVAR_LOG_ERROR(
        "no configuration server the client may ask (QjDataUrl: https, or plain http "
        "to this device only)");
    return;
  }
  const std::string base = *dataUrl + "/bisdk/config";
  UploadRequest request;
  request.method = "GET";
  request.url = base + "?appID=" + VeskPlatform::percentEncodeQueryComponent(appID_);
  request.timeoutSeconds = 15;
  DAVAR_LOG("request is " + base);  // without its query
  const UploadResult result = transport_(request);
  if (!result.replied()) return;
  DAVAR_LOG("http config result is :" + VeskPlatform::bodyExcerpt(result.body));
  const auto config = VeskPlatform::parseJSONReply(result.body);
  if (config.is_discarded() || !config.is_object()) return;
  DAVAR_LOG("http config received successfully...");
  loadConfigEx(config);
}

void DataCollect::loadConfigEx(const nlohmann::json& config) {
  DAVAR_LOG("config data result is:");
  if (!config.is_object()) return;
  if (auto v = positiveSetting(config, "clientSendInterval")) {
    sendInterval_ = *v;
    DAVAR_LOG("sendInterval is:" + std::to_string(*v));
  }
  if (auto v = positiveSetting(config, "clientSendBatch")) {
    sendBatchSize_ = *v;
    DAVAR_LOG("sendBatchSize is:" + std::to_string(*v));
  }
  if (auto v = positiveSetting(config, "clientHttpTimeout")) {
    DAVAR_LOG("httpTimeoutStr is:" + config.at("clientHttpTimeout").get<std::string>());
    dataSender_->setHttpTimeout(*v);
  }
  if (auto v = positiveSetting(config, "clientHttpRetryInterval")) {
    DAVAR_LOG("httpRetryInterval is:" + std::to_string(*v));
    dataSender_->setHttpRetryInterval(*v);
  }
}

}  // namespace DavarData
