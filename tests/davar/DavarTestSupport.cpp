/*
 * Gives upload tests a clock they move by hand, a scripted HTTP server on loopback, an independent
 * DES decryption and a fixture that ties an app to that server. A step of the clock moves the
 * manual time, then blocks until the threads seen polling the clock have read the new time often
 * enough to have acted on it. The server runs on one thread of its own and shares its script, its
 * reply settings and the recorded requests with the test under one mutex. The fixture puts the
 * server's address in the app's info, so the server has to be listening before the app is built.
 */
#include "davar/DavarTestSupport.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/ManualClock.h"
#include "support/ReferenceCrypto.h"
#include <arpa/inet.h>
#include <netinet/in.h>

namespace fs = std::filesystem;

namespace DavarTesting {

// Compares position by position: 9 stands for a digit, A for a capital letter, X for a capital hex
// digit, and other characters for themselves. "42-QF" has the shape "99-AX", while "42-qF" does
// not. A shape cannot demand a literal 9, A or X.
bool hasShape(const std::string& text, const std::string& shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (shape[i]) {
      case '9':
        if (c < '0' || c > '9') return false;
        break;
      case 'A':
        if (c < 'A' || c > 'Z') return false;
        break;
      case 'X':
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
        break;
      default:
        if (c != shape[i]) return false;
    }
  }
  return true;
}

// Polls in real time, not on the stepped clock.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look, so that a condition met during the final sleep still counts; with a limit of
  // zero this is the only check.
  return done();
}

// The record of who reads the clock, guarded by its mutex. A thread that reads three times within
// one step is taken to be polling while time stands still, and the mark stays until its entry is
// removed. The clock holds this through a shared pointer so that exiting threads can refer to it
// weakly.
struct SteppedClock::Readers {
  struct Reader {
    std::uint64_t step = 0;  // the step of its last read
    int reads = 0;           // its reads in that step
    bool sleeper = false;    // it once read the clock three times in one step
  };
  static constexpr int kSleeperReads = 3;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::thread::id, Reader> byThread;
  std::uint64_t steps = 0;

  // Takes no lock, so the caller must hold the mutex.
  std::size_t sleepers() const {
    return static_cast<std::size_t>(std::count_if(
        byThread.begin(), byThread.end(), [](const auto& entry) { return entry.second.sleeper; }));
  }
  // Locks the mutex itself, so it must not be called with it held. The notification matters: a
  // step may be waiting for just this thread, and its condition is checked again only when woken.
  void forget(std::thread::id id) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      byThread.erase(id);
    }
    changed.notify_all();
  }
};

namespace {

// Takes a thread off the clocks it read when it ends, so that no step waits for it.
struct ReaderExit {
  // Weak, so a thread that outlives a clock neither keeps its record alive nor touches it once
  // gone.
  std::vector<std::weak_ptr<SteppedClock::Readers>> clocks;
  ~ReaderExit() {
    for (auto& weak : clocks)
      if (auto readers = weak.lock()) readers->forget(std::this_thread::get_id());
  }
};

}  // namespace

SteppedClock::SteppedClock(std::shared_ptr<VeskPlatform::ManualClock> manual)
    : manual_(std::move(manual)), readers_(std::make_shared<Readers>()) {}

std::shared_ptr<SteppedClock> SteppedClock::install(
    std::shared_ptr<VeskPlatform::ManualClock> manual) {
  std::shared_ptr<SteppedClock> clock(new SteppedClock(std::move(manual)));
  VeskPlatform::Clock::setCurrent(clock);
  return clock;
}

// Counts the read before returning the time. A step holds the same mutex while it raises the step
// number and advances the manual clock, so a read counted in the new step cannot return the old
// time.
VeskPlatform::Clock::TimePoint SteppedClock::now() const {
  bool added = false;
  {
    std::lock_guard<std::mutex> lock(readers_->mutex);
    auto entry = readers_->byThread.try_emplace(std::this_thread::get_id());
    added = entry.second;
    auto& reader = entry.first->second;
    // The first read after a step starts the count afresh; reads from different steps never add up
    // to three.
    if (reader.step != readers_->steps) {
      reader.step = readers_->steps;
      reader.reads = 0;
    }
    if (++reader.reads >= Readers::kSleeperReads) reader.sleeper = true;
  }
  if (added) {
    // Built once per thread and destroyed when the thread ends. A thread whose entry was erased by
    // a step or a wait registers again on its next read; the second removal at exit finds nothing
    // and does no harm.
    thread_local ReaderExit onExit;
    onExit.clocks.push_back(readers_);
  }
  readers_->changed.notify_all();
  return manual_->now();
}

// Not counted as a read: a thread that asks only for wall time never becomes a sleeper, and no
// step waits for it.
VeskPlatform::Clock::WallTime SteppedClock::wallNow() const { return manual_->wallNow(); }

// Drops the calling thread first, so its own earlier reads cannot make up the number.
void SteppedClock::waitForSleepers(std::size_t count) {
  std::unique_lock<std::mutex> lock(readers_->mutex);
  readers_->byThread.erase(std::this_thread::get_id());
  readers_->changed.wait(lock, [&] { return readers_->sleepers() >= count; });
}

// Moves time once and returns when each known sleeper has read the clock three times since. If a
// sleeper's last reads were in step 4, this makes it step 5; its next read sets its count to 1,
// and the third lets the step finish. Threads not yet marked as sleepers are not waited for.
void SteppedClock::step(VeskPlatform::Duration by) {
  std::unique_lock<std::mutex> lock(readers_->mutex);
  auto& byThread = readers_->byThread;
  // The caller cannot read the clock while it blocks here, so if it were marked as a sleeper the
  // wait would never end.
  byThread.erase(std::this_thread::get_id());
  const std::uint64_t now = ++readers_->steps;
  manual_->advance(by);
  // No time limit of its own: a running thread that waits on the clock and never reads it again
  // is a hang, which the test's time-out reports.
  readers_->changed.wait(lock, [&] {
    return std::all_of(byThread.begin(), byThread.end(), [&](const auto& entry) {
      const Readers::Reader& reader = entry.second;
      return !reader.sleeper || (reader.step == now && reader.reads >= Readers::kSleeperReads);
    });
  });
}

bool advanceUntil(SteppedClock& clock, const std::function<bool()>& done,
                  std::chrono::milliseconds step, std::chrono::milliseconds within) {
  // The step must be above zero or the loop never runs out. The last step may overshoot: 300 ms
  // steps within 1000 ms start at 0, 300, 600 and 900, moving the clock 1200 ms in all.
  for (auto moved = std::chrono::milliseconds(0); moved < within; moved += step) {
    if (done()) return true;
    clock.step(step);
  }
  return done();
}

// ---------------------------------------------------------------- loopback server

LoopbackUploadServer::LoopbackUploadServer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is read back below for baseUrl.
  addr.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listenFd_, 16) != 0)
    ADD_FAILURE() << "the loopback server cannot listen";
  socklen_t len = sizeof addr;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket set up above.
  thread_ = std::thread([this] { serve(); });
}

LoopbackUploadServer::~LoopbackUploadServer() {
  stop_ = true;
  // Joined before the socket is closed, so the thread never polls a closed descriptor. A request
  // in progress is finished first, which can take as long as its reads wait.
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::string LoopbackUploadServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackUploadServer::scriptStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  script_.push_back(status);
}

void LoopbackUploadServer::scriptClose() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative entry in the script means closing the connection with no reply; it uses up one
  // request just as a status does.
  script_.push_back(-1);
}

void LoopbackUploadServer::setDefaultStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultStatus_ = status;
}

void LoopbackUploadServer::setReplyBody(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  replyBody_ = std::move(body);
}

std::vector<LoopbackUploadServer::Request> LoopbackUploadServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

std::size_t LoopbackUploadServer::requestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size();
}

void LoopbackUploadServer::serve() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The short wait bounds how long an idle server takes to notice that it should stop.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are served one after another, so a slow client holds up the next one, and
    // requests are recorded in the order they are handled.
    handle(fd);
    ::close(fd);
  }
}

namespace {

// Appends whatever has arrived, up to one buffer. Returns false after three seconds of silence, on
// an error, or when the peer has closed its side.
bool readSome(int fd, std::string& into) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 3000) <= 0) return false;
  char buffer[65536];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(n));
  return true;
}

std::string lower(std::string s) {
  // The cast is needed because tolower is undefined for negative char values.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

void LoopbackUploadServer::handle(int fd) {
  std::string data;
  std::size_t headerEnd;
  while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
    // A request that breaks off here or in its body is neither recorded nor answered, and uses up
    // no script entry.
    if (!readSome(fd, data)) return;
  }
  Request request;
  std::istringstream head(data.substr(0, headerEnd));
  std::string line;
  std::getline(head, line);
  {
    std::istringstream first(line);
    first >> request.method >> request.target;
  }
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    // Names are stored in lower case, so lookups must use lower case too. A repeated header keeps
    // its last value.
    request.headers[lower(line.substr(0, colon))] = value;
  }
  const std::size_t length =
      request.headers.count("content-length") ? std::stoul(request.headers["content-length"]) : 0;
  // The read that completed the headers may have brought part of the body along; the 4 skips the
  // blank line's two CRLF pairs.
  std::string body = data.substr(headerEnd + 4);
  while (body.size() < length) {
    if (!readSome(fd, body)) return;
  }
  request.body = body.substr(0, length);
  const auto q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) {
    std::istringstream query(request.target.substr(q + 1));
    std::string pair;
    // Splits at the first equals sign: "a=1&b" gives a the value "1" and b an empty one. Names are
    // kept as sent; only values are decoded.
    while (std::getline(query, pair, '&')) {
      const auto eq = pair.find('=');
      request.query[pair.substr(0, eq)] =
          eq == std::string::npos ? "" : VeskTesting::Reference::percentDecode(pair.substr(eq + 1));
    }
  }
  int reply;
  std::string replyBody;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before any reply goes out, so a client that has its answer can already be found in
    // requests(), and so can one whose connection is closed unanswered.
    requests_.push_back(request);
    if (!script_.empty()) {
      reply = script_.front();
      script_.pop_front();
    } else {
      reply = defaultStatus_;
    }
    replyBody = replyBody_;
  }
  if (reply < 0) return;  // close without a reply
  const std::string response = "HTTP/1.1 " + std::to_string(reply) + " Scripted\r\nContent-Length: " +
                               std::to_string(replyBody.size()) + "\r\nConnection: close\r\n\r\n" +
                               replyBody;
  (void)::write(fd, response.data(), response.size());
}

// ---------------------------------------------------------------- reference DES

std::optional<std::string> referenceDesDecrypt(const std::string& cipher, const std::string& key8) {
  // A library context of its own keeps the legacy provider, which holds single DES, out of the
  // process-wide default context.
  OSSL_LIB_CTX* ctx = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(ctx, "legacy");
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(ctx, "default");
  EVP_CIPHER* des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
  std::optional<std::string> out;
  if (des && key8.size() == 8) {
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    // Decryption may write up to one block more than its input, hence the extra 8 bytes.
    std::string plain(cipher.size() + 8, '\0');
    int n = 0, last = 0;
    if (EVP_DecryptInit_ex2(c, des, reinterpret_cast<const unsigned char*>(key8.data()), nullptr, nullptr) == 1 &&
        EVP_DecryptUpdate(c, reinterpret_cast<unsigned char*>(plain.data()), &n,
                          reinterpret_cast<const unsigned char*>(cipher.data()), static_cast<int>(cipher.size())) == 1 &&
        EVP_DecryptFinal_ex(c, reinterpret_cast<unsigned char*>(plain.data()) + n, &last) == 1) {
      // Padding is on by default, so the last block is held back for the final call, which checks
      // and strips it. For 10 bytes of text in 16 of cipher, n is 8 and last is 2. Bad padding
      // fails that call and leaves the result empty.
      plain.resize(static_cast<std::size_t>(n + last));
      out = plain;
    }
    EVP_CIPHER_CTX_free(c);
  }
  // The cipher goes before the providers, and those before the context they were loaded into.
  EVP_CIPHER_free(des);
  if (legacy) OSSL_PROVIDER_unload(legacy);
  if (base) OSSL_PROVIDER_unload(base);
  OSSL_LIB_CTX_free(ctx);
  return out;
}

// ---------------------------------------------------------------- fixture

nlohmann::json DavarTest::info(const std::string& dataUrl) {
  return {{"CFBundleIdentifier", "com.example.game"},
          {"CFBundleShortVersionString", "1.4.0"},
          {"CFBundleVersion", "140"},
          {"davar_sdkAppid", "9001"},
          {"davar_channelid", "rez_aduzirer"},
          {"QjDataUrl", dataUrl}};
}

DavarTest::DavarTest() {
  // The server is constructed before this body runs, so its port is already known.
  app = std::make_unique<VeskTesting::TestApp>(info(server.baseUrl()));
  VeskPlatform::DeviceFacts facts;
  facts.machine = "iPhone14,3";
  facts.model = "iPhone";
  facts.systemName = "iOS";
  facts.systemVersion = "16.1";
  facts.vendorIdentifier = "6B29FC40-CA47-1067-B31D-00DD010662DA";
  facts.preferredLanguages = {"zh-Hans-CN"};
  VeskPlatform::Device::setOverride(facts);
}

// The override is global to the process; left in place it would reach later tests.
DavarTest::~DavarTest() { VeskPlatform::Device::clearOverride(); }

std::string DavarTest::cacheDir() const {
  return VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir";
}

std::vector<std::string> DavarTest::cacheFiles() const {
  std::vector<std::string> names;
  // With an error code a missing folder yields an empty list instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(cacheDir(), ec)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("cache_", 0) == 0) names.push_back(name);
  }
  // Directory order is unspecified, so names are sorted, as text: cache_10 comes before cache_9.
  std::sort(names.begin(), names.end());
  return names;
}

std::string DavarTest::readCacheFile(const std::string& name) const {
  std::ifstream in(cacheDir() + "/" + name, std::ios::binary);
  // A missing file reads as an empty string, the same as an empty one.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void DavarTest::writeCacheFile(const std::string& name, const std::string& bytes) const {
  fs::create_directories(cacheDir());
  // Replaces an existing file. The temporary stream closes at the end of the statement, so the
  // bytes are written out before the method returns.
  std::ofstream(cacheDir() + "/" + name, std::ios::binary) << bytes;
}

}  // namespace DavarTesting
