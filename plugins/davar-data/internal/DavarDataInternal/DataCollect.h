#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DavarData/DavarDataExport.h"
#include "DavarDataInternal/ClockSleeper.h"
#include "DavarDataInternal/DataSender.h"
#include "DavarDataInternal/UploadTransport.h"

namespace DavarData {

// Where the collector keeps its files and how it reaches the server; the defaults are the
// client's own (the Documents folder "zurur_ir", libcurl). Tests give their own.
struct DataCollectOptions {
  std::string cacheFileDir;   // empty: CacheFiles::defaultDirectory()
  UploadTransport transport;  // empty: curlExchange
  // The client's own start sets it: the cache folder is made, the files left by earlier runs are
  // queued and the device facts are read by the collector thread before its first cycle, so that
  // the caller (the game's main thread) does no file work. Messages collected meanwhile wait in
  // the queue. Without it, the constructor does that work on the calling thread.
  bool prepareOnCollectorThread = false;
};

// The first stage of the client's transport. collect() only queues a message (bounded, never
// blocking on file or network work); the collector thread writes the queue every 2 seconds into
// the open cache file (one write per cycle, synced) and hands a file to the sender when it holds
// at least the batch size of messages or when the send interval has passed.
//
// Threads: collect() and addHeaderAttribute() from any thread; the open file's name, the message
// count and the last hand-over time belong to the collector thread (and to shutdown() once the
// thread is joined). One lock guards the message queue.
class DataCollect {
 public:
  static constexpr int kMaxQueueNum = 1000;
  static constexpr int kDefaultSendInterval = 10;   // seconds
  static constexpr int kDefaultSendBatchSize = 50;  // messages
  static constexpr double kCycleSeconds = 2.0;

  // Creates the sender; sets up the cache folder and queues the files left by earlier runs here,
  // or on the collector thread (see DataCollectOptions::prepareOnCollectorThread).
  DataCollect(const std::string& appID, const std::string& devID, const std::string& channelID,
              const std::string& sdkVersion, const std::string& qjVersion,
              DataCollectOptions options = {});
  // Shuts down.
  ~DataCollect();
  DataCollect(const DataCollect&) = delete;
  DataCollect& operator=(const DataCollect&) = delete;

  // Starts the collector thread, which prepares the folder (when not done yet), then starts the
  // sender's thread and runs its cycles.
  void start();
  // Stops the collector thread and joins it, writes what is still queued into the open file, then
  // stops and joins the sender. Idempotent. Messages collected afterwards are refused.
  void shutdown();

  // Queues a message (a JSON object); false when it is not an object, the queue is full or the
  // collector is shut down. Any thread.
  bool collect(nlohmann::json message);
  void addHeaderAttribute(const std::string& key, const std::optional<nlohmann::json>& value);
  // Writes the message to a file of its own and uploads it at once, unsigned, on this thread.
  void collectAndSend(const nlohmann::json& message);
  // Fetches the remote client configuration ("/bisdk/config") on this thread and applies it.
  void loadConfigure();

  // Steps of the collector thread, public for tests that drive a collector without its thread.
  void writeMsgToCache();
  void sendCacheFile();
  std::optional<std::string> writeMsgToCacheDirectly(const nlohmann::json& message);
  void loadConfigEx(const nlohmann::json& config);

  DataSender& sender() { return *dataSender_; }
  const std::string& cacheFileDir() const { return cacheFileDir_; }
  int sendInterval() const { return sendInterval_.load(); }
  int sendBatchSize() const { return sendBatchSize_.load(); }
  std::size_t queuedCount() const;
  // Collector-thread state (read it only while the thread is not running).
  std::optional<std::string> openFileName() const { return cacheFileName_; }
  int msgCount() const { return msgCount_; }

 private:
  void run();
  // Makes the cache folder and has the sender queue the leftover files; once. Collector thread
  // (or the constructor, or shutdown() once the thread is joined).
  void prepareFolder();
  std::int64_t unixSeconds() const;

  std::unique_ptr<DataSender> dataSender_;
  std::optional<std::string> cacheFileName_;
  std::string cacheFileDir_;
  std::string appID_, devID_, channelID_;
  int msgCount_ = 0;
  bool prepared_ = false;
  std::int64_t lastSendTime_ = 0;
  mutable std::mutex lock_;  // guards messageQueue_ and accepting_
  std::vector<nlohmann::json> messageQueue_;
  bool accepting_ = true;
  std::thread thread_;
  ClockSleeper sleeper_;
  std::atomic<int> sendInterval_{kDefaultSendInterval};
  std::atomic<int> sendBatchSize_{kDefaultSendBatchSize};
  UploadTransport transport_;
  std::mutex lifecycle_;  // start/shutdown
  bool started_ = false;
  bool shutDown_ = false;
};

}  // namespace DavarData
