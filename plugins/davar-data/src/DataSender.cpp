/*
 * Uploads cached report files from a background thread and deletes a file once it needs no further
 * attempt. Names enter a bounded queue from the first folder scan, the collector or a later
 * rescan; the loop sends the head, and on failure puts it back in front and pauses longer before
 * the next try. A second path sends one file at once on the caller's thread, with the same header,
 * cancel flag and reading of the server's answer. `folderMutex_` covers folder scans, `lock_` the
 * queue, header and settings; code that needs both takes the folder mutex first.
 */
#include "DavarDataInternal/DataSender.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "DavarDataInternal/CacheFiles.h"
#include "DavarDataInternal/DavarLog.h"
#include "DavarDataInternal/SdkBiUtils.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/network/JSONReply.h"
#include "platform/network/URLEncoding.h"

namespace DavarData {

namespace {

constexpr auto kIdlePause = std::chrono::seconds(2);

// An absent value leaves what `dict` already holds. As the header dictionary persists between
// batches, an earlier value or one set through addHeaderAttribute() then stays in it.
void setIfPresent(nlohmann::json& dict, const char* key, const std::optional<std::string>& value) {
  if (value) dict[key] = *value;
}

std::vector<std::pair<std::string, std::string>> uploadHeaders() {
  // The body is sent uncompressed whatever "Content-Encoding" says: the upload server expects
  // exactly these two fields.
  return {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}};
}

}  // namespace

// With `prepareNow` false, neither the device facts nor the folder are read here, so the owner can
// do that work later, on another thread, through prepare(). A null transport selects curlExchange.
DataSender::DataSender(const std::string& appID, const std::string& devID,
                       const std::string& channelID, const std::string& sdkVersion,
                       const std::string& qjVersion, std::string cacheFileDir,
                       UploadTransport transport, bool prepareNow)
    : cacheFileDir_(cacheFileDir.empty() ? CacheFiles::defaultDirectory()
                                         : std::move(cacheFileDir)),
      transport_(transport ? std::move(transport) : UploadTransport(curlExchange)),
      appID_(appID),
      devID_(devID),
      channelID_(channelID) {
  // An empty version text keeps the member's initial value instead of blanking the header field.
  if (!qjVersion.empty()) qjVersion_ = qjVersion;
  if (!sdkVersion.empty()) sdkVersion_ = sdkVersion;
  if (prepareNow) prepare();
}

// Fills the fields that buildHeaderLocked() reads, once per sender, so a network change after the
// first call does not show in later headers. Senders of a header call this before they take
// `lock_`; call_once makes a concurrent second caller wait until the fields are filled.
void DataSender::gatherFacts() {
  std::call_once(factsOnce_, [this] {
    network_ = SdkBiUtils::networkTypeFromStatusBar();
    clientIp_ = SdkBiUtils::getIPAddress(true);
    appVersion_ = SdkBiUtils::appVersion();
    appVersionCode_ = SdkBiUtils::buildVersion();
    cpuFrq_ = SdkBiUtils::cpuFreq();
    memTotal_ = SdkBiUtils::totalMemory();
    deviceScreen_ = SdkBiUtils::screenSize();
    country_ = SdkBiUtils::countryCode();
  });
}

void DataSender::prepare() {
  gatherFacts();
  loadFiles();
}

// The thread must be joined before the members go: destroying a joinable std::thread ends the
// process.
DataSender::~DataSender() { shutdown(); }

void DataSender::start() {
  std::lock_guard<std::mutex> lock(lock_);
  // `started_` is not cleared again, so a sender runs at most once. The test for a stopped sleeper
  // keeps a start that comes after shutdown() from creating a thread nobody would join.
  if (started_ || sleeper_.stopped()) return;
  started_ = true;
  thread_ = std::thread([this] { run(); });
}

void DataSender::shutdown() {
  // Set ahead of the join, so that a transport watching this flag can give up a running request
  // instead of holding up the shutdown.
  cancel_ = true;
  sleeper_.stop();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Moved out under the lock but joined outside it, because run() needs `lock_` to finish its
    // current turn. A second call finds an empty thread object and has nothing to join.
    thread = std::move(thread_);
  }
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void DataSender::pushBack(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(lock_);
  if (fileNameQueue_.size() <= kMaxQueuedNames) {
    fileNameQueue_.push_back(fileName);
  } else {
    // The file stays on disk; the folder is scanned again once the queue has drained.
    rescanNeeded_ = true;
  }
}

// Undoes poll() after a failed send, so the oldest file is tried again before newer ones. There is
// no bound check, since the name came out of this queue.
void DataSender::pushFront(const std::string& fileName) {
  std::lock_guard<std::mutex> lock(lock_);
  if (inFlight_ == fileName) inFlight_.reset();
  fileNameQueue_.push_front(fileName);
}

std::optional<std::string> DataSender::poll() {
  std::lock_guard<std::mutex> lock(lock_);
  if (fileNameQueue_.empty()) return std::nullopt;
  std::string name = std::move(fileNameQueue_.front());
  fileNameQueue_.pop_front();
  // Recorded under the same lock as the pop, so no other thread can find the name neither queued
  // nor in flight.
  inFlight_ = name;
  return name;
}

// Queues whatever the folder holds without checking for the open file, so it must run before the
// collector creates one. Names beyond the bound are left to the rescan by pushBack().
void DataSender::loadFiles() {
  std::lock_guard<std::mutex> folder(folderMutex_);
  for (const auto& name : CacheFiles::listOldestFirst(cacheFileDir_)) {
    DAVAR_LOG("load cache file " + name);
    pushBack(name);
  }
}

// Names the file the collector still appends to, which a rescan must not queue. At hand-over the
// collector calls pushBack() first and clears this second, so the name is not briefly unknown to
// both.
void DataSender::setOpenFile(const std::optional<std::string>& fileName) {
  std::lock_guard<std::mutex> lock(lock_);
  openFile_ = fileName;
}

// Returns a copy of the waiting names; the file being sent is not among them, as poll() has
// removed it.
std::vector<std::string> DataSender::queuedNames() const {
  std::lock_guard<std::mutex> lock(lock_);
  return {fileNameQueue_.begin(), fileNameQueue_.end()};
}

std::int64_t DataSender::msgSeq() const {
  std::lock_guard<std::mutex> lock(lock_);
  return msgSeq_;
}

int DataSender::httpTimeout() const {
  std::lock_guard<std::mutex> lock(lock_);
  return httpTimeout_;
}

void DataSender::setHttpTimeout(int seconds) {
  std::lock_guard<std::mutex> lock(lock_);
  httpTimeout_ = seconds;
}

int DataSender::httpRetryInterval() const {
  std::lock_guard<std::mutex> lock(lock_);
  return httpRetryInterval_;
}

void DataSender::setHttpRetryInterval(int value) {
  std::lock_guard<std::mutex> lock(lock_);
  httpRetryInterval_ = value;
}

void DataSender::rescanIfNeeded() {
  // The collector creates a file and registers it as open under this same mutex, so the listing
  // below cannot contain a new cache file that `openFile_` does not name yet.
  std::lock_guard<std::mutex> folder(folderMutex_);
  {
    std::lock_guard<std::mutex> lock(lock_);
    // While names are still queued the flag stays set, and the scan happens on a later turn.
    if (!rescanNeeded_ || !fileNameQueue_.empty()) return;
    rescanNeeded_ = false;
  }
  const auto names = CacheFiles::listOldestFirst(cacheFileDir_);
  std::lock_guard<std::mutex> lock(lock_);
  for (const auto& name : names) {
    if (name == openFile_ || name == inFlight_ ||
        std::find(fileNameQueue_.begin(), fileNameQueue_.end(), name) != fileNameQueue_.end())
      continue;
    // The queue is full again: the listing is oldest first, so the newer remainder stays on disk
    // until the next drain.
    if (fileNameQueue_.size() > kMaxQueuedNames) {
      rescanNeeded_ = true;
      break;
    }
    fileNameQueue_.push_back(name);
  }
}

// Doubles the pause with each failure in a row: 1 gives the first pause, 2 twice that, 4 eight
// times that, up to the longest pause. The loop stops at the cap, so a long outage cannot overflow
// the value; the final min trims a last doubling that overshot.
std::chrono::seconds DataSender::retryPause(int failures) {
  if (failures <= 1) return kFirstRetryPause;
  auto pause = kFirstRetryPause;
  for (int i = 1; i < failures && pause < kLongestRetryPause; ++i) pause *= 2;
  return std::min(pause, kLongestRetryPause);
}

void DataSender::run() {
  DAVAR_LOG("davar send message thread starting...");
  int failures = 0;  // failed attempts in a row at the head of the queue
  while (!sleeper_.stopped()) {
    rescanIfNeeded();
    if (auto name = poll()) {
      if (sendByHttp(*name)) {
        ::unlink(VeskPlatform::FileIO::joinPath(cacheFileDir_, *name).c_str());
        std::lock_guard<std::mutex> lock(lock_);
        inFlight_.reset();
        failures = 0;
        // Skips the pause, so a backlog goes out back to back.
        continue;
      }
      pushFront(*name);
      ++failures;
    } else {
      failures = 0;
    }
    // A stop ends the pause early and leaves the loop. pushBack() does not, so a file queued while
    // idle waits for the rest of the 2 seconds, and one queued during a retry pause waits behind
    // the failed head.
    if (!sleeper_.sleepFor(failures ? retryPause(failures) : kIdlePause)) break;
  }
}

UploadResult DataSender::exchange(const UploadRequest& request) { return transport_(request); }

// Writes into the persistent dictionary and returns a copy, so added attributes reach later
// batches too. An added attribute with the name of a field set unconditionally here is
// overwritten. The caller holds `lock_` and has called gatherFacts().
nlohmann::json DataSender::buildHeaderLocked() {
  nlohmann::json& h = headerAttriDic_;
  h["batchTimestamp"] = SdkBiUtils::currentTime();
  h["batchDataId"] = SdkBiUtils::currentBatchId();
  h["datasource"] = "client";
  h["qjVersion"] = qjVersion_;
  h["qjDataVersion"] = "3.0.0";
  h["channel"] = channelID_;
  h["deviceId"] = devID_;
  h["msgVersion"] = "2.0";
  h["os"] = "ios";
  h["network"] = network_;
  h["clientIp"] = clientIp_;
  setIfPresent(h, "appVersion", appVersion_);
  setIfPresent(h, "appVersionCode", appVersionCode_);
  h["sdkVersion"] = sdkVersion_;
  h["osVersion"] = SdkBiUtils::systemVersion();
  h["cpuFreq"] = cpuFrq_;
  h["memTotal"] = memTotal_;
  h["deviceModel"] = SdkBiUtils::getCurrentDeviceModel();
  h["deviceBrand"] = "apple";
  h["deviceScreen"] = deviceScreen_;
  setIfPresent(h, "country", country_);
  setIfPresent(h, "mac", SdkBiUtils::macAddress());
  h["appId"] = appID_;
  h["msgSeq"] = msgSeq_;
  h["clientTimeZoneId"] = SdkBiUtils::timeZoneIdentifier();
  setIfPresent(h, "clientCountry", SdkBiUtils::countryCode());
  DAVAR_LOG("###### msg_seq is " + std::to_string(msgSeq_));
  return h;
}

// Shows the current message number without advancing it; only sendByHttp() counts up.
nlohmann::json DataSender::messageHeader() {
  gatherFacts();
  std::lock_guard<std::mutex> lock(lock_);
  return buildHeaderLocked();
}

void DataSender::addHeaderAttribute(const std::string& key,
                                    const std::optional<nlohmann::json>& value) {
  DAVAR_LOG("addHeaderAttribute... ");
  std::lock_guard<std::mutex> lock(lock_);
  // Absent and JSON null both remove the attribute, so null never reaches the header this way.
  if (!value || value->is_null()) {
    headerAttriDic_.erase(key);
  } else {
    headerAttriDic_[key] = *value;
  }
}

std::optional<std::string> DataSender::uploadBase() {
  const auto dataUrl = SdkBiUtils::dataUrlFromInfoPlist();
  if (dataUrl && SdkBiUtils::isAcceptedServerAddress(*dataUrl)) {
    // Re-arms the error line: a run of refusals logs once, and a new run after an accepted address
    // logs again.
    addressRefused_ = false;
    return dataUrl;
  }
  // Files wait (nothing is sent) until the settings name a server the client may send to.
  if (!addressRefused_.exchange(true))
    DAVAR_LOG_ERROR(
        "no upload server the client may send to (QjDataUrl: https, or plain http to "
        "this device only): reports stay in their cache files");
  return std::nullopt;
}

// Returns true when run() may delete the file, which covers more than success: a vanished file,
// one without messages and a final refusal count too. False keeps the file at the head of the
// queue.
bool DataSender::sendByHttp(const std::string& fileName) {
  const std::string path = VeskPlatform::FileIO::joinPath(cacheFileDir_, fileName);
  const auto read = CacheFiles::readMessages(path);
  if (!read) {
    // Gone (or not a file at all): nothing left to deliver. A file that is there but cannot be
    // read now is kept and tried again, never deleted unsent.
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode);
  }
  const auto dataUrl = uploadBase();
  if (!dataUrl) return false;
  gatherFacts();
  if (read->tornTail)
    DAVAR_LOG("cache file " + fileName + " ends in a torn message, sending its whole messages");
  nlohmann::json header;
  int timeout = kDefaultHttpTimeout;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Counts attempts, not files: from 7, a file that needs three tries is sent as 8, 9 and 10.
    // Waiting for a server address uses up no number, because that test comes earlier.
    ++msgSeq_;
    header = buildHeaderLocked();
    timeout = httpTimeout_;
  }
  if (read->messages.empty()) {
    DAVAR_LOG("content is empty,will return.");
    return true;
  }
  nlohmann::json batch = nlohmann::json::object();
  batch["content"] = read->messages;
  batch["head"] = std::move(header);
  const std::string body = VeskPlatform::JSONText::dump(batch);

  // The key derives from the app id in the Info.plist, whereas the header and the query carry
  // `appID_`.
  const std::string key =
      SdkBiUtils::uploadKeyForAppId(SdkBiUtils::sdkAppIDFromInfoPlist().value_or(""));
  const auto cipher = SdkBiUtils::encryptModeDES(body, key);
  if (!cipher) {
    // Never in plain text: the messages carry the player's login token. The file stays and is
    // tried again; one error line until the cipher works again.
    if (!cipherFailed_.exchange(true))
      DAVAR_LOG_ERROR(
          "the upload cipher is not available (DES of the crypto library's legacy "
          "provider): reports stay in their cache files until it is");
    return false;
  }
  cipherFailed_ = false;
  // Signs the encrypted bytes, not the JSON, so it must follow the encryption; one key serves
  // both.
  const std::string sign = SdkBiUtils::HMACSHA1WithData(*cipher, key);
  DAVAR_LOG("new sign is " + sign);
  const std::string base = *dataUrl + "/bisdk/batchpush";
  UploadRequest request;
  request.url = base + "?appId=" + VeskPlatform::percentEncodeQueryComponent(appID_) +
                "&platform=iOS&crypto=2&sign=" + VeskPlatform::percentEncodeQueryComponent(sign);
  DAVAR_LOG("url is " + base);  // the query (app id, sign) stays out of the log
  request.headers = uploadHeaders();
  request.body = *cipher;
  request.timeoutSeconds = timeout;
  request.cancel = &cancel_;
  return delivered(exchange(request), fileName);
}

// Turns a reply into the keep-or-delete answer for both send paths. The status is read only after
// the replied() test, since without a reply there may be none.
bool DataSender::delivered(const UploadResult& result, const std::string& fileName) {
  if (!result.replied()) {
    DAVAR_LOG("send " + fileName + " failed: " + result.error + ", will retry");
    return false;
  }
  if (result.succeeded()) return true;
  const std::string status = std::to_string(*result.status);
  if (result.retryable()) {
    DAVAR_LOG("send " + fileName + " answered status " + status + ", will retry");
    return false;
  }
  // The server's final word on this batch: sending it again would be refused the same way, and
  // every later file would wait behind it for ever.
  DAVAR_LOG("warning: the upload server refused " + fileName + " with status " + status +
            "; its messages are dropped");
  return true;
}

// Takes the content first and the key second, the reverse of hmacSha1().
std::string DataSender::signWithContent(const std::string& content, const std::string& key) {
  return SdkBiUtils::hmacSha1(key, content);
}

// Runs on the caller's thread, which shutdown() does not join, so the sender must outlive the
// call.
bool DataSender::sendCrashByHttp(const std::string& fileName) {
  const std::string path = VeskPlatform::FileIO::joinPath(cacheFileDir_, fileName);
  auto bytes = VeskPlatform::FileIO::readFile(path);
  if (!bytes) return true;
  gatherFacts();
  std::string headerText;
  int timeout = kDefaultHttpTimeout;
  {
    std::lock_guard<std::mutex> lock(lock_);
    headerText = VeskPlatform::JSONText::dump(buildHeaderLocked());
    timeout = httpTimeout_;
  }
  if (headerText.size() < 2) return true;
  const auto content = CacheFiles::parseContent(*bytes);
  // Without a whole message only "[" is left, which the closing "]}" below turns into an empty
  // content array.
  if (content.tornTail) {
    // Send the whole messages only, so the body stays one JSON object.
    std::vector<nlohmann::json> whole(content.messages.begin(), content.messages.end());
    *bytes = whole.empty() ? std::string("[") : CacheFiles::encodeMessages(whole, true);
  }
  const auto dataUrl = uploadBase();
  if (!dataUrl) return false;
  UploadRequest request;
  request.url = *dataUrl + "/bisdk/batchpush";
  request.headers = uploadHeaders();
  // Splices text rather than parsing: the header loses its final brace, and the cache file, which
  // starts with "[" but has no closing bracket, gets "]}". A file holding [{"m":2} thus ends the
  // body as "content":[{"m":2}]}.
  request.body = headerText.substr(0, headerText.size() - 1) +
                 ",\"datasource\":\"client\",\"content\":" + *bytes + "]}";
  request.timeoutSeconds = timeout;
  request.cancel = &cancel_;
  DAVAR_LOG("url is " + request.url);
  const UploadResult result = exchange(request);
  if (result.replied()) DAVAR_LOG("send " + fileName + " http ret is ..." + VeskPlatform::bodyExcerpt(result.body));
  return delivered(result, fileName);
}

// Makes one attempt and does not queue the file on failure, so the caller waits for at most one
// exchange.
void DataSender::sendFileDirectly(const std::string& fileName) {
  if (!sendCrashByHttp(fileName))
    return;  // stays on disk; uploaded as a batch after the next start
  ::unlink(VeskPlatform::FileIO::joinPath(cacheFileDir_, fileName).c_str());
  DAVAR_LOG("message " + fileName + " is sent to server successfully");
}

}  // namespace DavarData
