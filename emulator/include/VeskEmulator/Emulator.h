#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskEmulator {

// One app as the servers know it: the app-bundle settings a game ships ("DaduDIDAppId",
// "DaduDIDAppKey", "DaduDIDPlanId") and its identity at the Passport server.
struct AppSettings {
  std::string appId = "1001";
  std::string appKey = "appkey-1001";  // HMAC key of the order calls
  std::string planId = "7";
  std::string passportAppId = "pp-1001";
  std::string passportAppKey = "ppkey-1001";
  // Members merged over the served "channelConfig" / "appConfig" (served as given, so a test can
  // also serve a value of the wrong JSON type).
  nlohmann::json channelConfig = nlohmann::json::object();
  nlohmann::json appConfig = nlohmann::json::object();
  // Whether a China purchase stops when the player's store country leaves China (sent with every
  // created order).
  bool disableNonChnRegionPayment = true;
  std::string cacheControl = "max-age=3600";
  std::string lastModified = "Mon, 14 Dec 2026 08:00:00 GMT";
};

// A scripted misbehaviour for the next `count` requests of one endpoint. Applied in this order:
// the delay, then the first of closeConnection, malformedBody, serverCode, status that is set.
// A fault with only a delay, a trickle or reply members lets the request be answered normally
// afterwards (the members then change that answer).
struct Fault {
  int status = 0;  // answer with this HTTP status and the server's error body
  int delayMs = 0;
  bool malformedBody = false;    // status (200 if unset) with a body that is not JSON
  bool closeConnection = false;  // drop the connection before a complete reply
  std::string serverCode;        // 200 with a decodable failure reply carrying this code
  // Above 0: the reply's headers go out at once and its body at this many bytes a second, until
  // the body is complete, the client gives up or the emulator stops.
  int trickleBytesPerSecond = 0;
  int count = 1;
  // An object whose members replace or join those of the JSON reply the request gets otherwise
  // (the normal one, or the serverCode or status failure), for replies no account state yields.
  // Last, so that faults written as brace lists keep their meaning.
  nlohmann::json replyMembers = nullptr;
  // Above 0 (POST only): the server reads about this many bytes of the request's body (at least
  // what the first read brings), then drops the connection without a complete reply; nothing of
  // the request is handled.
  int partialReadBytes = 0;
  // The request is handled as usual (what it stores is kept), then the connection drops before a
  // complete reply: the client cannot tell that the server has it.
  bool closeAfterHandling = false;
};

// A fault script: a JSON array of faults in the order they are injected, each an object with the
// endpoint's "path" prefix and any of the Fault members under their own names ("status",
// "delayMs", "malformedBody", "closeConnection", "serverCode", "trickleBytesPerSecond",
// "replyMembers", "count", "partialReadBytes", "closeAfterHandling"),
// for example [{"path": "/passport/v3/login", "status": 503, "count": 2}]. Nothing when the text
// is not such an array (an unknown member, a value of another JSON type, a negative number); the
// reason then goes to `error`.
std::optional<std::vector<std::pair<std::string, Fault>>> parseFaultScript(
    const std::string& text, std::string* error = nullptr);

// What a client sends for `password` (Base64 of its MD5): the passwordDigest of an account that
// logs in with that password.
std::string passwordDigest(const std::string& password);

// A Passport account as the emulator keeps it. `passwordDigest` is what the client sends (Base64
// of the MD5 of the password), never the password itself.
struct PassportAccount {
  std::string passportId;
  std::string phone;
  std::string email;
  std::string passwordDigest;
  std::string realName;
  std::string idCardNo;
  std::string uid;      // assigned when empty
  int accountType = 0;  // 0 phone, 1 e-mail, 4 Apple ID
  bool forceBindPhone = false;
  bool requireIdCard = false;  // answer needVerifyIdCard while no identity card is on file
};

// A phone account whose holder passed the real-name check (a name and an identity card on file),
// logging in with `password` when one is given: the players a game developer plays as.
PassportAccount verifiedPhoneAccount(const std::string& phone, const std::string& password = "");

struct Options {
  int port = 0;                // 0: any free port
  std::string stateDir;        // empty: state lives in memory only
  std::string signingSecret;   // empty: the build's development secret
  std::string privateKeyPath;  // empty: the build's development Passport private key (PEM)
  // The store's records of the transactions it charged, <storeRecordsDir>/<transactionId>.json =
  // {"payload": "<JSON text>", "signature": "<Base64 RSA-SHA256 of the payload>"}. Empty: there is
  // no store to ask, so no purchase verifies.
  std::string storeRecordsDir;
  std::string storeKeyPath;  // PEM key of the store's signatures; empty: the development store key
};

// What a reporting client sends for one batch: the body of the upload (the batch body's JSON text
// encrypted with DES) and its sign, for the app id and the upload constant (empty: the build's).
// For tests and tools that speak the upload protocol without the client.
struct SealedBatch {
  std::string body;
  std::string sign;
};
SealedBatch sealBatch(const std::string& appId, const std::string& batchBody,
                      const std::string& uploadConstant = "");

// The publisher's servers on one HTTP server bound to 127.0.0.1:
//   configuration server  GET  config/<appId>
//   Passport server       GET  passport/v3/<word>
//   SDK server            POST account/sdk/verify-session/<appId>, pay/create-order/<ch>/<appId>,
//                              pay-notify/apple/v3/<appId>/<planId>, pay/cancel-order/<ch>/<appId>,
//                              uout/other/switch
//                         POST uout/auth/device, uchannel/auth/login/,
//                              uchannel/relate/bind/<appId>/<type>/<planId>, uout/auth/logout/,
//                              uout/auth/delete/account (Global accounts)
//                         POST pchannel/order/create, pchannel/order/channel_pay/<appId>/7/1/1
//                              (Global orders)
// A purchase is credited when the store's signed record of its transaction verifies and names a
// product the store sells (one it prices in the record; any other is refused as an unknown
// product), once per transaction; every credit is a ledger entry. A China purchase pays the order
// whose account token its record carries (an order of the same app and product); any other is
// credited to an order of its own, never to an open order it was not bought for. With a state
// folder, accounts, orders and the ledger (ledger.jsonl, one line per credit, flushed to disk
// before the reply) survive a restart.
// Requests are served on the server's own threads; every public member is thread-safe.
class Emulator {
 public:
  struct Rejection {
    std::string path;
    std::string reason;
  };
  struct Seen {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    nlohmann::json params;  // query, form or JSON body; Passport personal fields decrypted
  };

  // Throws std::runtime_error when a store is named and its key cannot be read.
  explicit Emulator(Options options = {});
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // Binds and starts serving; throws std::runtime_error when the port cannot be bound. After a
  // stop(), start() binds the port it had before, so that clients keep their address across an
  // outage (the state and the data-reporting store are kept too).
  void start();
  void stop();
  int port() const;
  std::string baseUrl() const;      // "http://127.0.0.1:PORT/"
  std::string passportUrl() const;  // baseUrl() + "passport", no trailing slash

  // One default app (AppSettings{}) is known from the start; adding an app with the same appId
  // replaces it.
  void addApp(AppSettings app);
  // Names the store's records folder and key after construction, as Options does (for hosts that
  // lay out the app, and so the store, after starting the servers). Throws std::runtime_error
  // when the key cannot be read; an empty folder means no store again.
  void setStoreRecords(std::string recordsDir, std::string keyPath = "");
  // Requests whose path (such as "/passport/v3/login") starts with pathPrefix.
  void injectFault(std::string pathPrefix, Fault fault);

  // Requests answered with an error reply: bad signature, unknown path, malformed request.
  std::vector<Rejection> rejections() const;
  std::vector<Seen> requests(const std::string& pathPrefix = "") const;

  // The last SMS or e-mail code sent to a phone number, an e-mail address or an account name.
  std::optional<std::string> lastSmsCode(const std::string& account) const;
  // Told of every SMS or e-mail code the servers send, once per phone number, e-mail address or
  // account name it went to, before the request that asked for it is answered. It runs on a
  // server thread while the emulator is locked, so it must not call the emulator; an empty
  // function tells no one.
  using CodeListener = std::function<void(const std::string& code, const std::string& recipient)>;
  void setCodeListener(CodeListener listener);
  // When on, requests guarded by a captcha must carry a captchaResult and createCaptcha answers
  // with a captcha provider and its settings. Off by default.
  void setCaptchaRequired(bool required);

  void addAccount(PassportAccount account);
  std::optional<PassportAccount> account(const std::string& passportId) const;
  // A fresh login token of the account (as a login would hand out), if the account exists.
  std::optional<std::string> tokenFor(const std::string& passportId);
  // Orders the SDK server holds: {"tradeNo", "status" ("created", "paid", "cancelled"), "params",
  // "flavour" ("china", "global"), "appAccountToken" (China orders)}. "params" holds the creation
  // request's fields and, once paid, the "transactionId".
  std::vector<nlohmann::json> orders() const;
  // Every credit in order: {"flavour", "tradeNo", "transactionId", "productId", "uid", "price",
  // "currency", "creditedAtMs"} and "note" for a credit the server did not expect (no matching
  // order, the account token of an order of another product or of one already paid, an order paid
  // after it was cancelled).
  std::vector<nlohmann::json> ledger() const;
  // How many signed payment notifications or checks named this transaction (this run only).
  int paymentRequests(const std::string& transactionId) const;
  // Global accounts: {"uid", "cpUid", "relateType", "signedIn", "channels" (e.g. "5:G:1")}.
  std::vector<nlohmann::json> globalAccounts() const;

  // Data reporting: the upload server, its client configuration and the report strategy.
  //   POST bisdk/batchpush?appId=&platform=&crypto=2&sign=  a batch: DES body, HMAC-SHA1 sign
  //   POST bisdk/batchpush?appId=&platform=&crypto=0&sign=  a batch sent in plain text
  //   POST bisdk/batchpush                                  the unsigned immediate upload
  //   GET  bisdk/config?appID=                              the client configuration
  //   GET  strategy/service/config.do?appId=                the report strategy
  // A batch is accepted (200) when its sign is the HMAC-SHA1 of the body under the key text (the
  // MD5 of app id and the build's upload constant) and the body decrypts to {"content": [...],
  // "head": {...}}; anything else is a rejection (400) and stores nothing. The body is read as it
  // comes, whatever its "Content-Encoding" says. Every message object of an accepted batch is
  // stored by its "msgId" (a message without one is always new); a message id seen again counts a
  // duplicate. The store lives as long as the emulator, across stop() and start().
  //
  // The stored message (its first delivery) of an id.
  std::optional<nlohmann::json> reportedMessage(const std::string& msgId) const;
  // Every distinct message in the order of first arrival; with a type, only those whose
  // "msgType" is it.
  std::vector<nlohmann::json> reportedMessages(const std::string& msgType = "") const;
  // How many distinct messages arrived (without copying them).
  std::size_t reportedMessageCount() const;
  // How often a message id arrived (0: never).
  int reportedDeliveries(const std::string& msgId) const;
  // Arrivals of an id beyond its first, over all ids.
  int reportedDuplicates() const;
  // The ids of `msgIds` that never arrived: what was lost.
  std::vector<std::string> reportedMissing(const std::vector<std::string>& msgIds) const;
  // Every accepted upload in order: {"head" (null for an immediate upload: its header fields
  // are then at the top of "body"), "msgIds", "crypto" (2, 0, or null for an immediate upload),
  // "appId", "duplicates" (messages of it seen before)}.
  std::vector<nlohmann::json> reportBatches() const;
  // The body the strategy request gets, served as it is ("" serves an empty body); "{}" at first.
  void setReportStrategy(std::string replyBody);
  // The JSON the configuration request gets; at first {"clientSendInterval": "10",
  // "clientSendBatch": "50", "clientHttpTimeout": "30", "clientHttpRetryInterval": "200"}.
  void setReportClientConfig(nlohmann::json reply);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace VeskEmulator
