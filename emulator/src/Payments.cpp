// What both flavours' payment endpoints share: asking the store about a transaction (its signed
// record in the store's records folder), crediting an order exactly once per transaction, and the
// ledger of credits with its append-only file in the state folder. All on the server threads with
// the emulator's mutex held.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "EmulatorImpl.h"
#include "platform/foundation/JSONText.h"

namespace VeskEmulator {

namespace {

const char* kLedgerFile = "ledger.jsonl";
// A record is a few hundred bytes; anything far larger is not one.
constexpr std::streamoff kMaxRecordBytes = 64 * 1024;

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool isText(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string();
}

// Syncs a folder's entries to storage.
bool syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  return synced;
}

}  // namespace

bool validTransactionId(const std::string& id) {
  if (id.empty() || id.size() > 20) return false;
  for (char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool knownProduct(const nlohmann::json& payload) {
  return !payload["productId"].get<std::string>().empty() &&
         !payload["price"].get<std::string>().empty() &&
         !payload["currency"].get<std::string>().empty();
}

StoreCheck Emulator::Impl::checkStoreRecord(const std::string& transactionId) const {
  // The id becomes a file name: only digits, so it can never leave the records folder.
  if (!validTransactionId(transactionId)) return {std::nullopt, "not a transaction id"};
  if (!storeKey || options.storeRecordsDir.empty())
    return {std::nullopt, "no store to ask: the emulator runs without --store-records"};
  std::ifstream in(options.storeRecordsDir + "/" + transactionId + ".json", std::ios::binary);
  if (!in) return {std::nullopt, "unknown transaction"};
  std::string text(static_cast<std::size_t>(kMaxRecordBytes) + 1, '\0');
  in.read(text.data(), kMaxRecordBytes + 1);
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > static_cast<std::size_t>(kMaxRecordBytes))
    return {std::nullopt, "unreadable record"};
  const auto record = VeskPlatform::JSONText::parse(text);
  if (!record.is_object() || !isText(record, "payload") || !isText(record, "signature"))
    return {std::nullopt, "unreadable record"};
  const std::string payloadText = record["payload"].get<std::string>();
  const auto signature = Crypto::base64Decode(record["signature"].get<std::string>());
  if (!signature || !storeKey->verifySha256(payloadText, *signature))
    return {std::nullopt, "record signature invalid"};
  auto payload = VeskPlatform::JSONText::parse(payloadText);
  if (!payload.is_object()) return {std::nullopt, "unreadable record"};
  for (const char* key : {"transactionId", "productId", "appAccountToken", "price", "currency"}) {
    if (!isText(payload, key)) return {std::nullopt, "unreadable record"};
  }
  if (payload["transactionId"] != transactionId)
    return {std::nullopt, "record of another transaction"};
  return {std::move(payload), ""};
}

const nlohmann::json* Emulator::Impl::creditOf(const std::string& transactionId) const {
  auto it = creditIndex.find(transactionId);
  return it == creditIndex.end() ? nullptr : &ledger[it->second];
}

bool Emulator::Impl::credit(Order& order, const nlohmann::json& payload, const std::string& uid,
                            const std::string& note) {
  const std::string transactionId = payload["transactionId"];
  nlohmann::json entry = {{"flavour", order.flavour},
                          {"tradeNo", order.tradeNo},
                          {"transactionId", transactionId},
                          {"productId", payload["productId"]},
                          {"uid", uid},
                          {"price", payload["price"]},
                          {"currency", payload["currency"]},
                          {"creditedAtMs", nowMs()}};
  if (!note.empty()) entry["note"] = note;
  if (!appendLedger(entry)) return false;
  creditIndex[transactionId] = ledger.size();
  ledger.push_back(std::move(entry));
  const bool stateFileHoldsTheOrder = order.savedFingerprint == fingerprint(order);
  order.status = "paid";
  order.params["transactionId"] = transactionId;
  if (!stateFileHoldsTheOrder) save();
  return true;
}

Reply Emulator::Impl::creditNotKept(ServerKind kind) {
  Reply reply;
  reply.status = 500;
  reply.body = failureBody(kind, "-1", "the credit could not be recorded");
  return reply;
}

std::size_t Emulator::Impl::fingerprint(const Order& order) {
  // A credit compares an order that is not paid yet: its "params" hold no transaction then, as in
  // the state file.
  std::size_t hash = std::hash<nlohmann::json>{}(order.params);
  for (const std::string* field :
       {&order.tradeNo, &order.appId, &order.flavour, &order.appAccountToken, &order.sign}) {
    hash = hash * 1000003u ^ std::hash<std::string>{}(*field);
  }
  return hash;
}

Order& Emulator::Impl::looseOrder(const std::string& appId, const std::string& flavour,
                                  nlohmann::json params) {
  Order order;
  order.tradeNo = nextTradeNo(flavour == "global" ? "G" : "T");
  order.status = "created";
  order.appId = appId;
  order.params = std::move(params);
  order.flavour = flavour;
  state.orders.push_back(std::move(order));
  return state.orders.back();
}

std::string Emulator::Impl::nextTradeNo(const char* prefix) {
  return prefix + std::to_string(1000000 + std::stoll(nextId()));
}

void Emulator::Impl::loadLedger() {
  if (options.stateDir.empty()) return;
  std::ifstream in(options.stateDir + "/" + kLedgerFile, std::ios::binary);
  if (!in) return;
  std::ostringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  ledgerEndsMidLine = !text.empty() && text.back() != '\n';
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // A line torn by a crash (or damaged otherwise) credited nothing: its state was never saved.
    auto entry = VeskPlatform::JSONText::parse(line);
    if (!entry.is_object() || !isText(entry, "transactionId")) continue;
    const std::string transactionId = entry["transactionId"];
    if (creditIndex.count(transactionId)) continue;
    creditIndex[transactionId] = ledger.size();
    ledger.push_back(std::move(entry));
  }
  // The orders the ledger credited are paid: the state file is not written again for a credit
  // (nor, after a crash between the two, for one that had to write it).
  std::map<std::string, Order*> byTradeNo;
  for (auto& order : state.orders) byTradeNo.emplace(order.tradeNo, &order);
  for (const auto& entry : ledger) {
    if (!isText(entry, "tradeNo")) continue;
    const auto found = byTradeNo.find(entry["tradeNo"].get<std::string>());
    if (found == byTradeNo.end() || found->second->status == "paid") continue;
    found->second->status = "paid";
    found->second->params["transactionId"] = entry["transactionId"];
  }
}

bool Emulator::Impl::appendLedger(const nlohmann::json& entry) {
  if (options.stateDir.empty()) return true;
  ::mkdir(options.stateDir.c_str(), 0700);
  const std::string path = options.stateDir + "/" + kLedgerFile;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat before {};
  if (::fstat(fd, &before) != 0) {
    ::close(fd);
    return false;
  }
  const std::string line =
      (ledgerEndsMidLine ? "\n" : "") + VeskPlatform::JSONText::dump(entry) + "\n";
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  // A new file's name is kept by its folder: synced too, or a power cut may lose the file whole.
  const bool kept = written == line.size() && ::fsync(fd) == 0 &&
                    (before.st_size > 0 || syncFolder(options.stateDir));
  if (kept) {
    ledgerEndsMidLine = false;
  } else {
    // The line goes again, whole or in part, so that a restart cannot read a credit that was
    // refused. Should that fail too, the next line starts on a line of its own.
    if (::ftruncate(fd, before.st_size) == 0) {
      ::fsync(fd);
    } else {
      ledgerEndsMidLine = true;
    }
  }
  ::close(fd);
  return kept;
}

// ---------------------------------------------------------------------------------------------

std::vector<nlohmann::json> Emulator::ledger() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->ledger;
}

int Emulator::paymentRequests(const std::string& transactionId) const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = impl_->paymentRequests.find(transactionId);
  return it == impl_->paymentRequests.end() ? 0 : it->second;
}

}  // namespace VeskEmulator
