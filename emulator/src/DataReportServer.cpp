// The data-reporting servers: the upload server (signed, DES-encrypted batches of messages, and
// the unsigned immediate upload), the client configuration and the report strategy. Messages are
// kept by their "msgId", so that a test can tell what arrived, what arrived twice and what never
// arrived.
#include "DavarBuildSettings.h"
#include "EmulatorImpl.h"
#include "platform/foundation/JSONText.h"

namespace VeskEmulator {

namespace {

const char* kUploadPath = "/bisdk/batchpush";
const char* kConfigPath = "/bisdk/config";
const char* kStrategyPath = "/strategy/service/config.do";

// A missing member and one that is not a string both read as empty, so callers need a single test
// for "not given".
std::string text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `rejection` does not reach the client: Emulator::Impl::handle() copies it into the list that
// tests read. A caller may still replace the status, as the unknown path does.
Reply reject(const std::string& reason) {
  Reply reply;
  reply.status = 400;
  reply.body = nlohmann::json{{"code", "-1"}, {"msg", reason}};
  reply.rejection = reason;
  return reply;
}

// The key text of an app's batches: the MD5 (lower-case hexadecimal) of its id and the constant.
std::string keyText(const std::string& appId, const std::string& uploadConstant) {
  return Crypto::md5Hex(appId + uploadConstant);
}

}  // namespace

// Asked twice for a request: before its body is read, to set the encoding header aside, and again
// in handle() to route it. The prefix also claims unknown "/bisdk/" paths, which
// handleDataReport() then answers with 404.
bool isDataReportPath(const std::string& path) {
  return path.rfind("/bisdk/", 0) == 0 || path == kStrategyPath;
}

// Builds a batch the way handleDataReport() takes it apart. The sign covers the encrypted body,
// not the plain text, and both steps use the same key text: DES takes its first 8 characters, the
// HMAC all 32.
SealedBatch sealBatch(const std::string& appId, const std::string& batchBody,
                      const std::string& uploadConstant) {
  const std::string key = keyText(
      appId, uploadConstant.empty() ? DavarData::BuildSettings::kUploadConstant : uploadConstant);
  SealedBatch sealed;
  sealed.body = Crypto::desEcbEncrypt(batchBody, key).value_or("");
  sealed.sign = Crypto::hmacSha1Hex(sealed.body, key);
  return sealed;
}

// Runs with the emulator's mutex held by handle(), so it uses `reports` without locking and must
// not call the public accessors, which lock it again. A rejected upload leaves `reports`
// unchanged, because the checks come before the first write to it.
Reply Emulator::Impl::handleDataReport(const httplib::Request& request, nlohmann::json& params) {
  const std::size_t mark = request.target.find('?');
  const auto query =
      Crypto::parseQuery(mark == std::string::npos ? "" : request.target.substr(mark + 1));
  if (!query) return reject("malformed query");
  // Replaces what handle() parsed, which for a POST came from the body, so that the recorded
  // request shows the query.
  params = *query;

  if (request.method == "GET" && request.path == kConfigPath) {
    if (text(params, "appID").empty()) return reject("no appID");
    Reply reply;
    reply.body = reports.clientConfig;
    return reply;
  }
  if (request.method == "GET" && request.path == kStrategyPath) {
    if (text(params, "appId").empty()) return reject("no appId");
    Reply reply;
    // Served as it is, so that a test can also serve an empty body or one that is not JSON.
    reply.raw = reports.strategyReply;
    return reply;
  }
  if (request.method != "POST" || request.path != kUploadPath) {
    Reply reply = reject("unknown path");
    reply.status = 404;
    return reply;
  }

  nlohmann::json batch;
  nlohmann::json record = nlohmann::json::object();
  // The absence of query parameters is what tells the immediate upload from a signed batch.
  if (params.empty()) {
    // The immediate upload: the header fields at the top, "datasource" and "content".
    batch = VeskPlatform::JSONText::parse(request.body);
    if (!batch.is_object() || !batch.contains("content")) return reject("malformed upload");
    // With no query to record, the whole body stands in as the request's parameters.
    params = batch;
    record["head"] = nullptr;
    record["crypto"] = nullptr;
    record["appId"] = text(batch, "appId");
  } else {
    const std::string appId = text(params, "appId");
    const std::string crypto = text(params, "crypto");
    const std::string sign = text(params, "sign");
    if (appId.empty()) return reject("no appId");
    std::string plain;
    if (crypto == "2") {
      const std::string key = keyText(appId, uploadConstant);
      // The sign is checked over the bytes as received, before decryption, so a wrong sign is
      // reported as such and not as a body that does not decrypt.
      if (!Crypto::constantTimeEquals(Crypto::hmacSha1Hex(request.body, key), sign))
        return reject("sign error");
      auto decrypted = Crypto::desEcbDecrypt(request.body, key);
      if (!decrypted) return reject("body does not decrypt");
      plain = std::move(*decrypted);
    } else if (crypto == "0") {
      // The client's fallback when it cannot encrypt: plain text and an empty sign.
      if (!sign.empty()) return reject("sign on a plain batch");
      plain = request.body;
    } else {
      return reject("unknown crypto");
    }
    batch = VeskPlatform::JSONText::parse(plain);
    // Exactly two members are allowed: "head" and, by the check after this branch, "content". An
    // extra member makes the batch malformed.
    if (!batch.is_object() || batch.size() != 2 || !batch.contains("head") ||
        !batch["head"].is_object())
      return reject("malformed batch");
    record["head"] = batch["head"];
    // Cannot throw, since only "0" and "2" get this far.
    record["crypto"] = std::stoi(crypto);
    record["appId"] = appId;
  }
  const auto content = batch.find("content");
  if (content == batch.end() || !content->is_array()) return reject("no content array");

  nlohmann::json ids = nlohmann::json::array();
  int duplicates = 0;
  // With the ids A, B, A, the batch lists three ids, two messages are stored, A counts two
  // deliveries and the batch one duplicate. A message without an id is stored each time and never
  // counts as a duplicate.
  for (const auto& message : *content) {
    if (!message.is_object()) continue;
    const std::string id = text(message, "msgId");
    ids.push_back(id);
    // The count is raised even for a first arrival; the value before the increment tells whether
    // the id was known.
    if (!id.empty() && reports.deliveries[id]++ > 0) {
      ++duplicates;
      continue;
    }
    // Taken before the append, so it is the position the message is about to get. An index stays
    // valid when the vector grows, where a pointer would not.
    if (!id.empty()) reports.byId[id] = reports.messages.size();
    reports.messages.push_back(message);
  }
  reports.duplicates += duplicates;
  record["msgIds"] = std::move(ids);
  record["duplicates"] = duplicates;
  reports.batches.push_back(std::move(record));

  Reply reply;
  reply.body = nlohmann::json{{"code", "0"}, {"msg", "success"}};
  return reply;
}

// Finds the first arrival of the id, as later ones are not stored. The result is a copy, because
// the lock ends with the call.
std::optional<nlohmann::json> Emulator::reportedMessage(const std::string& msgId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->reports.byId.find(msgId);
  if (it == impl_->reports.byId.end()) return std::nullopt;
  return impl_->reports.messages[it->second];
}

// In order of arrival; an empty type selects all messages.
std::vector<nlohmann::json> Emulator::reportedMessages(const std::string& msgType) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<nlohmann::json> out;
  for (const auto& message : impl_->reports.messages) {
    if (msgType.empty() || text(message, "msgType") == msgType) out.push_back(message);
  }
  return out;
}

std::size_t Emulator::reportedMessageCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->reports.messages.size();
}

// Counts duplicates too, so 2 means that the message arrived twice, and 0 that it never did.
int Emulator::reportedDeliveries(const std::string& msgId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->reports.deliveries.find(msgId);
  return it == impl_->reports.deliveries.end() ? 0 : it->second;
}

int Emulator::reportedDuplicates() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->reports.duplicates;
}

// Keeps the order of the ids asked for, and an id asked for twice is listed twice if missing.
std::vector<std::string> Emulator::reportedMissing(const std::vector<std::string>& msgIds) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> missing;
  for (const auto& id : msgIds) {
    if (!impl_->reports.byId.count(id)) missing.push_back(id);
  }
  return missing;
}

std::vector<nlohmann::json> Emulator::reportBatches() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->reports.batches;
}

// Sent byte for byte from the next strategy request on, with no check that it is JSON.
void Emulator::setReportStrategy(std::string replyBody) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->reports.strategyReply = std::move(replyBody);
}

void Emulator::setReportClientConfig(nlohmann::json reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->reports.clientConfig = std::move(reply);
}

}  // namespace VeskEmulator
