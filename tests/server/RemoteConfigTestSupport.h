#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskLoggerSetup.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/OSLog.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/ReferenceCrypto.h"
#include "support/TestApp.h"
#include "testing/VeskDevKeys.h"

namespace VeskTesting {

// A full configuration reply body: every value a text, as the configuration server sends them.
inline nlohmann::json configReplyBody() {
  return {
      {"code", "0"},
      {"reason", ""},
      {"result",
       {{"channelConfig",
         {{"passport_host_domain", "https://passport.example.com"},
          {"channel_app_id", "pp-1001"},
          {"passport_app_key", "ppkey-SECRET-1001"},
          {"switch_account_display_time", "3"},
          {"enable_email_register", "true"},
          {"toast_duration_seconds", "4"},
          {"privacy_policy", "https://example.com/privacy"}}},
        {"appConfig", {{"sentry_dsn", "https://dsn.example.com/1"}, {"bda_enabled", "false"}}}}}};
}

// Stand-in for the configuration server on loopback. It checks the path and the MD5 signature
// (md5 of the seven other query pairs, sorted, joined by "&", then "&" and the signing secret) and
// answers a bad one like the real server, with code "-1". Otherwise it answers with `reply`.
struct ConfigServerReply {
  int status = 200;
  nlohmann::json body = configReplyBody();
  std::map<std::string, std::string> headers = {{"Cache-Control", "max-age=3600"},
                                                {"Last-Modified", "Mon, 14 Dec 2026 08:00:00 GMT"}};
};

class ConfigServer {
 public:
  ConfigServer() {
    server.setHandler([this](const httplib::Request& req, httplib::Response& res) {
      ConfigServerReply reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      if (req.path != "/config/1001" || !signatureMatches(req)) {
        res.set_content(R"({"code":"-1","reason":"签名错误"})", "application/json");
        std::lock_guard<std::mutex> lock(mutex_);
        ++rejected_;
        return;
      }
      res.status = reply.status;
      for (const auto& [name, value] : reply.headers) res.set_header(name, value);
      if (reply.status != 304) res.set_content(reply.body.dump(), "application/json");
    });
  }

  static bool signatureMatches(const httplib::Request& req) {
    std::map<std::string, std::string> pairs;
    for (const auto& [key, value] : req.params) {
      if (key != "sign" && !value.empty()) pairs[key] = value;
    }
    if (pairs.size() != 7 || !req.has_param("sign")) return false;
    return req.get_param_value("sign") ==
           Reference::md5Hex(Reference::canonicalQuery(pairs) + "&" + kSigningSecret);
  }

  void setReply(ConfigServerReply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }
  int rejected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rejected_;
  }
  std::vector<ReceivedRequest> received() const { return server.received(); }

  HttpTestServer server;

 private:
  mutable std::mutex mutex_;
  ConfigServerReply reply_;
  int rejected_ = 0;
};

// An app whose configuration server is the loopback server, with the shared HTTP client set up and
// the system log recorded.
class RemoteConfigTest : public AppTest {
 protected:
  // Before any member of a derived fixture first uses a logger: a logger keeps the handler it was
  // made with.
  RemoteConfigTest() { VeskAPI::VeskLogger::initHandlers(); }

  void SetUp() override {
    VeskPlatform::ProgressHUDTesting::reset();  // the overlay is process-wide
    auto info = TestApp::defaultInfo();
    info["DaduDIDServerUrl"] = config.server.url("/");
    app.writeInfo(info);
    VeskAPI::VeskHTTPClient::initSession(
        VeskAPI::VeskHTTPClientOptions::defaultVeskHTTPClientOptions());
    VeskPlatform::OSLog::setObserver([this](const VeskPlatform::OSLog::Entry& entry) {
      std::lock_guard<std::mutex> lock(logMutex_);
      log_.push_back(entry.text);
    });
  }
  void TearDown() override { VeskPlatform::OSLog::setObserver(nullptr); }

  std::vector<std::string> logLines() const {
    std::lock_guard<std::mutex> lock(logMutex_);
    return log_;
  }
  int logCount(const std::string& text) const {
    int n = 0;
    for (const auto& line : logLines()) n += line.find(text) != std::string::npos;
    return n;
  }
  // Runs the main queue (in real time, at most 10 s) until `done`.
  static bool pumpUntil(const std::function<bool()>& done) {
    return VeskPlatform::MainQueue::shared().runUntil(done, std::chrono::seconds(60));
  }

  ConfigServer config;

 private:
  mutable std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace VeskTesting
