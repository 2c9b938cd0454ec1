#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace VeskTesting {

// What the loopback server received, one entry per request.
struct ReceivedRequest {
  std::string method;
  std::string path;
  std::string target;  // path with the raw query
  std::string body;
  httplib::Headers headers;  // names compare without case
  int remotePort = -1;       // the client's port: equal ports mean one reused connection

  bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// An HTTP server on 127.0.0.1 (a free port) answering every GET and POST with the handler, by
// default 200 and "{}". Without keep-alive each connection carries one request and is closed by
// the reply, so the server stops fast; the wait for that request is short but not zero, so a
// request whose bytes arrive late under load is still answered.
class HttpTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit HttpTestServer(bool keepAlive = false) {
    if (!keepAlive) {
      server_.set_keep_alive_max_count(1);
      server_.set_keep_alive_timeout(2);
    }
    auto route = [this](const httplib::Request& req, httplib::Response& res) {
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        received_.push_back(
            {req.method, req.path, req.target, req.body, req.headers, req.remote_port});
        handler = handler_;
      }
      if (handler) {
        handler(req, res);
      } else {
        res.set_content("{}", "application/json");
      }
    };
    // The server's listen thread makes its worker pool, and the library sizes the pool from the
    // processor count, read from a file: a descriptor that tests counting this process's own would
    // see come and go. The pool is sized here, on the constructing thread, with the library's rule.
    const unsigned threads = CPPHTTPLIB_THREAD_POOL_COUNT;
    server_.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() is lost on a server that is not running yet, so wait for the accept loop.
    while (!server_.is_running()) std::this_thread::yield();
  }

  ~HttpTestServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& pathAndQuery = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + pathAndQuery;
  }
  void setHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    handler_ = std::move(handler);
  }
  std::vector<ReceivedRequest> received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  httplib::Server server_;
  int port_ = -1;
  std::thread thread_;
  mutable std::mutex mutex_;
  Handler handler_;
  std::vector<ReceivedRequest> received_;
};

}  // namespace VeskTesting
