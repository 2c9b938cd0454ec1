#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/CreateOrderSuccessfulEvent.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/IAPFailedEvent.h"
#include "VeskAPI/IAPSuccessfulEvent.h"
#include "VeskAPI/ReceiptValidationSuccessfulEvent.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "core/LogTestSupport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualClock.h"
#include "platform/kits/AnalyticsKit.h"

namespace VeskTesting {

// `texts` in order: for comparing sets of transaction ids whatever order they were handled in.
inline std::vector<std::string> sorted(std::vector<std::string> texts) {
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The game's side of a purchase in one ordered list: pay callbacks ("paySuccess", "payFailure",
// "payCancel"), pay events ("event <class> <order id>") and the analytics steps tracked before
// each of them ("step <code> <name>"). Callbacks and events also note whether they came on the
// main thread.
class PayRecorder : public NullDelegate {
 public:
  struct Call {
    std::string name;
    std::string result;
    bool onMainThread = false;
  };

  void onInitNotifierSuccess() override { note("initSuccess", ""); }
  void onAccountLoginSuccess() override { note("loginSuccess", ""); }
  void onPaySuccessWithResult(const std::string& r) override { note("paySuccess", r); }
  void onPayFailureWithResult(const std::string& r) override { note("payFailure", r); }
  void onPayCancelWithResult(const std::string& r) override { note("payCancel", r); }

  // Subscribes to the four pay events of the core (call once per process).
  void listenToPayEvents() {
    auto& events = VeskAPI::EventDispatcher::shared();
    events.registerHandler<VeskAPI::CreateOrderSuccessfulEvent>(
        [this](const std::shared_ptr<VeskAPI::CreateOrderSuccessfulEvent>& e) {
          note("event CreateOrderSuccessfulEvent " + e->orderId, "", e->product);
        });
    events.registerHandler<VeskAPI::IAPSuccessfulEvent>(
        [this](const std::shared_ptr<VeskAPI::IAPSuccessfulEvent>& e) {
          note("event IAPSuccessfulEvent " + e->orderId, "", e->product);
        });
    events.registerHandler<VeskAPI::IAPFailedEvent>(
        [this](const std::shared_ptr<VeskAPI::IAPFailedEvent>& e) {
          note("event IAPFailedEvent " + e->orderId, "", e->product);
        });
    events.registerHandler<VeskAPI::ReceiptValidationSuccessfulEvent>(
        [this](const std::shared_ptr<VeskAPI::ReceiptValidationSuccessfulEvent>& e) {
          note("event ReceiptValidationSuccessfulEvent " + e->orderId, "", e->product);
        });
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  // The pay callbacks only (no events), as parsed results.
  std::vector<Call> payCalls() const {
    std::vector<Call> out;
    for (const auto& call : calls()) {
      if (call.name.rfind("pay", 0) == 0) out.push_back(call);
    }
    return out;
  }
  std::vector<std::string> timeline() {
    std::lock_guard<std::mutex> lock(mutex_);
    catchUp();
    return timeline_;
  }
  // The timeline from `from` on.
  std::vector<std::string> timelineFrom(std::size_t from) {
    auto all = timeline();
    return from < all.size() ? std::vector<std::string>(all.begin() + from, all.end())
                             : std::vector<std::string>();
  }
  std::vector<std::shared_ptr<VeskAPI::Product>> eventProducts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return products_;
  }

  // The SDK instance's steps as "<code> <name>".
  static std::vector<std::string> steps() {
    std::vector<std::string> out;
    const auto instance = VeskAPI::ThinkingDataManager::sdkInstance();
    if (!instance) return out;
    for (const auto& event : instance->events()) {
      out.push_back(event.properties.value(event.name + "_event_id", nlohmann::json()).dump() +
                    " " + event.properties.value(event.name + "_event_name", std::string()));
    }
    return out;
  }
  // The properties of the last step with code `code`, or null.
  static nlohmann::json lastStep(std::int64_t code) {
    const auto instance = VeskAPI::ThinkingDataManager::sdkInstance();
    if (!instance) return nullptr;
    const auto events = instance->events();
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->properties.value(it->name + "_event_id", nlohmann::json()) == code)
        return it->properties;
    }
    return nullptr;
  }

 private:
  void note(const std::string& name, const std::string& result,
            std::shared_ptr<VeskAPI::Product> product = nullptr) {
    std::lock_guard<std::mutex> lock(mutex_);
    catchUp();
    calls_.push_back({name, result, VeskPlatform::MainQueue::shared().isMainThread()});
    timeline_.push_back(name);
    if (name.rfind("event ", 0) == 0) products_.push_back(product);
  }
  void catchUp() {
    const auto all = steps();
    for (std::size_t i = stepsSeen_; i < all.size(); ++i) timeline_.push_back("step " + all[i]);
    if (all.size() > stepsSeen_) stepsSeen_ = all.size();
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::vector<std::string> timeline_;
  std::vector<std::shared_ptr<VeskAPI::Product>> products_;
  std::size_t stepsSeen_ = 0;
};

// Runs the main queue until `done` holds, moving the manual clock on by `step` whenever the queue
// waits for a timer. Replies arrive in real time and a retry is scheduled only once its reply has
// been handled, so the clock is moved again as long as `done` does not hold (within `bound`). After
// each step the queue runs a moment in real time, so that a request the step sent is answered
// before the clock moves again (otherwise its reply could be handled inside the next step and the
// retry it schedules fire unseen).
template <class Predicate>
bool advanceUntil(Predicate done, std::chrono::seconds step = std::chrono::seconds(3),
                  std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto& queue = VeskPlatform::MainQueue::shared();
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    queue.runUntil([&] { return done() || queue.pendingTimers() > 0; },
                   std::chrono::milliseconds(200));
    if (done()) return true;
    if (queue.pendingTimers() > 0) {
      VeskPlatform::MainQueueTesting::advance(queue, step);
      queue.runUntil(done, std::chrono::milliseconds(300));
    }
  }
  return done();
}

// An HTTP server on 127.0.0.1 that passes every request on to `target` unchanged and hands the
// reply back, after letting `rewrite` change the JSON reply of requests whose path holds a given
// text. Lets a test serve replies the target would not give while keeping its real checks.
// Each connection carries one request and is closed by the reply, so that the server stops at
// once (a kept-alive connection would hold its worker, and the stop, for its idle time); the wait
// for that request is short but not zero, so a request whose bytes arrive late under load is still
// answered.
class ForwardingServer {
 public:
  using Rewrite = std::function<void(nlohmann::json& reply)>;

  explicit ForwardingServer(int targetPort) : targetPort_(targetPort) {
    server_.set_keep_alive_max_count(1);
    server_.set_keep_alive_timeout(2);
    // Enough workers that every request a client opens at once is taken in, so that how many wait
    // at the server at a time is the client's doing.
    server_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      const HeldRequest held(*this, req);
      httplib::Client client("127.0.0.1", targetPort_);
      httplib::Headers headers;
      for (const auto& [name, value] : req.headers) {
        if (name != "Host" && name != "Content-Length") headers.emplace(name, value);
      }
      const auto type = req.get_header_value("Content-Type");
      auto reply = req.method == "GET" ? client.Get(req.target, headers)
                                       : client.Post(req.target, headers, req.body, type);
      if (!reply) {
        res.status = 502;
        return;
      }
      res.status = reply->status;
      std::string body = reply->body;
      Rewrite rewrite;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [pathPart, change] : rewrites_) {
          if (req.path.find(pathPart) != std::string::npos) rewrite = change;
        }
      }
      if (rewrite) {
        auto parsed = nlohmann::json::parse(body, nullptr, false);
        if (!parsed.is_discarded()) {
          rewrite(parsed);
          body = parsed.dump();
        }
      }
      res.set_content(body, reply->get_header_value("Content-Type").empty()
                                ? "application/json"
                                : reply->get_header_value("Content-Type"));
    };
    server_.Get(".*", route);
    server_.Post(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~ForwardingServer() {
    releaseHeld();
    server_.stop();
    thread_.join();
  }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void rewrite(const std::string& pathPart, Rewrite change) {
    std::lock_guard<std::mutex> lock(mutex_);
    rewrites_.emplace_back(pathPart, std::move(change));
  }

  // A slow server: requests whose path holds `pathPart` wait before they are passed on, until
  // the test lets them go, oldest first (releaseOldest) or all (releaseHeld). The server notes the
  // body of each in the order they arrived, and how many of them were in it at once (from their
  // arrival until their reply went out), at most.
  void hold(const std::string& pathPart) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldPath_ = pathPart;
  }
  void releaseOldest() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++released_;
    heldCv_.notify_all();
  }
  void releaseHeld() {
    std::lock_guard<std::mutex> lock(mutex_);
    heldPath_.reset();
    heldCv_.notify_all();
  }
  // Arrived and not let go yet (a request let go may still be on its way on).
  std::size_t heldNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_.size() - std::min(released_, bodies_.size());
  }
  std::vector<std::string> heldBodies() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodies_;
  }
  std::size_t mostAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostAtOnce_;
  }

 private:
  static constexpr std::size_t kWorkers = 64;

  // A request of the held path from its arrival until its reply: waits for its turn to go on.
  class HeldRequest {
   public:
    HeldRequest(ForwardingServer& server, const httplib::Request& req) : server_(server) {
      std::unique_lock<std::mutex> lock(server_.mutex_);
      if (!server_.heldPath_ || req.path.find(*server_.heldPath_) == std::string::npos) return;
      counted_ = true;
      const std::size_t ticket = server_.bodies_.size();
      server_.bodies_.push_back(req.body);
      server_.mostAtOnce_ = std::max(server_.mostAtOnce_, ++server_.atOnce_);
      server_.heldCv_.wait(lock, [&] { return !server_.heldPath_ || server_.released_ > ticket; });
    }
    ~HeldRequest() {
      if (!counted_) return;
      std::lock_guard<std::mutex> lock(server_.mutex_);
      --server_.atOnce_;
    }
    HeldRequest(const HeldRequest&) = delete;
    HeldRequest& operator=(const HeldRequest&) = delete;

   private:
    ForwardingServer& server_;
    bool counted_ = false;
  };

  int targetPort_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, Rewrite>> rewrites_;
  std::optional<std::string> heldPath_;
  std::condition_variable heldCv_;
  std::vector<std::string> bodies_;  // of the held path's requests, in the order they arrived
  std::size_t released_ = 0;         // the first this many of them may go on
  std::size_t atOnce_ = 0;
  std::size_t mostAtOnce_ = 0;
};

}  // namespace VeskTesting
