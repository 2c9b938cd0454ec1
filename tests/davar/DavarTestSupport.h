#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ManualClock.h"
#include "support/TestApp.h"

namespace DavarTesting {

// Whether `text` has the shape `shape`, character by character: '9' a decimal digit, 'A' a capital
// letter, 'X' an upper-case hexadecimal digit, anything else itself.
bool hasShape(const std::string& text, const std::string& shape);

// How long a test waits in real time for what another thread does. It only ends a test that fails:
// a passing one goes on as soon as the thing is done, so the limit is far beyond what a loaded
// machine under a sanitizer takes, yet within a test's own time limit.
inline constexpr std::chrono::seconds kRealTimeWaitLimit{60};

// Waits in real time, at most `limit`, until `done` (for the client's own threads).
bool eventually(const std::function<bool()>& done,
                std::chrono::milliseconds limit = kRealTimeWaitLimit);

// The test's manual clock as the client's threads see it, moved in steps that those threads keep
// up with. A thread waiting on the clock reads it over and over while its pause lasts, and twice
// when a pause starts: a thread that read the clock three times at one time is taken to wait on
// it (the client's collector and sender threads do; a thread that only stamps a time now and then
// does not). step() moves the time on and returns once every such thread that is still running
// has read the new time three times: by then it has run whatever fell due and waits again. Time
// in a test thus moves no faster than the client's threads, however loaded the machine. The
// thread that steps the clock is never waited for.
class SteppedClock final : public VeskPlatform::Clock {
 public:
  // Made over the test app's manual clock and installed as the current clock (until the test app
  // goes).
  static std::shared_ptr<SteppedClock> install(std::shared_ptr<VeskPlatform::ManualClock> manual);

  TimePoint now() const override;
  WallTime wallNow() const override;
  bool isManual() const override { return true; }

  // Waits until `count` threads wait on the clock (the threads a test has just started).
  void waitForSleepers(std::size_t count);
  void step(VeskPlatform::Duration by);

  struct Readers;  // who read the clock how often in which step; shared with the reading threads

 private:
  explicit SteppedClock(std::shared_ptr<VeskPlatform::ManualClock> manual);
  std::shared_ptr<VeskPlatform::ManualClock> manual_;
  std::shared_ptr<Readers> readers_;
};

// Steps `clock` by `step` until `done`, for at most `within` of clock time; whether `done` came.
bool advanceUntil(SteppedClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds step = std::chrono::milliseconds(1000),
                  std::chrono::milliseconds within = std::chrono::seconds(60));

// A plain HTTP/1.1 server on 127.0.0.1 for the upload protocol: it records every request as it
// came (the body is never decoded, whatever "Content-Encoding" says) and answers each with the
// next scripted reply: a status, or closing the connection without a reply. One connection at a
// time, "Connection: close".
class LoopbackUploadServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;
    std::map<std::string, std::string> query;    // percent-decoded values
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };

  LoopbackUploadServer();
  ~LoopbackUploadServer();

  std::string baseUrl() const;
  // Scripts the next replies, in order; when none is left, every request gets the default status.
  void scriptStatus(int status);
  void scriptClose();
  void setDefaultStatus(int status);
  void setReplyBody(std::string body);

  std::vector<Request> requests() const;
  std::size_t requestCount() const;

 private:
  void serve();
  void handle(int fd);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::deque<int> script_;  // status, or -1 = close
  int defaultStatus_ = 200;
  std::string replyBody_ = "{\"code\":0}";
  std::vector<Request> requests_;
  std::thread thread_;
};

// DES-ECB with PKCS#7 padding decrypted straight through OpenSSL's legacy provider (independent of
// the client's code); none when it does not decrypt.
std::optional<std::string> referenceDesDecrypt(const std::string& cipher, const std::string& key8);

// A test app with the reporting client's settings (app id, channel, data URL) and device facts.
class DavarTest : public ::testing::Test {
 protected:
  DavarTest();
  ~DavarTest() override;
  static nlohmann::json info(const std::string& dataUrl);
  std::string cacheDir() const;
  // The client's cache files in the folder, by name.
  std::vector<std::string> cacheFiles() const;
  std::string readCacheFile(const std::string& name) const;
  void writeCacheFile(const std::string& name, const std::string& bytes) const;

  LoopbackUploadServer server;
  std::unique_ptr<VeskTesting::TestApp> app;
};

}  // namespace DavarTesting
