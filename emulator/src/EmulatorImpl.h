#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Crypto.h"
#include "VeskEmulator/Emulator.h"

namespace VeskEmulator {

// What one handler answers. A non-empty `rejection` records the request as rejected.
struct Reply {
  int status = 200;
  std::optional<nlohmann::json> body;  // nothing: an empty body (304)
  std::optional<std::string> raw;      // a body served as it is, in place of `body`
  std::vector<std::pair<std::string, std::string>> headers;
  std::string rejection;
  std::optional<std::string> page;  // an HTML page, served instead of `body`
};

// The three servers answer failures in their own shapes.
enum class ServerKind { config, passport, sdkReason, sdkMsg, globalAccount };

// A Global account at the SDK server; kept with the rest of the state when a state folder is given.
struct GlobalAccount {
  std::int64_t uid = 0;
  std::int64_t cpUid = 0;
  std::int64_t relateType = 0;
  std::string accessToken;            // current access token; empty after a logout
  std::set<std::string> channelKeys;  // "<channel>:<platform user>" of every login and bind
};

struct Order {
  std::string tradeNo;
  std::string status;  // "created", "paid", "cancelled"
  std::string appId;
  nlohmann::json params;
  std::string flavour = "china";  // "china" or "global"
  std::string appAccountToken;    // China orders: the token the store purchase carries
  std::string sign;               // Global orders: the signature they were created with
  // The order as the state file holds it, but for what a credit's ledger line gives back at a
  // restart (the paid status and its transaction): nothing when the file does not hold it.
  std::optional<std::size_t> savedFingerprint = std::nullopt;
};

// What the store says of one transaction: its record's payload when the record is there, reads,
// carries a valid signature of the store's key and names that transaction; else why not.
struct StoreCheck {
  std::optional<nlohmann::json> payload;
  std::string reason;
};

// Everything a restart keeps when a state folder is given.
struct State {
  std::map<std::string, PassportAccount> accounts;  // by passportId
  std::map<std::string, std::string> tokens;        // login token -> passportId
  std::map<std::string, std::string> codes;         // phone, e-mail or account -> last code
  std::set<std::string> verified;                   // accounts whose code verifyCaptcha accepted
  std::set<std::string> captchaIds;                 // issued and not yet used
  std::vector<Order> orders;
  std::map<std::int64_t, GlobalAccount> globalAccounts;  // by uid
  std::int64_t counter = 0;                              // source of ids and codes
};

// What the data-reporting servers hold: every distinct message by id, the uploads, and the
// replies of the strategy and configuration requests.
struct ReportStore {
  std::vector<nlohmann::json> messages;     // distinct messages, first arrival order
  std::map<std::string, std::size_t> byId;  // msgId -> position in messages
  std::map<std::string, int> deliveries;    // msgId -> arrivals
  int duplicates = 0;
  std::vector<nlohmann::json> batches;
  std::string strategyReply = "{}";
  nlohmann::json clientConfig = {{"clientSendInterval", "10"},
                                 {"clientSendBatch", "50"},
                                 {"clientHttpTimeout", "30"},
                                 {"clientHttpRetryInterval", "200"}};
};

// The paths that the data-reporting servers answer.
bool isDataReportPath(const std::string& path);

// A store transaction id: 1 to 20 decimal digits (so it can safely name a record file).
bool validTransactionId(const std::string& id);
// Whether a verified record's product is one the store sells: the store prices each product of
// its catalogue in its record, and signs a transaction of a product its catalogue lacks (a kept
// transaction whose product id was damaged, a product taken off the catalogue) with an empty
// price and currency. A server credits no product it does not know.
bool knownProduct(const nlohmann::json& payload);

struct Emulator::Impl {
  explicit Impl(Options options);

  // Request entry point, on a server thread.
  void handle(const httplib::Request& request, httplib::Response& response);

  // Handlers; called with `mutex` held. `params` may be replaced by its decoded form.
  Reply handleConfig(const httplib::Request& request, const std::string& appId,
                     const nlohmann::json& params);
  Reply handlePassport(const std::string& word, nlohmann::json& params);
  Reply handleSdk(const std::vector<std::string>& segments, const nlohmann::json& params);
  Reply handleGlobalAccount(const std::vector<std::string>& segments, const nlohmann::json& params);
  // `fields`: the form's fields as sent, which the order calls' signatures cover.
  Reply handleGlobalPay(const std::vector<std::string>& segments, const nlohmann::json& params,
                        const Crypto::FormFields& fields);
  // Data reporting (DataReportServer.cpp): upload, client configuration, report strategy.
  // `params` receives what the request carried in its query (or the immediate upload's body).
  Reply handleDataReport(const httplib::Request& request, nlohmann::json& params);
  // POST entry point: reads the body (or, under a partial-read fault, only its start), then
  // handle(); on a server thread.
  void handleWithBody(const httplib::Request& request, httplib::Response& response,
                      const httplib::ContentReader& reader);
  // The emulator's web pages (WebPages.cpp); nothing when the path names none.
  std::optional<Reply> handlePage(const std::vector<std::string>& segments,
                                  const nlohmann::json& params);

  // Payment helpers (mutex held).
  // The app of "app_id" when "sign" is the MD5 of `signedText` with the signing secret.
  const AppSettings* appSignedOver(const nlohmann::json& params,
                                   const std::string& signedText) const;
  // The app of a Global request whose MD5 signature with the signing secret is valid.
  const AppSettings* signedGlobalApp(const nlohmann::json& params) const;
  // The order check's signature covers the order's own, which the check no longer carries: the
  // one its own order fields give, or the one a Global order of the app was created with.
  const AppSettings* signedGlobalCheckApp(const nlohmann::json& params,
                                          const Crypto::FormFields& fields) const;
  // The app of a Global order's form whose "sign" covers every field sent.
  const AppSettings* signedGlobalOrderApp(const nlohmann::json& params,
                                          const Crypto::FormFields& fields) const;
  GlobalAccount* globalAccountByToken(const std::string& accessToken);
  StoreCheck checkStoreRecord(const std::string& transactionId) const;
  // The ledger entry that credited the transaction, if any.
  const nlohmann::json* creditOf(const std::string& transactionId) const;
  // Marks the order paid by the transaction of `payload` and appends the ledger entry, which is
  // what keeps the credit: a restart reads the order's paid state back from the ledger. The state
  // file is rewritten (after the ledger line, so that a crash in between never credits twice) only
  // when it does not hold the rest of the order as it is: an order the credit made (a purchase the
  // server did not expect) or changed. False, with nothing credited, when the ledger line could
  // not be written whole and synced: the endpoint then answers creditNotKept(), and the client
  // asks again.
  [[nodiscard]] bool credit(Order& order, const nlohmann::json& payload, const std::string& uid,
                            const std::string& note);
  // A server's failure of the payment endpoints of `kind`: HTTP 500 with the server's error body,
  // as for a failure the client is to retry.
  static Reply creditNotKept(ServerKind kind);
  Order& looseOrder(const std::string& appId, const std::string& flavour, nlohmann::json params);
  std::string nextTradeNo(const char* prefix);

  // Sends `body` as the reply's body at `bytesPerSecond` (above 0) from the server thread.
  void trickle(httplib::Response& response, std::string body, int bytesPerSecond);

  // The public half of the store's key; nothing without a records folder; throws when unreadable.
  static std::shared_ptr<Crypto::PublicKey> loadStoreKey(const std::string& recordsDir,
                                                         const std::string& keyPath);

  std::string baseUrl() const;
  std::string passportUrl() const { return baseUrl() + "passport"; }
  static ServerKind kindOf(const std::string& path);
  static nlohmann::json failureBody(ServerKind kind, const std::string& code,
                                    const std::string& message);

  // Passport helpers (mutex held).
  PassportAccount* findAccount(const std::string& name);
  PassportAccount& createAccount(PassportAccount account);
  std::string issueToken(const std::string& passportId);
  std::string sendCode(const std::vector<std::string>& targets);
  bool codeMatches(const std::vector<std::string>& targets, const std::string& code) const;
  std::string nextId();

  void load();
  void save();  // mutex held; no-op without a state folder
  // What savedFingerprint holds for `order` as it is now.
  static std::size_t fingerprint(const Order& order);
  void loadLedger();
  // Appends the entry's line, whole and synced; false (the file cut back as it was) when it cannot.
  // Mutex held; true without a state folder.
  [[nodiscard]] bool appendLedger(const nlohmann::json& entry);

  Options options;
  std::string secret;
  std::shared_ptr<Crypto::PrivateKey> privateKey;
  std::shared_ptr<Crypto::PublicKey> storeKey;  // nothing: no store, nothing verifies

  mutable std::mutex mutex;
  std::condition_variable stopSignal;
  bool stopping = false;
  std::map<std::string, AppSettings> apps;  // by appId
  std::vector<std::pair<std::string, Fault>> faults;
  std::vector<Rejection> rejections;
  std::vector<Seen> seen;
  bool captchaRequired = false;
  Emulator::CodeListener codeListener;                // told of every code sendCode sends
  std::map<std::string, std::string> captchaAnswers;  // captchaId -> result the captcha page got
  State state;
  std::vector<nlohmann::json> ledger;              // every credit, in order
  std::map<std::string, std::size_t> creditIndex;  // transactionId -> ledger position
  std::map<std::string, int> paymentRequests;      // transactionId -> signed requests seen
  bool ledgerEndsMidLine = false;                  // a torn last line from a crash
  std::string uploadConstant;                      // of the data-reporting upload
  ReportStore reports;

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = -1;
};

}  // namespace VeskEmulator
