/*
 * Runs API::getConfig against the fixture's test configuration server and checks both ends of each
 * call: the request the server received and the result, overlay history and log lines left behind.
 * A test sets the reply or the app's settings first, then calls fetch, which turns the
 * asynchronous call into a plain return value. The server also judges the signature, so a rejected
 * count of zero stands in for recomputing it here. Log tests first prove that the expected line
 * was written, because a search for secrets in an empty log would pass for nothing.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "NetWorking/API/APIGetConfig.h"
#include "platform/foundation/AppContainer.h"
#include "platform/uikit/ProgressHUDTesting.h"
#include "server/RemoteConfigTestSupport.h"
#include "support/listener/OwnProcess.h"

using namespace VeskAPI;
using VeskPlatform::ProgressHUDTesting;

namespace {

// Adds a blocking form of the call and a filter over the overlay history to the inherited fixture,
// which holds the server and the written app settings.
class GetConfigTest : public VeskTesting::RemoteConfigTest {
 protected:
  // One call, driven to its completion; fails the test unless it completes exactly once.
  Result<GetConfigResponse> fetch(std::optional<std::string> lastModified) {
    // The completion writes to these two locals by reference, so they have to live until the main
    // queue has delivered it.
    int calls = 0;
    Result<GetConfigResponse> got;
    API::getConfig(std::move(lastModified), [&](Result<GetConfigResponse> r) {
      ++calls;
      got = std::move(r);
    });
    // Checked before the queue is pumped: a completion already counted here would have run on the
    // caller's stack, inside getConfig.
    EXPECT_EQ(calls, 0) << "completion must not run inside getConfig";
    EXPECT_TRUE(pumpUntil([&] { return calls > 0; }));
    // Pumping stops at the first completion. Draining runs what is still queued, so a second
    // completion would raise the count to 2 and fail the next check.
    VeskPlatform::MainQueue::shared().drain();
    EXPECT_EQ(calls, 1);
    return got;
  }
  // Keeps the texts of the showInfo operations in the order they happened and drops the rest, so
  // the show and dismiss of the loading indicator don't disturb a comparison.
  static std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const auto& op : ProgressHUDTesting::history()) {
      if (op.kind == ProgressHUDTesting::Operation::Kind::showInfo) out.push_back(op.text);
    }
    return out;
  }
};

TEST_F(GetConfigTest, SendsOneSignedGetWithTheConfiguredHeaders) {
  auto got = fetch(std::nullopt);
  ASSERT_TRUE(got.ok()) << (got.error ? got.error->description : "");
  // A request with a wrong signature or path is counted by the server, so this line covers the
  // value of sign, which the pair search below only checks for presence.
  EXPECT_EQ(config.rejected(), 0) << "the server refused the signature or path";

  auto received = config.received();
  // Fatal on purpose: the next line indexes the first request, and exactly one proves the call was
  // not repeated.
  ASSERT_EQ(received.size(), 1u);
  const auto& request = received[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/config/1001");
  EXPECT_TRUE(request.body.empty());
  // Each pair is searched for on its own, so the order of the query is left open here.
  for (const char* pair :
       {"app_id=1001", "plan_id=7", "channel_id=ios_varloskApple", "channel_version=5.2.0",
        "device_platform=ios", "sdk_version=2.6.18", "app_version=1.4.0", "sign="}) {
    EXPECT_NE(request.target.find(pair), std::string::npos) << pair;
  }
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
  EXPECT_EQ(request.header("Cache-Control"), "no-cache");
  // Searching backwards from position 0 can only match at the start, which makes this a prefix
  // test: the result is 0 on a match and npos otherwise. What follows the app id may vary.
  EXPECT_EQ(request.header("User-Agent").rfind("vesk-sdk-ios/2.6.18 (1001)", 0), 0u);
  EXPECT_FALSE(request.hasHeader("If-Modified-Since"));

  const auto& response = *got.value;
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_EQ(response.cacheControl, "max-age=3600");
  EXPECT_EQ(response.lastModified, "Mon, 14 Dec 2026 08:00:00 GMT");
  EXPECT_TRUE(response.succeeded());
  ASSERT_TRUE(response.result);

  // The loading indicator went up for the call and came down with its reply.
  std::vector<ProgressHUDTesting::Operation::Kind> shown;
  // Other kinds of operation are skipped, but repeats are kept, so two shows for one call would
  // fail the comparison.
  for (const auto& op : ProgressHUDTesting::history()) {
    if (op.kind == ProgressHUDTesting::Operation::Kind::show ||
        op.kind == ProgressHUDTesting::Operation::Kind::dismiss) {
      shown.push_back(op.kind);
    }
  }
  EXPECT_EQ(shown, (std::vector<ProgressHUDTesting::Operation::Kind>{
                       ProgressHUDTesting::Operation::Kind::show,
                       ProgressHUDTesting::Operation::Kind::dismiss}));
}

TEST_F(GetConfigTest, LastModifiedTravelsOnlyAsTheConditionalHeader) {
  const std::string value = "Mon, 14 Dec 2026 08:00:00 GMT";
  auto got = fetch(value);
  EXPECT_TRUE(got.ok());
  // The test makes one call, so the last request is the one that carried the value.
  auto request = config.received().back();
  EXPECT_EQ(request.header("If-Modified-Since"), value);
  // "Dec" consists of letters only, which percent-encoding leaves alone, so it would be found even
  // if the date had been escaped into the query.
  EXPECT_EQ(request.target.find("Dec"), std::string::npos) << "never in the query";
  EXPECT_EQ(config.rejected(), 0) << "never signed";
}

TEST_F(GetConfigTest, NotModifiedIsASuccessWhateverTheBody) {
  // The reply has no usable body and only one header, so the status alone has to make the call a
  // success.
  config.setReply({304, nlohmann::json(), {{"Cache-Control", "max-age=60"}}});
  auto got = fetch("Mon, 14 Dec 2026 08:00:00 GMT");
  ASSERT_TRUE(got.ok());
  const auto& response = *got.value;
  EXPECT_TRUE(response.configNotChanged());
  EXPECT_TRUE(response.succeeded());
  EXPECT_EQ(response.statusCode, 304);
  EXPECT_EQ(response.cacheControl, "max-age=60");
  EXPECT_EQ(response.lastModified, "") << "no Last-Modified header: present but empty";
  // With a 304 nothing is decoded into the record: code, reason and result all stay unset, and a
  // caller must test them before use.
  EXPECT_FALSE(response.code || response.reason || response.result);
}

TEST_F(GetConfigTest, MissingCachingHeadersGiveNoCacheAndAnEmptyLastModified) {
  // The code is the text "-1", which errorCode() maps to signatureError. The empty header list
  // makes the defaults visible: "no-cache" for the one, an empty text for the other.
  config.setReply({200, {{"code", "-1"}, {"reason", "bad"}}, {}});
  auto got = fetch(std::nullopt);
  ASSERT_TRUE(got.ok()) << "a failure code is a success of the call";
  EXPECT_EQ(got.value->cacheControl, "no-cache");
  EXPECT_EQ(got.value->lastModified, "");
  EXPECT_EQ(got.value->errorCode(), GetConfigResponse::ErrorCode::signatureError);
  // ok() tells that a reply arrived and could be decoded, succeeded() tells what the server
  // decided. Here the first is true and the second false.
  EXPECT_FALSE(got.value->succeeded());
}

// All cases fail the call, but the toast is tied to decoding: a 500 shows none even though its
// body is well formed, while a 200 whose body doesn't fit the record shows one.
TEST_F(GetConfigTest, FailuresAndWhichOfThemShowTheDecodingToast) {
  struct Case {
    const char* name;
    int status;
    nlohmann::json body;
    bool toast;
  };
  nlohmann::json wrongType = VeskTesting::configReplyBody();
  // Only this one member is changed in an otherwise valid body, so a wrong type deep inside the
  // result is enough to fail the whole reply.
  wrongType["result"]["channelConfig"]["toast_duration_seconds"] = 3;
  const Case cases[] = {
      {"server error with a JSON body", 500, VeskTesting::configReplyBody(), false},
      {"value of the wrong type", 200, wrongType, true},
      {"bare top-level value", 200, 42, true},
  };
  for (const auto& c : cases) {
    // The history outlives a call. Without the reset, the third case would still see the second
    // one's toast and count two.
    ProgressHUDTesting::reset();
    config.setReply({c.status, c.body, {}});
    auto got = fetch(std::nullopt);
    EXPECT_FALSE(got.ok()) << c.name;
    ASSERT_TRUE(got.error) << c.name;
    auto shown = toasts();
    // The whole list is compared, so a toast shown twice fails as well as a missing or unexpected
    // one.
    EXPECT_EQ(shown,
              c.toast ? std::vector<std::string>{"数据解析错误"} : std::vector<std::string>{})
        << c.name;
  }
}

// A failed fetch names the address it tried (a wrong server address in the bundle shows in the
// log), never the query that carries the signature.
TEST_F(GetConfigTest, AFailedFetchLogsTheAddressTriedWithoutItsQuery) {
  config.setReply({500, VeskTesting::configReplyBody(), {}});
  ASSERT_FALSE(fetch(std::nullopt).ok());
  const std::string target = config.received().at(0).target;
  // Keeps what precedes the question mark, so "/config/1001?app_id=1001" would give
  // "/config/1001".
  const std::string path = target.substr(0, target.find('?'));
  // If the request had no query, both texts would be equal and the checks for a leaked query would
  // prove nothing.
  ASSERT_NE(path, target);
  const std::string address = config.server.url("") + path;
  int naming = 0;
  for (const auto& line : logLines()) {
    // This search also matches an address that goes on with a query, since it only compares the
    // beginning. That is why the question mark is tested separately below.
    if (line.find("address=" + address) == std::string::npos) continue;
    ++naming;
    EXPECT_EQ(line.find("address=" + address + "?"), std::string::npos) << line;
    EXPECT_EQ(line.find("sign="), std::string::npos) << line;
  }
  // One line exactly: zero would mean the address was not logged, two that the failure was
  // reported twice.
  EXPECT_EQ(naming, 1);
}

TEST_F(GetConfigTest, APlanIdThatIsNotAnIntegerFailsWithoutSending) {
  // The four texts are digits with a trailing letter, nothing at all, a number too large for 64
  // bits (about 1e20 against a limit near 9.2e18 for signed integers), and a sign without digits.
  for (const char* planId : {"7a", "", "99999999999999999999", "+"}) {
    auto info = VeskTesting::TestApp::defaultInfo();
    // The settings are written anew for each case, so the test server's address is put in again. A
    // request sent by mistake would then arrive here and be counted.
    info["DaduDIDServerUrl"] = config.server.url("/");
    info["DaduDIDPlanId"] = planId;
    app.writeInfo(info);
    auto got = fetch(std::nullopt);
    EXPECT_FALSE(got.ok()) << planId;
  }
  // Requests add up over the loop, so one check at the end covers all four settings.
  EXPECT_TRUE(config.received().empty());
}

TEST_F(GetConfigTest, NeitherTheQueryNorTheSignatureNorThePassportKeyIsLogged) {
  auto got = fetch(std::nullopt);
  ASSERT_TRUE(got.ok());
  const std::string target = config.received().at(0).target;
  // The offset 5 is the length of "sign=", and the next 32 characters are taken as the signature.
  const std::string sign = target.substr(target.find("sign=") + 5, 32);
  // Guards the slice: a shorter text could match by chance, and an empty one is found in every
  // line.
  ASSERT_EQ(sign.size(), 32u);
  bool sawDetail = false;
  for (const auto& line : logLines()) {
    // Remembers that the reply was logged at all, without which the absence checks around it would
    // say little.
    sawDetail |= line.find("get config response detail is:") != std::string::npos;
    EXPECT_EQ(line.find("ppkey-SECRET-1001"), std::string::npos) << line;
    EXPECT_EQ(line.find(sign), std::string::npos) << line;
    // The name of one query parameter serves as the mark of a logged query.
    EXPECT_EQ(line.find("app_version="), std::string::npos) << line;
  }
  EXPECT_TRUE(sawDetail);
}

TEST_F(GetConfigTest, ALargeReplyIsLoggedCutToAFewKiBAndStillDecoded) {
  nlohmann::json body = VeskTesting::configReplyBody();
  nlohmann::json extra = nlohmann::json::array();
  // Each element takes at least 40 bytes as JSON text, so the list alone comes to some 800 KB, far
  // beyond the 8 KiB allowed for the log line.
  for (int i = 0; i < 20000; ++i) extra.push_back({{"n", i}, {"passport_app_key", "deep-secret"}});
  body["unknown_list"] = extra;  // after "result" in key order
  config.setReply({200, body, {}});
  auto got = fetch(std::nullopt);
  ASSERT_TRUE(got.ok()) << (got.error ? got.error->description : "");
  ASSERT_TRUE(got.value->result);
  std::size_t detailLines = 0;
  for (const auto& line : logLines()) {
    if (line.find("get config response detail is:") == std::string::npos) continue;
    ++detailLines;
    // The failure message prints just the first 200 characters, as the line may be huge when this
    // fails.
    EXPECT_LT(line.size(), 8u * 1024) << line.substr(0, 200);
    // The cut must fall after the useful part: the address from the result is still there, while
    // secrets before and inside the long list are not.
    EXPECT_NE(line.find("https://passport.example.com"), std::string::npos);
    EXPECT_EQ(line.find("ppkey-SECRET-1001"), std::string::npos);
    EXPECT_EQ(line.find("deep-secret"), std::string::npos);
  }
  EXPECT_EQ(detailLines, 1u);
}

// A reply full of texts that grow when escaped is logged within the bound of a logged reply as
// both logs write it: the log file, which escapes the members (and the texts inside a nested
// value twice), and the system log, which writes them as they are.
TEST_F(GetConfigTest, AReplyFullOfEscapesIsLoggedWithinTheBoundAsWritten) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // the logger writes the file of the app it was made in
  std::string escapes;
  // Four characters per round give 8000 bytes. Escaped once as JSON, a round takes 12 (six for the
  // control character, two for each other one), so 24000 in all. Escaped twice it takes 18, so
  // 36000.
  for (int i = 0; i < 2000; ++i) escapes += "\x01\"\\\n";
  nlohmann::json body = VeskTesting::configReplyBody();
  body["unknown_notice"] = escapes;  // after "result" in key order
  body["unknown_list"] = {escapes, {{"text", escapes}}};
  config.setReply({200, body, {}});
  auto got = fetch(std::nullopt);
  ASSERT_TRUE(got.ok()) << (got.error ? got.error->description : "");

  const std::string message = "get config response detail is:\n";
  std::vector<std::string> systemLog;
  for (const auto& line : logLines()) {
    const auto at = line.find(" msg=" + message + " ");
    // The 6 is the length of " msg=", which is 5, plus the blank after the message. What remains
    // is the members alone, the part whose size is compared.
    if (at != std::string::npos) systemLog.push_back(line.substr(at + message.size() + 6));
  }
  std::vector<std::string> logFile;
  std::ifstream file(VeskPlatform::AppContainer::documentsDirectory() + "/DaduDID/Log/dadudid.log");
  // The file holds the message as JSON, so its line break appears there as a backslash and an n,
  // whereas the system log search above looks for a real line break.
  const std::string fileMessage = "\"msg\":\"get config response detail is:\\n\"";
  // Trailing closing braces and carriage returns are popped before measuring, so the sizes
  // compared below don't include them.
  for (std::string line; std::getline(file, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '}')) line.pop_back();
    const auto at = line.find(fileMessage);
    if (at != std::string::npos) logFile.push_back(line.substr(at + fileMessage.size()));
  }
  // Both lists are indexed at 0 from here on, and more than one entry would mean the reply was
  // logged twice.
  ASSERT_EQ(systemLog.size(), 1u);
  ASSERT_EQ(logFile.size(), 1u);
  // The bound is on the file's form, the longer one; the system log writes the same members
  // unescaped.
  EXPECT_LE(logFile[0].size(), VeskPlatform::kLoggedReplyBytes) << logFile[0];
  // The lower limit shows that the text is cut close to the bound: at most 39 bytes of it may stay
  // unused.
  EXPECT_GT(logFile[0].size(), VeskPlatform::kLoggedReplyBytes - 40) << logFile[0];
  EXPECT_LT(systemLog[0].size(), logFile[0].size()) << systemLog[0];
  for (const std::string& members : {systemLog[0], logFile[0]}) {
    EXPECT_NE(members.find("https://passport.example.com"), std::string::npos) << members;
    // The ellipsis marks a cut text, so it has to appear in both forms of the log.
    EXPECT_NE(members.find("…"), std::string::npos) << members;
    EXPECT_EQ(members.find("ppkey-SECRET-1001"), std::string::npos) << members;
  }
}

}  // namespace
