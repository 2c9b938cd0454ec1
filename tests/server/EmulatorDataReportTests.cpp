// The emulator's data-reporting servers spoken to directly: signed and encrypted batches stored by
// message id (duplicates and losses counted), what is refused, the strategy and configuration
// replies, the faults of an upload and an outage.
#include <httplib.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "VeskEmulator/Emulator.h"

using nlohmann::json;
using VeskEmulator::Emulator;

namespace {

// The timestamp is fixed, so two calls with the same arguments give equal objects. The tests rely
// on this when they compare a stored message with a newly built one.
json message(const std::string& id, const std::string& type = "custom.event") {
  return {{"msgId", id}, {"msgType", type}, {"timestamp", "2026-12-14 08:00:00.000"}};
}

// The head is what separates a batch from a malformed one in these tests, and its msgSeq of 2 is
// looked up again in the stored batch.
json batchBody(const std::vector<json>& messages) {
  return {{"content", messages}, {"head", {{"appId", "davar-app"}, {"msgSeq", 2}}}};
}

// Each test gets its own emulator, so stored messages, counters and rejections start empty. The
// client is declared last and is therefore destroyed before the server it talks to.
class EmulatorDataReport : public ::testing::Test {
 protected:
  void SetUp() override {
    emulator.start();
    // Created after start, because the port is asked of the running emulator.
    client = std::make_unique<httplib::Client>("127.0.0.1", emulator.port());
    // A bound against a hang only: a loaded machine or a sanitizer build may answer slowly.
    client->set_read_timeout(60, 0);
  }

  // Posts a batch as the reporting client does: DES body, HMAC sign, the gzip label on a body
  // that is not compressed.
  httplib::Result upload(const std::vector<json>& messages, const std::string& appId = "davar-app",
                         const std::string& constant = "") {
    // The sign belongs to both the app id and the body, so the query must name the id that the
    // batch was sealed with.
    const auto sealed = VeskEmulator::sealBatch(appId, batchBody(messages).dump(), constant);
    return post("/bisdk/batchpush?appId=" + appId + "&platform=iOS&crypto=2&sign=" + sealed.sign,
                sealed.body);
  }
  httplib::Result post(const std::string& target, const std::string& body) {
    return client->Post(target.c_str(), {{"Content-Encoding", "gzip"}}, body, "application/json");
  }
  // A request without a reply gives 0, so a comparison with 200 fails cleanly where reading the
  // status of an empty result would be an error.
  static int status(const httplib::Result& result) { return result ? result->status : 0; }

  Emulator emulator;
  std::unique_ptr<httplib::Client> client;
};

TEST_F(EmulatorDataReport, BatchesAreStoredByMessageIdAndRepeatsCountAsDuplicates) {
  ASSERT_EQ(status(upload({message("A"), message("B", "role.login")})), 200);
  // B is sent again, so four deliveries leave three stored messages and one duplicate.
  ASSERT_EQ(status(upload({message("B", "role.login"), message("C")})), 200);

  EXPECT_EQ(emulator.reportedMessage("B"), message("B", "role.login"));
  EXPECT_FALSE(emulator.reportedMessage("Z"));
  EXPECT_EQ(emulator.reportedMessages().size(), 3u);
  EXPECT_EQ(emulator.reportedMessageCount(), 3u);
  // The filter by type keeps the order of arrival.
  EXPECT_EQ(emulator.reportedMessages("custom.event"),
            (std::vector<json>{message("A"), message("C")}));
  EXPECT_EQ(emulator.reportedDeliveries("B"), 2);
  EXPECT_EQ(emulator.reportedDeliveries("A"), 1);
  EXPECT_EQ(emulator.reportedDeliveries("Z"), 0);
  EXPECT_EQ(emulator.reportedDuplicates(), 1);
  // The ids that never arrived come back in the order in which they were asked for.
  EXPECT_EQ(emulator.reportedMissing({"A", "Q", "C", "R"}), (std::vector<std::string>{"Q", "R"}));

  const auto batches = emulator.reportBatches();
  ASSERT_EQ(batches.size(), 2u);
  // The batch record lists what was delivered, including B, although B was already stored and is
  // counted as the duplicate.
  EXPECT_EQ(batches[1]["msgIds"], json({"B", "C"}));
  EXPECT_EQ(batches[1]["duplicates"], 1);
  EXPECT_EQ(batches[1]["crypto"], 2);
  EXPECT_EQ(batches[1]["head"]["msgSeq"], 2);
  // What the client sent is what the emulator saw, the gzip label included.
  const auto seen = emulator.requests("/bisdk/batchpush");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers.at("content-encoding"), "gzip");
  EXPECT_EQ(seen[0].params["crypto"], "2");
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_F(EmulatorDataReport, PlainAndImmediateUploadsAreStoredToo) {
  // The client's fallback when it cannot encrypt: plain text, crypto 0, an empty sign.
  ASSERT_EQ(status(post("/bisdk/batchpush?appId=davar-app&platform=iOS&crypto=0&sign=",
                        batchBody({message("P")}).dump())),
            200);
  // The immediate upload: the header fields at the top, no query.
  const json immediate = {
      {"appId", "davar-app"}, {"datasource", "client"}, {"content", {message("I")}}};
  ASSERT_EQ(status(post("/bisdk/batchpush", immediate.dump())), 200);
  // Both forms end up in the same store as the encrypted batches.
  EXPECT_EQ(emulator.reportedMissing({"P", "I"}), std::vector<std::string>{});
  const auto batches = emulator.reportBatches();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0]["crypto"], 0);
  // The request had no head and no query, so the record holds null for both head and crypto, while
  // the app id comes from the body.
  EXPECT_TRUE(batches[1]["head"].is_null());
  EXPECT_TRUE(batches[1]["crypto"].is_null());
  EXPECT_EQ(batches[1]["appId"], "davar-app");
}

TEST_F(EmulatorDataReport, AnUploadThatIsNotSignedEncryptedAndWellFormedIsRefused) {
  const auto sealed = VeskEmulator::sealBatch("davar-app", batchBody({message("X")}).dump());
  // The same content sealed with another constant, so its sign does not match what the emulator
  // computes.
  const auto otherKey = VeskEmulator::sealBatch("davar-app", batchBody({message("X")}).dump(),
                                                "00000000000000000000000000000000");
  // Sealed correctly, so it passes the sign check and can fail only for its missing head.
  const auto noHead = VeskEmulator::sealBatch("davar-app", json{{"content", json::array()}}.dump());
  const std::string query = "/bisdk/batchpush?appId=davar-app&platform=iOS&crypto=2&sign=";
  struct Case {
    std::string target;
    std::string body;
    std::string reason;
  };
  // Each row breaks one rule, and the reason shows which check caught it. Reusing the sign under
  // other-app fails because the id is part of what is signed; cutting 3 bytes off the body fails
  // in the same way. The last row has no query, so it is treated as an immediate upload and gets a
  // different reason from the batch before it.
  const std::vector<Case> cases = {
      {query + sealed.sign + "0", sealed.body, "sign error"},
      {query + otherKey.sign, otherKey.body, "sign error"},
      {"/bisdk/batchpush?appId=other-app&platform=iOS&crypto=2&sign=" + sealed.sign, sealed.body,
       "sign error"},
      {query + sealed.sign, sealed.body.substr(0, sealed.body.size() - 3), "sign error"},
      {query + noHead.sign, noHead.body, "malformed batch"},
      {"/bisdk/batchpush?platform=iOS&crypto=2&sign=" + sealed.sign, sealed.body, "no appId"},
      {"/bisdk/batchpush?appId=davar-app&platform=iOS&crypto=1&sign=" + sealed.sign, sealed.body,
       "unknown crypto"},
      {"/bisdk/batchpush?appId=davar-app&crypto=0&sign=" + sealed.sign,
       batchBody({message("X")}).dump(), "sign on a plain batch"},
      {"/bisdk/batchpush?appId=davar-app&crypto=0&sign=", "[", "malformed batch"},
      {"/bisdk/batchpush", "{\"content\":", "malformed upload"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.target);
    EXPECT_EQ(status(post(test.target, test.body)), 400);
    ASSERT_FALSE(emulator.rejections().empty());
    EXPECT_EQ(emulator.rejections().back().reason, test.reason);
  }
  // One rejection per request, ten in all, and nothing may have been stored on the way.
  EXPECT_EQ(emulator.rejections().size(), cases.size());
  EXPECT_TRUE(emulator.reportedMessages().empty());
  EXPECT_TRUE(emulator.reportBatches().empty());
}

TEST_F(EmulatorDataReport, StrategyAndClientConfigurationAnswerWhatTheTestServes) {
  // Joins status and body into one text, such as "200 {}", so a single comparison checks both;
  // "none" stands for no reply.
  auto get = [&](const std::string& target) {
    auto result = client->Get(target.c_str());
    return result ? std::to_string(result->status) + " " + result->body : std::string("none");
  };
  EXPECT_EQ(get("/strategy/service/config.do?appId=davar-app"), "200 {}");
  // Skips the four characters of "200 " and compares parsed JSON, so the order of the members does
  // not matter.
  EXPECT_EQ(json::parse(get("/bisdk/config?appID=davar-app").substr(4)),
            json({{"clientSendInterval", "10"},
                  {"clientSendBatch", "50"},
                  {"clientHttpTimeout", "30"},
                  {"clientHttpRetryInterval", "200"}}));
  // The strategy is given as text and served exactly so, which allows even an empty body further
  // down.
  emulator.setReportStrategy(R"({"exclude":"device.heartbeat,role.login"})");
  emulator.setReportClientConfig({{"clientSendBatch", "20"}, {"clientSendInterval", 5}});
  EXPECT_EQ(get("/strategy/service/config.do?appId=davar-app"),
            R"(200 {"exclude":"device.heartbeat,role.login"})");
  // The new configuration replaces the defaults as a whole: the two HTTP members are gone. The
  // number 5 is not turned into text, and the library writes keys in sorted order, which makes the
  // exact text predictable.
  EXPECT_EQ(get("/bisdk/config?appID=davar-app"),
            R"(200 {"clientSendBatch":"20","clientSendInterval":5})");
  emulator.setReportStrategy("");
  EXPECT_EQ(get("/strategy/service/config.do?appId=davar-app"), "200 ");
  // Must stand before the two requests below, which are meant to be refused.
  EXPECT_TRUE(emulator.rejections().empty());
  // Without the app id (the upload's spelling is not the configuration's) the request is refused.
  EXPECT_EQ(get("/bisdk/config?appId=davar-app").substr(0, 3), "400");
  EXPECT_EQ(get("/strategy/service/config.do").substr(0, 3), "400");
}

TEST_F(EmulatorDataReport, UploadFaultsLoseTheReplyAndStoreOnlyWhatWasHandled) {
  // Faults for one path are used up in the order of injection, one per request. The four uploads
  // below therefore meet the partial read, the lost reply, the 503 and finally normal service.
  VeskEmulator::Fault partial;
  partial.partialReadBytes = 16;
  emulator.injectFault("/bisdk/batchpush", partial);
  VeskEmulator::Fault afterStore;
  afterStore.closeAfterHandling = true;
  emulator.injectFault("/bisdk/batchpush", afterStore);
  VeskEmulator::Fault unavailable;
  unavailable.status = 503;
  emulator.injectFault("/bisdk/batchpush", unavailable);

  // A partial read: no complete reply, nothing stored.
  EXPECT_FALSE(upload({message("A")}));
  EXPECT_FALSE(emulator.reportedMessage("A"));
  // Stored, then the connection drops: the client must retry, which makes a duplicate.
  EXPECT_FALSE(upload({message("A")}));
  EXPECT_TRUE(emulator.reportedMessage("A"));
  EXPECT_EQ(status(upload({message("A")})), 503);
  EXPECT_EQ(status(upload({message("A")})), 200);
  // Of the four attempts, the second and the fourth were stored, hence two deliveries and one
  // duplicate; the 503 stored nothing.
  EXPECT_EQ(emulator.reportedDeliveries("A"), 2);
  EXPECT_EQ(emulator.reportedDuplicates(), 1);
  // All four attempts are recorded as requests, including the one that was read only in part.
  EXPECT_EQ(emulator.requests("/bisdk/batchpush").size(), 4u);
  EXPECT_TRUE(emulator.rejections().empty());
}

TEST_F(EmulatorDataReport, AServerTakenDownComesBackOnItsAddressWithItsStore) {
  ASSERT_EQ(status(upload({message("A")})), 200);
  // Kept because the client from SetUp stays bound to this port: the upload after the restart
  // works only if the emulator returns to it.
  const int port = emulator.port();
  emulator.stop();
  EXPECT_FALSE(upload({message("B")}));
  emulator.start();
  EXPECT_EQ(emulator.port(), port);
  ASSERT_EQ(status(upload({message("B")})), 200);
  // A was stored before the stop and B after it, so finding both shows that the store outlives a
  // restart.
  EXPECT_EQ(emulator.reportedMissing({"A", "B"}), std::vector<std::string>{});
}

TEST(EmulatorDataReportScript, TheUploadFaultsHaveTheirScriptMembers) {
  const auto script = VeskEmulator::parseFaultScript(
      R"([{"path": "/bisdk/batchpush", "partialReadBytes": 100, "closeAfterHandling": true}])");
  ASSERT_TRUE(script);
  ASSERT_EQ(script->size(), 1u);
  // An entry pairs the path with its fault, so the fault is the second half.
  EXPECT_EQ((*script)[0].second.partialReadBytes, 100);
  EXPECT_TRUE((*script)[0].second.closeAfterHandling);
  // Reused for both failures. Each search names its own member, so the message left by the first
  // cannot satisfy the second.
  std::string why;
  EXPECT_FALSE(VeskEmulator::parseFaultScript(R"([{"path": "/b", "partialReadBytes": -1}])", &why));
  EXPECT_NE(why.find("\"partialReadBytes\" must be an integer of at least 0"), std::string::npos);
  // A number is not accepted as a switch, even 1.
  EXPECT_FALSE(
      VeskEmulator::parseFaultScript(R"([{"path": "/b", "closeAfterHandling": 1}])", &why));
  EXPECT_NE(why.find("\"closeAfterHandling\" must be true or false"), std::string::npos);
}

}  // namespace
