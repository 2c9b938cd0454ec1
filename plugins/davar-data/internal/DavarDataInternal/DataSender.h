#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"
#include "DavarDataInternal/ClockSleeper.h"
#include "DavarDataInternal/UploadTransport.h"

namespace DavarData {

// The second stage of the client's transport: uploads cache files one at a time, as signed,
// DES-encrypted batches, in queue order. A file is deleted after a 2xx reply, and after any other
// reply that is the server's final word on it (a 3xx or 4xx other than 408 and 429: logged as a
// warning with its status). No reply, a 5xx, 408 or 429 keep the file first in the queue, and so
// do a cipher that is not available (a batch never goes up in plain text) and an upload address
// the client may not send to; it is tried again after a pause that grows with each failure in a
// row (2, 4, 8, 16, 32, then 60 seconds). prepare() queues the client's files left in the
// cache folder, oldest first.
//
// Threads: the sender thread alone polls, uploads and deletes. pushBack/pushFront/poll and the
// header attributes may be used from any thread; one lock guards the sender's shared state and is
// never held across file or network work.
class DataSender {
 public:
  // Names queued at most; a name that does not fit is not forgotten: the folder is scanned again
  // once the queue has drained.
  static constexpr std::size_t kMaxQueuedNames = 1000;
  static constexpr int kDefaultHttpTimeout = 30;
  static constexpr int kDefaultHttpRetryInterval = 200;
  static constexpr std::chrono::seconds kFirstRetryPause{2};
  static constexpr std::chrono::seconds kLongestRetryPause{60};

  // The pause before the next attempt after `failures` failed attempts in a row (1 or more).
  static std::chrono::seconds retryPause(int failures);

  // Copies the ids. With `prepareNow` it then calls prepare() on the calling thread; without, the
  // owner calls it (the collector does, on its own thread, before it starts the sender).
  // `cacheFileDir` empty: the default folder; `transport` empty: libcurl.
  DataSender(const std::string& appID, const std::string& devID, const std::string& channelID,
             const std::string& sdkVersion, const std::string& qjVersion,
             std::string cacheFileDir = {}, UploadTransport transport = {}, bool prepareNow = true);
  // Stops and joins the thread.
  ~DataSender();
  DataSender(const DataSender&) = delete;
  DataSender& operator=(const DataSender&) = delete;

  void start();
  // Stops the thread (an upload in flight is abandoned and its file stays queued on disk) and
  // joins it. Idempotent; the sender is not restarted.
  void shutdown();

  // Reads the device facts the upload header carries (network interfaces, processor, screen:
  // once per sender) and queues the files left in the cache folder, oldest first.
  void prepare();

  void pushBack(const std::string& fileName);
  void pushFront(const std::string& fileName);
  std::optional<std::string> poll();
  void loadFiles();

  // One batch upload; true when the file is done with (delivered with a 2xx reply, refused for
  // good by the server, missing, or holding no whole message).
  bool sendByHttp(const std::string& fileName);
  // Writes the header fields into the header dictionary and returns a copy of it.
  nlohmann::json messageHeader();
  // Sets a header attribute; an absent (or null) value removes it.
  void addHeaderAttribute(const std::string& key, const std::optional<nlohmann::json>& value);
  // Immediate unsigned upload of one file on the calling thread; deletes it when delivered.
  void sendFileDirectly(const std::string& fileName);
  bool sendCrashByHttp(const std::string& fileName);
  std::string signWithContent(const std::string& content, const std::string& key);

  int httpTimeout() const;
  void setHttpTimeout(int seconds);
  int httpRetryInterval() const;
  void setHttpRetryInterval(int value);

  // The collector's open file (or none): the sender never queues it from a scan of the folder.
  void setOpenFile(const std::optional<std::string>& fileName);
  // Held while the sender scans the folder, and by the collector while it creates a file and
  // names it open, so that a scan never takes a file that is still being written.
  std::mutex& folderMutex() { return folderMutex_; }

  const std::string& cacheFileDir() const { return cacheFileDir_; }
  std::vector<std::string> queuedNames() const;
  std::int64_t msgSeq() const;

 private:
  void run();
  void rescanIfNeeded();
  // Reads the device facts once (any thread; never under lock_).
  void gatherFacts();
  nlohmann::json buildHeaderLocked();
  UploadResult exchange(const UploadRequest& request);
  // The data URL when the client may send to it; else none, with one error line.
  std::optional<std::string> uploadBase();
  // Whether an upload's outcome ends the file's life (see the class comment); logs it.
  static bool delivered(const UploadResult& result, const std::string& fileName);

  std::thread thread_;
  ClockSleeper sleeper_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> cipherFailed_{false};    // its error line is written
  std::atomic<bool> addressRefused_{false};  // its error line is written
  std::mutex folderMutex_;                   // taken before lock_, never the other way round
  mutable std::mutex lock_;                  // guards everything below
  std::deque<std::string> fileNameQueue_;
  bool rescanNeeded_ = false;
  std::optional<std::string> openFile_;
  std::optional<std::string> inFlight_;
  nlohmann::json headerAttriDic_ = nlohmann::json::object();
  int httpTimeout_ = kDefaultHttpTimeout;
  int httpRetryInterval_ = kDefaultHttpRetryInterval;
  std::int64_t msgSeq_ = 1;
  bool started_ = false;

  const std::string cacheFileDir_;
  const UploadTransport transport_;
  std::string appID_, devID_, channelID_;
  std::string qjVersion_ = "4.3.9.zq";
  std::string sdkVersion_ = "4.3.9.zq";
  std::string network_;
  std::string clientIp_;
  std::optional<std::string> appVersion_;
  std::optional<std::string> appVersionCode_;
  std::string cpuFrq_;
  std::string memTotal_;
  std::string deviceScreen_;
  std::optional<std::string> country_;
  std::once_flag factsOnce_;  // the facts above are written once, before any reader looks
};

}  // namespace DavarData
