/*
 * Runs the four request operations of `VeskNetwork` against a local HTTP server and checks what is
 * sent, which replies count as success, and how failures are reported. A test calls `run`, which
 * starts one operation through `start` and pumps the main queue until a completion has filled an
 * `Outcome`. Pumping is essential, because completions are expected on the main thread, which is
 * the thread running the test. One test calls `start` itself to look at the progress indicator
 * while the request is pending.
 */
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetWorking/API/UserAgentText.h"
#include "NetWorking/API/VeskNetworkRequests.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/VeskNetwork.h"
#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "support/TestApp.h"

using namespace VeskAPI;
using namespace std::chrono_literals;
using VeskPlatform::MainQueue;
using VeskPlatform::ProgressHUD;
using VeskPlatform::ProgressHUDTesting;

namespace {

enum class Op { getNormal, postNormal, postHttpBody, postPayHttpBody };

// The completions of one request, as they arrived.
struct Outcome {
  // Counters rather than flags, so that a request that completes twice, or both ways, is noticed.
  int successes = 0;
  int failures = 0;
  // Set with `|=`, so one completion off the main thread is remembered even if a later one is on
  // it.
  bool offMainThread = false;
  nlohmann::json dictionary;
  std::optional<NetworkError> error;
  std::function<void()> onFailure;  // runs inside the failure completion
  int total() const { return successes + failures; }
};

}  // namespace

class VeskNetworkTest : public VeskTesting::AppTest {
 protected:
  void SetUp() override {
    // Runs work left in the shared queue, so that it can't reach into this test.
    MainQueue::shared().drain();  // this thread is the main thread
    ProgressHUDTesting::reset();
    auto config = std::make_shared<ConfigModel>();
    // This id is the one expected in the parentheses of the user agent.
    config->sdk_app_id = "g-77";
    setConfigModel(config);
  }
  void TearDown() override { setConfigModel(nullptr); }

  // Returns without waiting. Both completions hold `out` by reference, so it must stay alive until
  // the request has completed. The two normal operations use `param` and ignore `body`; the two
  // body operations do the reverse.
  void start(Op op, const std::string& url, const nlohmann::json& param, const std::string& body,
             Outcome& out) {
    auto success = [&out](const nlohmann::json& d) {
      out.offMainThread |= !MainQueue::shared().isMainThread();
      ++out.successes;
      out.dictionary = d;
    };
    auto failure = [&out](const NetworkError& e) {
      out.offMainThread |= !MainQueue::shared().isMainThread();
      ++out.failures;
      out.error = e;
      if (out.onFailure) out.onFailure();
    };
    auto& net = VeskNetwork::shared();
    switch (op) {
      case Op::getNormal:
        net.getNormalRequestWith(url, NetWorkType::Request, param, success, failure);
        break;
      case Op::postNormal:
        net.postNormalRequestWith(url, NetWorkType::Request, param, success, failure);
        break;
      case Op::postHttpBody:
        net.postHttpBodyRequestWith(url, NetWorkType::upload, body, success, failure);
        break;
      case Op::postPayHttpBody:
        net.postPayHttpBodyRequestWith(url, NetWorkType::upload, body, success, failure);
        break;
    }
  }

  // Starts one request and waits up to ten seconds for its completion. A timeout leaves the total
  // at 0 and fails the checks below as well.
  Outcome run(Op op, const std::string& url, const nlohmann::json& param = nullptr,
              const std::string& body = "") {
    Outcome out;
    start(op, url, param, body, out);
    EXPECT_TRUE(MainQueue::shared().runUntil([&] { return out.total() > 0; }, 10s));
    // Gives a second completion that is already queued the chance to run before the total is
    // checked.
    MainQueue::shared().drain();
    EXPECT_EQ(out.total(), 1);
    EXPECT_FALSE(out.offMainThread);
    return out;
  }

  VeskTesting::HttpTestServer server;
};

TEST_F(VeskNetworkTest, EachOperationSendsTheClientHeadersAndItsParameters) {
  const std::string userAgent = makeUserAgent("g-77");
  EXPECT_EQ(VeskNetwork::shared().userAgent(), userAgent);
  // The expected texts put `amount` before `zone` because nlohmann::json keeps object keys sorted,
  // and the space in "k r" must arrive as %20.
  const nlohmann::json param = {{"zone", "k r"}, {"amount", 6}};
  const std::string body = R"({"order":"A-1"})";
  struct Case {
    Op op;
    const char* method;
    const char* target;
    std::string body;
    const char* contentType;
  } cases[] = {
      {Op::getNormal, "GET", "/n?amount=6&zone=k%20r", "", "application/x-www-form-urlencoded"},
      {Op::postNormal, "POST", "/n", "amount=6&zone=k%20r", "application/x-www-form-urlencoded"},
      {Op::postHttpBody, "POST", "/n", body, "application/x-www-form-urlencoded"},
      {Op::postPayHttpBody, "POST", "/n", body, "application/json"},
  };
  for (const auto& c : cases) {
    // The server keeps the requests of earlier cases, so the count beforehand is the index of the
    // one sent next.
    auto before = server.received().size();
    // Both `param` and `body` are passed for every operation, so the expected target and body also
    // show that the unused one is not sent.
    auto out = run(c.op, server.url("/n"), param, body);
    EXPECT_EQ(out.successes, 1) << c.target;
    auto got = server.received().at(before);
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, c.target);
    EXPECT_EQ(got.body, c.body) << c.target;
    EXPECT_EQ(got.headers.count("Content-Type"), 1u) << c.target;
    EXPECT_EQ(got.header("Content-Type"), c.contentType) << c.target;
    EXPECT_EQ(got.header("Cache-Control"), "no-cache") << c.target;
    EXPECT_EQ(got.header("User-Agent"), userAgent) << c.target;
  }
}

TEST_F(VeskNetworkTest, SessionAndRequestTimeOuts) {
  auto session = VeskNetwork::shared().session();
  EXPECT_EQ(session, VeskNetwork::shared().session());
  EXPECT_EQ(session->configuration().timeout, 15s);
  EXPECT_TRUE(session->configuration().defaultHeaders.empty());
  struct Case {
    VeskNetworkOperation op;
    std::optional<std::chrono::seconds> timeout;  // absent: the session's 15 s
  } cases[] = {
      {VeskNetworkOperation::getNormal, std::nullopt},
      {VeskNetworkOperation::postNormal, std::nullopt},
      {VeskNetworkOperation::postHttpBody, 60s},
      {VeskNetworkOperation::postPayHttpBody, 120s},
  };
  for (const auto& c : cases) {
    auto request = makeVeskNetworkRequest(
        c.op, "http://127.0.0.1/", VeskNetwork::shared().headers(), nlohmann::json::object(), "{}");
    // Absent compares equal only to absent, so the normal operations must leave the request's own
    // timeout unset rather than copy 15 s into it.
    EXPECT_EQ(request.timeout, c.timeout);
    ASSERT_TRUE(request.acceptableStatus);
    EXPECT_EQ(request.acceptableStatus->first, 200);
    EXPECT_EQ(request.acceptableStatus->last, 299);
  }
}

// The status is judged before the body: a 500 with a valid object fails as an unacceptable status.
// An empty body fails differently by status, as not an object for 204 and as not JSON for 200.
TEST_F(VeskNetworkTest, OnlyAJsonObjectWithA2xxStatusSucceeds) {
  struct Case {
    int status;
    const char* body;  // "" for none
    std::optional<NetworkError::Kind> failure;
  } cases[] = {
      {200, R"({"code":0,"data":{"id":"u1"}})", std::nullopt},
      {201, "{}", std::nullopt},
      {200, "[]", NetworkError::Kind::notJSONObject},
      {200, "\"text\"", NetworkError::Kind::notJSONObject},
      {204, "", NetworkError::Kind::notJSONObject},
      {200, "", NetworkError::Kind::responseNotJSON},
      {200, "{oops", NetworkError::Kind::responseNotJSON},
      {500, R"({"code":0})", NetworkError::Kind::unacceptableStatus},
      {302, "", NetworkError::Kind::unacceptableStatus},
  };
  // The server answers with the status and body that the request's own form fields name, so one
  // handler serves every case.
  server.setHandler([](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    std::string body = req.get_param_value("body");
    if (!body.empty()) res.set_content(body, "application/json");
  });
  for (const auto& c : cases) {
    std::string label = std::to_string(c.status) + " " + c.body;
    auto out = run(Op::postNormal, server.url("/r"), {{"status", c.status}, {"body", c.body}});
    if (!c.failure) {
      EXPECT_EQ(out.successes, 1) << label;
      EXPECT_EQ(out.dictionary, nlohmann::json::parse(c.body)) << label;
      continue;
    }
    // Fatal, because `error` is filled only by the failure completion and is dereferenced next.
    ASSERT_EQ(out.failures, 1) << label;
    EXPECT_EQ(out.error->kind(), *c.failure) << label << ": " << out.error->description();
  }
}

TEST_F(VeskNetworkTest, FailedGetHidesTheIndicatorThenToastsThenFails) {
  server.setHandler([](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content("{}", "application/json");
  });
  Outcome out;
  std::vector<ProgressHUDTesting::Operation> seenByTheFailure;
  // Work queued by the failure completion runs after whatever was queued before it ran.
  out.onFailure = [&] {
    // The history is copied in a later queue turn, so a toast queued before the failure completion
    // is included and one queued after this block is not. That is what proves the order.
    MainQueue::shared().async([&] { seenByTheFailure = ProgressHUDTesting::history(); });
  };
  // Uses `start` instead of `run`, so the spinner can be checked before the queue is pumped for
  // the completion.
  start(Op::getNormal, server.url("/g"), nlohmann::json::object(), "", out);
  MainQueue::shared().drain();
  EXPECT_EQ(ProgressHUD::shared().state().content, ProgressHUD::Content::spinner);
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return out.total() > 0; }, 10s));
  // Runs the block queued by `onFailure`, which may still be waiting when `runUntil` returns.
  MainQueue::shared().drain();
  ASSERT_EQ(out.failures, 1);
  using Kind = ProgressHUDTesting::Operation::Kind;
  std::vector<std::pair<Kind, std::string>> shown;
  // Keeps just the three kinds whose order matters and leaves out other recorded operations.
  for (const auto& op : seenByTheFailure) {
    if (op.kind == Kind::show || op.kind == Kind::dismiss || op.kind == Kind::showInfo) {
      shown.emplace_back(op.kind, op.text);
    }
  }
  EXPECT_EQ(shown, (std::vector<std::pair<Kind, std::string>>{
                       {Kind::show, ""}, {Kind::dismiss, ""}, {Kind::showInfo, "网络错误"}}));
}

TEST_F(VeskNetworkTest, InvalidAddressFailsWithoutSendingAnything) {
  for (Op op : {Op::getNormal, Op::postNormal, Op::postHttpBody, Op::postPayHttpBody}) {
    // `run` also checks that the failure arrives exactly once and on the main thread, even though
    // no request goes out.
    auto out = run(op, "not a valid address", nlohmann::json::object(), "{}");
    ASSERT_EQ(out.failures, 1);
    EXPECT_EQ(out.error->kind(), NetworkError::Kind::invalidURL);
  }
  EXPECT_TRUE(server.received().empty());
}
