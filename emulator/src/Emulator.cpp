#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "DavarBuildSettings.h"
#include "EmulatorImpl.h"
#include "platform/foundation/JSONText.h"
#include "testing/VeskDevKeys.h"
#include <arpa/inet.h>
#include <netinet/in.h>

namespace VeskEmulator {

namespace {

const char* kStateFile = "emulator-state.json";
// The upload's "Content-Encoding" while the emulator reads its body as it is (see start()).
const char* kSetAsideEncoding = "X-Emulator-Content-Encoding";

// "/passport/v3/x" gives three segments. A trailing slash adds an empty one, and "/" alone gives
// one empty segment, so callers have to test a segment for being empty as well as for being there.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t start = 1;  // past the leading "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

std::string lower(std::string text) {
  // The parameter is unsigned because std::tolower is undefined for negative values, which a plain
  // char can have outside ASCII.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Request parameters: the query of a GET, the JSON object or form fields of a POST.
std::optional<nlohmann::json> parseParams(const httplib::Request& request) {
  if (request.method == "GET") {
    // Cut from the raw target, so that the query goes through the same decoding as a form body.
    std::size_t mark = request.target.find('?');
    return Crypto::parseQuery(mark == std::string::npos ? "" : request.target.substr(mark + 1));
  }
  // Compares only the start, in lower case, so "Application/JSON; charset=utf-8" counts as JSON
  // too. Any other type is read as form fields.
  if (lower(request.get_header_value("Content-Type")).rfind("application/json", 0) == 0) {
    auto body = VeskPlatform::JSONText::parse(request.body);
    if (body.is_discarded() || !body.is_object()) return std::nullopt;
    return body;
  }
  return Crypto::parseQuery(request.body);
}

// What the emulator saw of a request before its parameters are read: method, path, headers (the
// upload's set-aside "Content-Encoding" under its own name again).
Emulator::Seen seenRequest(const httplib::Request& request) {
  // The parameters start as an empty object, so a request whose parameters cannot be read is still
  // recorded in the same shape.
  Emulator::Seen seen{request.method, request.path, {}, nlohmann::json::object()};
  for (const auto& [name, value] : request.headers) {
    // Names are stored in lower case, so tests look them up that way. A header sent more than once
    // keeps one value, the last one visited.
    seen.headers[name == kSetAsideEncoding ? "content-encoding" : lower(name)] = value;
  }
  return seen;
}

// Must carry the same members as accountFromJSON(): one that is missing on either side is lost
// when the emulator is created anew.
nlohmann::json accountToJSON(const PassportAccount& a) {
  return {{"passportId", a.passportId},
          {"phone", a.phone},
          {"email", a.email},
          {"passwordDigest", a.passwordDigest},
          {"realName", a.realName},
          {"idCardNo", a.idCardNo},
          {"uid", a.uid},
          {"accountType", a.accountType},
          {"forceBindPhone", a.forceBindPhone},
          {"requireIdCard", a.requireIdCard}};
}

// An absent member takes the default given here, but one of the wrong type throws, which load()
// catches.
PassportAccount accountFromJSON(const nlohmann::json& j) {
  PassportAccount a;
  a.passportId = j.value("passportId", "");
  a.phone = j.value("phone", "");
  a.email = j.value("email", "");
  a.passwordDigest = j.value("passwordDigest", "");
  a.realName = j.value("realName", "");
  a.idCardNo = j.value("idCardNo", "");
  a.uid = j.value("uid", "");
  a.accountType = j.value("accountType", 0);
  a.forceBindPhone = j.value("forceBindPhone", false);
  a.requireIdCard = j.value("requireIdCard", false);
  return a;
}

}  // namespace

// The form in which `passwordDigest` of an account is kept: 24 characters of Base64 for any
// password.
std::string passwordDigest(const std::string& password) { return Crypto::base64Md5(password); }

// The phone number also serves as the passport id. Without a password the digest is not set,
// rather than being the digest of an empty text.
PassportAccount verifiedPhoneAccount(const std::string& phone, const std::string& password) {
  PassportAccount account;
  account.passportId = account.phone = phone;
  if (!password.empty()) account.passwordDigest = passwordDigest(password);
  account.realName = "测试";
  account.idCardNo = "110101199003074514";
  return account;
}

// Empty options fall back to the development keys and secret. A passport key that cannot be read
// leaves `privateKey` null, while an unreadable store key ends construction with an exception. The
// saved state is read after the settings are in place.
Emulator::Impl::Impl(Options opts) : options(std::move(opts)) {
  secret = options.signingSecret.empty() ? VeskTesting::kSigningSecret : options.signingSecret;
  std::string keyPath = options.privateKeyPath.empty() ? VeskTesting::kDevPassportPrivateKeyPath
                                                       : options.privateKeyPath;
  privateKey = Crypto::PrivateKey::load(keyPath);
  storeKey = loadStoreKey(options.storeRecordsDir, options.storeKeyPath);
  uploadConstant = DavarData::BuildSettings::kUploadConstant;
  AppSettings defaults;
  apps[defaults.appId] = defaults;
  load();
  loadLedger();
}

// Without a records directory no key is needed and null is the regular answer. With one, a key
// that cannot be read is an error at once, not at the first purchase.
std::shared_ptr<Crypto::PublicKey> Emulator::Impl::loadStoreKey(const std::string& recordsDir,
                                                                const std::string& keyPath) {
  if (recordsDir.empty()) return nullptr;
  const std::string path = keyPath.empty() ? VeskTesting::kDevStorePrivateKeyPath : keyPath;
  auto key = Crypto::PublicKey::load(path);
  if (!key) throw std::runtime_error("cannot read the store key " + path);
  return key;
}

std::string Emulator::Impl::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(port) + "/";
}

// Decides the shape of failure replies and part of the routing. The first match wins, and "/pay"
// has no closing slash, so any path that begins with it matches. What fits nowhere is `sdkReason`.
ServerKind Emulator::Impl::kindOf(const std::string& path) {
  if (path.rfind("/config/", 0) == 0) return ServerKind::config;
  if (path.rfind("/passport/", 0) == 0) return ServerKind::passport;
  if (path.rfind("/pay", 0) == 0) return ServerKind::sdkMsg;
  if (path.rfind("/uout/auth/", 0) == 0 || path.rfind("/uchannel/", 0) == 0 ||
      path.rfind("/pchannel/", 0) == 0)
    return ServerKind::globalAccount;
  return ServerKind::sdkReason;
}

// Each server names its error members in its own way: passport and global accounts send the code
// as a number, the others as text, and the explanation is called "msg" or "reason". The code "-5"
// becomes {"code": -5, "msg": ...} for passport and {"code": "-5", "reason": ...} for the
// configuration.
nlohmann::json Emulator::Impl::failureBody(ServerKind kind, const std::string& code,
                                           const std::string& message) {
  switch (kind) {
    case ServerKind::passport:
    case ServerKind::globalAccount: {
      // Stays 0 when the code does not begin with a number or does not fit an int.
      int number = 0;
      try {
        number = std::stoi(code);
      } catch (const std::exception&) {
      }
      if (kind == ServerKind::globalAccount) return {{"code", number}, {"reason", message}};
      return {{"code", number}, {"msg", message}};
    }
    case ServerKind::sdkMsg:
      return {{"code", code}, {"msg", message}};
    case ServerKind::config:
    case ServerKind::sdkReason:
      break;
  }
  return {{"code", code}, {"reason", message}};
}

void Emulator::Impl::handle(const httplib::Request& request, httplib::Response& response) {
  Seen seen = seenRequest(request);
  const ServerKind kind = kindOf(request.path);

  // Held until the reply is complete, so handlers run one at a time and need no lock of their own.
  // It is released before the response is filled in.
  std::unique_lock<std::mutex> lock(mutex);
  std::optional<Fault> fault;
  // Takes the oldest fault whose prefix fits and uses up one of its counts. The fault is copied
  // first, since erasing the entry invalidates the iterator; the loop ends right after for the
  // same reason.
  for (auto it = faults.begin(); it != faults.end(); ++it) {
    if (request.path.rfind(it->first, 0) != 0) continue;
    fault = it->second;
    if (--it->second.count <= 0) faults.erase(it);
    break;
  }

  // Done before the fault is applied, so that a request answered by a fault is recorded with its
  // parameters too.
  auto parsed = parseParams(request);
  if (parsed) seen.params = *parsed;

  Reply reply;
  bool handled = false;
  if (fault) {
    if (fault->delayMs > 0) {
      // Interruptible, so that stop() does not wait for a long scripted delay.
      stopSignal.wait_for(lock, std::chrono::milliseconds(fault->delayMs),
                          [this] { return stopping; });
    }
    // Where a fault sets several effects, the order of these tests decides: closed connection,
    // malformed body, server code, then plain status. The first two return at once and no handler
    // runs.
    if (fault->closeConnection) {
      this->seen.push_back(std::move(seen));
      // Promise a body and fail to deliver it: the connection closes mid-reply.
      response.set_content_provider(
          64, "application/json",
          [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (fault->malformedBody) {
      reply.status = fault->status ? fault->status : 200;
      this->seen.push_back(std::move(seen));
      response.status = reply.status;
      response.set_content("{\"code\":", "application/json");
      return;
    }
    // A scripted server code leaves the HTTP status as it is and replaces the handler, so the
    // request changes no account or order.
    if (!fault->serverCode.empty()) {
      reply.body = failureBody(kind, fault->serverCode, "injected failure");
      handled = true;
    } else if (fault->status) {
      reply.status = fault->status;
      reply.body = failureBody(kind, "-1", "injected status");
      handled = true;
    }
  }

  if (!handled) {
    std::vector<std::string> segments = splitPath(request.path);
    auto isGet = request.method == "GET";
    // Comes before the test of `parsed`, because an encrypted report is neither JSON nor form
    // fields and may have failed to parse.
    if (isDataReportPath(request.path)) {
      reply = handleDataReport(request, seen.params);
    } else if (!parsed) {
      reply.body =
          failureBody(kind, kind == ServerKind::config ? "-251" : "-1", "malformed request");
      reply.rejection = "malformed request";
    } else if (isGet && segments.size() == 2 && segments[0] == "config" && !segments[1].empty()) {
      reply = handleConfig(request, segments[1], seen.params);
    } else if (auto pageReply = isGet ? handlePage(segments, seen.params) : std::nullopt) {
      // handlePage() gives nothing for a path that is not one of its pages, and the chain then
      // goes on to the later branches.
      reply = std::move(*pageReply);
    } else if (isGet && segments.size() == 3 && segments[0] == "passport" && segments[1] == "v3") {
      reply = handlePassport(segments[2], seen.params);
    } else if (!isGet && !segments.empty() && segments[0] == "pchannel") {
      // Needs both views of the body: the JSON object keeps just the last value of a repeated key,
      // the field list keeps them all in the order sent. This branch has to precede the next one,
      // as kindOf() counts "/pchannel/" among the global accounts.
      reply = handleGlobalPay(segments, seen.params,
                              Crypto::parseFormFields(request.body).value_or(Crypto::FormFields{}));
    } else if (!isGet && kind == ServerKind::globalAccount) {
      reply = handleGlobalAccount(segments, seen.params);
    } else if (!isGet && kind != ServerKind::config && kind != ServerKind::passport) {
      reply = handleSdk(segments, seen.params);
    } else {
      reply.status = 404;
      reply.body = failureBody(kind, "-1", "not found");
      reply.rejection = "unknown path";
    }
  }

  // Members of the same name are overwritten and new ones added, whether the body came from a
  // handler or a scripted code. Raw replies and pages are left alone.
  if (fault && fault->replyMembers.is_object() && reply.body && reply.body->is_object()) {
    reply.body->update(fault->replyMembers);
  }
  // Recorded before the response goes out, so a client that has its reply finds the request
  // already listed.
  if (!reply.rejection.empty()) rejections.push_back({request.path, reply.rejection});
  this->seen.push_back(std::move(seen));
  lock.unlock();

  // Unlike `closeConnection`, this comes after the handler: the server's state has changed, and
  // only the reply is lost.
  if (fault && fault->closeAfterHandling) {
    response.set_content_provider(
        64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }

  response.status = reply.status;
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  // A raw text goes before a page, and a page before the JSON body. With none of them the reply
  // has a status and headers but no content.
  if (reply.raw) {
    response.set_content(*reply.raw, "application/json; charset=utf-8");
    return;
  }
  if (reply.page) {
    response.set_content(*reply.page, "text/html; charset=utf-8");
    return;
  }
  if (!reply.body) return;
  if (fault && fault->trickleBytesPerSecond > 0) {
    trickle(response, reply.body->dump(), fault->trickleBytesPerSecond);
  } else {
    response.set_content(reply.body->dump(), "application/json; charset=utf-8");
  }
}

// Stands between httplib and handle() for a POST with a body. It reads the body itself, which lets
// a fault break off in the middle of an upload.
void Emulator::Impl::handleWithBody(const httplib::Request& request, httplib::Response& response,
                                    const httplib::ContentReader& reader) {
  int partial = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = faults.begin(); it != faults.end(); ++it) {
      if (request.path.rfind(it->first, 0) != 0) continue;
      // Only the first fault that meets the request is looked at; the others wait in handle().
      if (it->second.partialReadBytes > 0) {
        partial = it->second.partialReadBytes;
        if (--it->second.count <= 0) faults.erase(it);
      }
      break;
    }
  }
  // httplib hands the request over before its body is read, so that the body can be read here.
  auto& mutableRequest = const_cast<httplib::Request&>(request);
  std::string body;
  const bool whole = reader([&](const char* data, std::size_t length) {
    body.append(data, length);
    // Answering false stops the reading. The limit is checked after each chunk: with 100 bytes
    // wanted and chunks of 64, reading stops at 128. A limit of 0 reads to the end.
    return partial == 0 || body.size() < static_cast<std::size_t>(partial);
  });
  // Covers both the scripted break and a client that gave up sending. The request is recorded
  // without parameters, and no handler runs on an incomplete body.
  if (partial > 0 || !whole) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      this->seen.push_back(seenRequest(request));
    }
    // A reply that promises a body and never delivers it: the connection closes mid-reply.
    response.status = 200;
    response.set_content_provider(
        64, "application/json", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    return;
  }
  // httplib leaves the body empty when a handler reads it itself, and handle() with its handlers
  // expects it in the request.
  mutableRequest.body = std::move(body);
  handle(request, response);
}

void Emulator::Impl::trickle(httplib::Response& response, std::string body, int bytesPerSecond) {
  // Shared, because the provider below is called after this function has returned and the response
  // holds a copy of it.
  auto text = std::make_shared<const std::string>(std::move(body));
  // At 4 bytes per second the pause is 250000 microseconds. The rate must be above zero, which
  // handle() tests before it calls.
  const auto pause = std::chrono::microseconds(1000000 / bytesPerSecond);
  // On the server thread, after the headers: one byte, then a pause. Interruptible, so that
  // stop() does not wait for the end of a slow body; a client that hung up ends it too.
  response.set_content_provider(
      text->size(), "application/json; charset=utf-8",
      [this, text, pause](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // Writes a single byte for each call; httplib calls again with the next offset until the
        // announced size is reached.
        if (!sink.write(text->data() + offset, 1)) return false;
        if (offset + 1 == text->size()) return true;
        std::unique_lock<std::mutex> lock(mutex);
        // wait_for() answers true once the emulator is stopping, and the negation then breaks off
        // the reply. A pause that simply runs out goes on to the next byte.
        return !stopSignal.wait_for(lock, pause, [this] { return stopping; });
      });
}

// Looks for the passport id first, then goes through the accounts for a phone number or email. The
// empty name is refused up front, as it would match an account that has no email. The pointer
// leads into the map, so use it only while the mutex is held.
PassportAccount* Emulator::Impl::findAccount(const std::string& name) {
  if (name.empty()) return nullptr;
  auto it = state.accounts.find(name);
  if (it != state.accounts.end()) return &it->second;
  for (auto& [id, account] : state.accounts) {
    if (account.phone == name || account.email == name) return &account;
  }
  return nullptr;
}

// Replaces an account with the same passport id. A missing uid is drawn from the shared counter:
// the first one on a fresh state is 200001. Saving is left to the caller.
PassportAccount& Emulator::Impl::createAccount(PassportAccount account) {
  if (account.uid.empty()) account.uid = std::to_string(200000 + ++state.counter);
  std::string id = account.passportId;
  return state.accounts[id] = std::move(account);
}

// Adds a token without withdrawing earlier ones of the same account. The text is "tk" and 32
// hexadecimal digits, 34 characters in all. The caller saves.
std::string Emulator::Impl::issueToken(const std::string& passportId) {
  // One generator for each thread, so workers share none.
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char text[40];
  std::snprintf(text, sizeof text, "tk%016llx%016llx", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(random()));
  state.tokens[text] = passportId;
  return text;
}

std::string Emulator::Impl::sendCode(const std::vector<std::string>& targets) {
  ++state.counter;
  // Derived from the counter and therefore repeatable: a counter of 1 gives 100000 + 7919 =
  // 107919. The remainder keeps the code between 100000 and 999999, six digits in any case.
  std::string code = std::to_string(100000 + (state.counter * 7919) % 900000);
  std::vector<std::string> told;
  for (const auto& target : targets) {
    if (target.empty()) continue;
    state.codes[target] = code;
    // The same address can appear twice among the targets, for instance as account name and as
    // phone number; the listener hears of it once.
    if (!codeListener || std::find(told.begin(), told.end(), target) != told.end()) continue;
    told.push_back(target);
    // Handlers run with the mutex held, so a listener called from one must not call back into the
    // emulator's public methods: they would wait for the same mutex.
    codeListener(code, target);
  }
  return code;
}

// One matching target is enough. An empty code or target never matches, and a matching code is not
// used up here.
bool Emulator::Impl::codeMatches(const std::vector<std::string>& targets,
                                 const std::string& code) const {
  if (code.empty()) return false;
  for (const auto& target : targets) {
    auto it = state.codes.find(target);
    if (!target.empty() && it != state.codes.end() && it->second == code) return true;
  }
  return false;
}

// Shares its counter with new uids and codes, so the numbers are unique and rising but have gaps.
// The counter is saved, so they go on from there later.
std::string Emulator::Impl::nextId() { return std::to_string(++state.counter); }

// A missing file, or one that holds no JSON object, leaves the state empty and is not an error.
void Emulator::Impl::load() {
  if (options.stateDir.empty()) return;
  std::ifstream in(options.stateDir + "/" + kStateFile);
  if (!in) return;
  std::ostringstream text;
  text << in.rdbuf();
  auto j = VeskPlatform::JSONText::parse(text.str());
  if (j.is_discarded() || !j.is_object()) return;
  // Absent members read as empty. One of the wrong type throws, and the handler below then drops
  // what was already read, so that no half-loaded state remains.
  try {
    for (const auto& a : j.value("accounts", nlohmann::json::array())) {
      PassportAccount account = accountFromJSON(a);
      state.accounts[account.passportId] = account;
    }
    state.tokens = j.value("tokens", std::map<std::string, std::string>{});
    state.codes = j.value("codes", std::map<std::string, std::string>{});
    state.verified = j.value("verified", std::set<std::string>{});
    state.captchaIds = j.value("captchaIds", std::set<std::string>{});
    for (const auto& o : j.value("orders", nlohmann::json::array())) {
      // The values are given by position, so their order has to follow the members of the order
      // type.
      state.orders.push_back({o.value("tradeNo", ""), o.value("status", ""), o.value("appId", ""),
                              o.value("params", nlohmann::json::object()),
                              o.value("flavour", "china"), o.value("appAccountToken", ""),
                              o.value("sign", "")});
    }
    for (const auto& a : j.value("globalAccounts", nlohmann::json::array())) {
      GlobalAccount account;
      account.uid = a.value("uid", std::int64_t{0});
      account.cpUid = a.value("cpUid", std::int64_t{0});
      account.relateType = a.value("relateType", std::int64_t{0});
      account.accessToken = a.value("accessToken", "");
      account.channelKeys = a.value("channelKeys", std::set<std::string>{});
      state.globalAccounts[account.uid] = account;
    }
    state.counter = j.value("counter", std::int64_t{0});
  } catch (const nlohmann::json::exception&) {
    state = State{};  // a damaged state file starts the servers empty
  }
  // Marks each order as equal to what the file holds; save() renews the mark after a successful
  // write.
  for (auto& order : state.orders) order.savedFingerprint = fingerprint(order);
}

// Call it with the mutex held, as it reads the whole state. Without a state directory it does
// nothing, and a failed write is not reported: the former file stays.
void Emulator::Impl::save() {
  if (options.stateDir.empty()) return;
  nlohmann::json j;
  j["accounts"] = nlohmann::json::array();
  for (const auto& [id, account] : state.accounts) j["accounts"].push_back(accountToJSON(account));
  j["tokens"] = state.tokens;
  j["codes"] = state.codes;
  j["verified"] = state.verified;
  j["captchaIds"] = state.captchaIds;
  j["orders"] = nlohmann::json::array();
  for (const auto& o : state.orders) {
    j["orders"].push_back({{"tradeNo", o.tradeNo},
                           {"status", o.status},
                           {"appId", o.appId},
                           {"params", o.params},
                           {"flavour", o.flavour},
                           {"appAccountToken", o.appAccountToken},
                           {"sign", o.sign}});
  }
  j["globalAccounts"] = nlohmann::json::array();
  for (const auto& [uid, a] : state.globalAccounts) {
    j["globalAccounts"].push_back({{"uid", a.uid},
                                   {"cpUid", a.cpUid},
                                   {"relateType", a.relateType},
                                   {"accessToken", a.accessToken},
                                   {"channelKeys", a.channelKeys}});
  }
  j["counter"] = state.counter;

  // The file holds tokens and password digests: owner-only, written whole or not at all.
  ::mkdir(options.stateDir.c_str(), 0700);
  const std::string path = options.stateDir + "/" + kStateFile;
  // In the same directory as the target, because a rename replaces a file in one step only within
  // a file system.
  const std::string temp = path + ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = VeskPlatform::JSONText::dump(j);
  std::size_t written = 0;
  // A single write may take fewer bytes than offered, so the rest is offered again until it is
  // through or an error occurs.
  while (written < text.size()) {
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // The content must be on the disk before the rename, or a power failure could leave the new name
  // on an incomplete file.
  bool ok = written == text.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return;
  }
  // Reached only after the rename, so after a failure the orders keep the mark of what the file
  // really holds.
  for (auto& order : state.orders) order.savedFingerprint = fingerprint(order);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Ends the connections this process accepted on 127.0.0.1:`port`: a worker waiting for a kept-alive
// connection's next request would otherwise hold stop() until its idle time is up. They are found
// among the process's descriptors as connected sockets whose own address is the server's; the
// clients' ends (also in this process, in tests and the demo) have other local ports.
void endServerConnections(int port) {
  // The connections are shut down, not closed: the descriptors still belong to the workers, whose
  // blocked reads return and who then close them.
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return;
  const int listing = ::dirfd(fds);
  while (const dirent* entry = ::readdir(fds)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Leaves out "." and "..", which are no numbers, and the descriptor that is reading this very
    // directory.
    if (end == entry->d_name || *end != '\0' || fd == listing) continue;
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int listening = 0;
    socklen_t flagLength = sizeof listening;
    // getsockname() fails on descriptors that are not sockets, so files and pipes drop out here.
    // Port and address arrive in network byte order and are converted for the comparison.
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        length != sizeof local || local.sin_family != AF_INET || ntohs(local.sin_port) != port ||
        local.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      continue;
    }
    // The listening socket has the same address and port as the connections and is told apart by
    // this flag.
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_ACCEPTCONN, &listening, &flagLength) !=
            0 ||
        listening) {
      continue;
    }
    ::shutdown(static_cast<int>(fd), SHUT_RDWR);
  }
  ::closedir(fds);
}

}  // namespace

Emulator::Emulator(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {}

Emulator::~Emulator() { stop(); }

// Returns only when the server accepts connections, and does nothing on a running one. Throws when
// the port cannot be bound, and the emulator then stays stopped.
void Emulator::start() {
  if (impl_->server) return;
  auto server = std::make_unique<httplib::Server>();
  // Connections stay open for further requests, as the publisher's servers keep them, and replies
  // leave at once (no Nagle delay). The wait for a connection's next request stays finite but
  // non-zero: with no wait at all, a request whose bytes arrive a moment after the connection is
  // accepted (under load) would be dropped unanswered. stop() ends idle connections itself.
  server->set_tcp_nodelay(true);
  server->set_keep_alive_max_count(1000);
  server->set_keep_alive_timeout(5);
  // Each open connection holds a worker while it waits for its next request: workers for every
  // connection a game and its modules keep open at once (HTTP sessions, analytics, reporting), so
  // none waits out another's idle connection.
  server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  auto route = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) {
    impl->handle(req, res);
  };
  // The reporting client labels its upload "Content-Encoding: gzip" and sends it uncompressed, as
  // the real upload server accepts: the label is set aside before httplib would try to inflate.
  server->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    // httplib passes the request as const, but the header has to change before the body is read.
    // The value is copied out first, since erasing the header destroys it. seenRequest() later
    // restores the name in the record.
    if (isDataReportPath(req.path)) {
      auto& request = const_cast<httplib::Request&>(req);
      auto it = request.headers.find("Content-Encoding");
      if (it != request.headers.end()) {
        std::string value = it->second;
        request.headers.erase(it);
        request.headers.emplace(kSetAsideEncoding, std::move(value));
      }
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server->Get(".*", route);
  server->Post(".*", [impl = impl_.get()](const httplib::Request& req, httplib::Response& res,
                                          const httplib::ContentReader& reader) {
    impl->handleWithBody(req, res, reader);
  });
  server->Post(".*", route);  // a request that carries no body at all
  server->Put(".*", route);
  server->Delete(".*", route);
  int port = impl_->options.port;
  // A port from the options goes first, then the one of an earlier start, and only then a free one
  // picked by the system.
  if (port == 0 && impl_->port > 0) port = impl_->port;  // a restart keeps the address
  if (port == 0) {
    port = server->bind_to_any_port("127.0.0.1");
  } else if (!server->bind_to_port("127.0.0.1", port)) {
    port = -1;
  }
  if (port < 0) throw std::runtime_error("cannot bind 127.0.0.1:" + std::to_string(port));
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->port = port;
    // Left over from an earlier stop(), the flag would end scripted delays and slow replies at
    // once.
    impl_->stopping = false;
  }
  // Moving the owner does not move the server, so the pointer stays good for the thread; stop()
  // joins the thread before it frees the server.
  httplib::Server* raw = server.get();
  impl_->server = std::move(server);
  impl_->thread = std::thread([raw] { raw->listen_after_bind(); });
  // stop() is lost on a server whose accept loop has not started yet.
  while (!raw->is_running()) std::this_thread::yield();
}

// The order matters: waiting handlers are woken, the server stops accepting, open connections are
// ended, and only then does join() wait for the thread. Freeing the server comes last, as the
// thread uses it. A second call does nothing.
void Emulator::stop() {
  if (!impl_->server) return;
  {
    // Set under the mutex, so that a handler between testing the flag and falling asleep cannot
    // miss the notification.
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopSignal.notify_all();
  impl_->server->stop();
  endServerConnections(impl_->port);
  impl_->thread.join();
  impl_->server.reset();
}

int Emulator::port() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->port;
}

std::string Emulator::baseUrl() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->baseUrl();
}

std::string Emulator::passportUrl() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->passportUrl();
}

// Replaces the settings of an app with the same id, including the default one set up on
// construction.
void Emulator::addApp(AppSettings app) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::string id = app.appId;
  impl_->apps[id] = std::move(app);
}

void Emulator::setStoreRecords(std::string recordsDir, std::string keyPath) {
  // Loaded before anything is changed: if the key cannot be read, the exception leaves the former
  // directory and key in use.
  auto key = Impl::loadStoreKey(recordsDir, keyPath);
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->options.storeRecordsDir = std::move(recordsDir);
  impl_->options.storeKeyPath = std::move(keyPath);
  impl_->storeKey = std::move(key);
}

void Emulator::injectFault(std::string pathPrefix, Fault fault) {
  // handle() counts down after using a fault, so one with a count of 0 would still strike once if
  // it were queued.
  if (fault.count <= 0) return;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.emplace_back(std::move(pathPrefix), fault);
}

std::vector<Emulator::Rejection> Emulator::rejections() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->rejections;
}

// Compares the start of the path, so an empty prefix gives all recorded requests, oldest first.
std::vector<Emulator::Seen> Emulator::requests(const std::string& pathPrefix) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<Seen> out;
  for (const auto& seen : impl_->seen) {
    if (seen.path.rfind(pathPrefix, 0) == 0) out.push_back(seen);
  }
  return out;
}

// The code last sent to this phone number or email; an account's other address has its own entry.
std::optional<std::string> Emulator::lastSmsCode(const std::string& account) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->state.codes.find(account);
  if (it == impl_->state.codes.end()) return std::nullopt;
  return it->second;
}

void Emulator::setCodeListener(CodeListener listener) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->codeListener = std::move(listener);
}

void Emulator::setCaptchaRequired(bool required) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->captchaRequired = required;
}

// Written to the state file at once. An account given without a uid receives one on the way.
void Emulator::addAccount(PassportAccount account) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->createAccount(std::move(account));
  impl_->save();
}

std::optional<PassportAccount> Emulator::account(const std::string& passportId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->state.accounts.find(passportId);
  if (it == impl_->state.accounts.end()) return std::nullopt;
  return it->second;
}

// Issues a new token with each call instead of looking up an existing one, and gives nothing for
// an unknown passport id.
std::optional<std::string> Emulator::tokenFor(const std::string& passportId) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (!impl_->state.accounts.count(passportId)) return std::nullopt;
  std::string token = impl_->issueToken(passportId);
  impl_->save();
  return token;
}

std::vector<nlohmann::json> Emulator::orders() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<nlohmann::json> out;
  for (const auto& o : impl_->state.orders) {
    nlohmann::json order = {
        {"tradeNo", o.tradeNo}, {"status", o.status}, {"params", o.params}, {"flavour", o.flavour}};
    // The member appears only for orders of this flavour; for others it is absent rather than
    // empty.
    if (o.flavour == "china") order["appAccountToken"] = o.appAccountToken;
    out.push_back(std::move(order));
  }
  return out;
}

}  // namespace VeskEmulator
