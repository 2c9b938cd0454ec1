#include "platform/storekit/Store.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <set>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/logging/JSONEscape.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/StoreEngine.h"
#include "platform/storekit/TaskPool.h"

namespace VeskPlatform::StoreKit {

namespace {

OSLog storeLog() { return OSLog("VeskPlatform", "StoreKit"); }

std::string keptFilePath() {
  return FileIO::joinPath(FileIO::joinPath(AppContainer::libraryDirectory(), "StoreKit"),
                          "transactions.json");
}

std::string receiptFilePath() {
  return FileIO::joinPath(FileIO::joinPath(Bundle::main()->bundlePath(), "_MASReceipt"),
                          "sandboxReceipt");
}

std::optional<std::string> textField(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The catalogue file; entries without a text "id" or with fields of other types are skipped.
std::vector<CatalogueProduct> loadCatalogue(const std::string& configuredPath) {
  std::string path = configuredPath;
  if (path.empty()) {
    auto found = Bundle::main()->pathForResource("StoreCatalogue", "json");
    if (!found) {
      storeLog().write(OSLogType::error,
                       "store catalogue missing: no StoreCatalogue.json in the main bundle and no "
                       "Store::Settings::catalogueFile; no product can be bought");
      return {};
    }
    path = *found;
  }
  auto bytes = FileIO::readFile(path);
  if (!bytes) {
    storeLog().write(OSLogType::error,
                     "store catalogue unreadable (Store::Settings::catalogueFile); no product can "
                     "be bought");
    return {};
  }
  auto document = JSONText::parse(*bytes);
  if (!document.is_object() || !document.contains("products") || !document["products"].is_array()) {
    storeLog().write(OSLogType::error, "store catalogue unreadable; no products");
    return {};
  }
  std::vector<CatalogueProduct> products;
  for (const auto& entry : document["products"]) {
    if (!entry.is_object()) continue;
    auto id = textField(entry, "id");
    if (!id || id->empty()) continue;
    CatalogueProduct product;
    product.id = *id;
    bool wellFormed = true;
    auto optionalText = [&](const char* key, std::string& into) {
      if (!entry.contains(key)) return;
      if (!entry[key].is_string()) {
        wellFormed = false;
        return;
      }
      into = entry[key].get<std::string>();
    };
    optionalText("name", product.name);
    optionalText("description", product.description);
    optionalText("price", product.price);
    optionalText("currency", product.currency);
    if (entry.contains("storefronts")) {
      if (!entry["storefronts"].is_array())
        wellFormed = false;
      else {
        for (const auto& code : entry["storefronts"]) {
          if (code.is_string())
            product.storefronts.push_back(code.get<std::string>());
          else
            wellFormed = false;
        }
      }
    }
    if (wellFormed) products.push_back(std::move(product));
  }
  return products;
}

// Why a purchase cannot be verified, after the setting or call that is missing.
constexpr const char* kUnverifiable =
    "purchases get no signed record, and no server can verify them";

std::shared_ptr<void> loadSigningKey(const std::string& path) {
  if (path.empty()) return nullptr;
  // Neither the key nor its file's name goes into the line.
  const std::string unreadable =
      std::string("store signing key (Store::Settings::signingKeyPath) unreadable: ") +
      kUnverifiable;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    storeLog().write(OSLogType::error, unreadable);
    return nullptr;
  }
  EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!key) {
    storeLog().write(OSLogType::error, unreadable);
    return nullptr;
  }
  return std::shared_ptr<void>(key, [](void* k) { EVP_PKEY_free(static_cast<EVP_PKEY*>(k)); });
}

// RSA-SHA256 with PKCS#1 v1.5 padding over `bytes`; nothing on failure.
std::optional<std::string> sign(void* key, const std::string& bytes) {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (!context) return std::nullopt;
  std::optional<std::string> signature;
  size_t length = 0;
  if (EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, static_cast<EVP_PKEY*>(key)) ==
          1 &&
      EVP_DigestSign(context, nullptr, &length,
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1) {
    std::string out(length, '\0');
    if (EVP_DigestSign(context, reinterpret_cast<unsigned char*>(out.data()), &length,
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1) {
      out.resize(length);
      signature = std::move(out);
    }
  }
  EVP_MD_CTX_free(context);
  return signature;
}

// The kept file, compact JSON with members in name order: {"lastId": N, "transactions":
// [{"appAccountToken": text or null, "applicationUsername", "external", "id", "productId",
// "purchaseDateMs", "storefront", "verificationError": kind number or null}, ...]}.
// Made entry by entry: every finish rewrites the file, and a tree of a long backlog would cost the
// finishing thread many times the text's own making.
std::string keptFileText(std::uint64_t lastId, const std::vector<StoreTransaction>& kept) {
  std::string out;
  out.reserve(64 + kept.size() * 200);
  out += "{\"lastId\":" + std::to_string(lastId) + ",\"transactions\":[";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const StoreTransaction& t = kept[i];
    if (i > 0) out += ',';
    out += "{\"appAccountToken\":";
    if (t.appAccountToken)
      JSONEscape::appendString(out, *t.appAccountToken);
    else
      out += "null";
    out += ",\"applicationUsername\":";
    JSONEscape::appendString(out, t.applicationUsername);
    out += t.external ? ",\"external\":true" : ",\"external\":false";
    out += ",\"id\":" + std::to_string(t.id);
    out += ",\"productId\":";
    JSONEscape::appendString(out, t.productId);
    out += ",\"purchaseDateMs\":" + std::to_string(t.purchaseDateMs);
    out += ",\"storefront\":";
    JSONEscape::appendString(out, t.storefront);
    out += ",\"verificationError\":";
    out += t.verificationError ? std::to_string(static_cast<long>(*t.verificationError)) : "null";
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<StoreTransaction> readKeptEntry(const nlohmann::json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto id = entry.find("id");
  auto date = entry.find("purchaseDateMs");
  auto external = entry.find("external");
  auto token = entry.find("appAccountToken");
  auto verification = entry.find("verificationError");
  auto product = textField(entry, "productId");
  auto username = textField(entry, "applicationUsername");
  auto storefront = textField(entry, "storefront");
  if (id == entry.end() || !id->is_number_unsigned() || date == entry.end() ||
      !date->is_number_integer() || external == entry.end() || !external->is_boolean() ||
      token == entry.end() || !(token->is_null() || token->is_string()) ||
      verification == entry.end() ||
      !(verification->is_null() || verification->is_number_integer()) || !product || !username ||
      !storefront) {
    return std::nullopt;
  }
  StoreTransaction t;
  t.id = id->get<std::uint64_t>();
  t.productId = *product;
  t.applicationUsername = *username;
  t.storefront = *storefront;
  t.purchaseDateMs = date->get<std::int64_t>();
  t.external = external->get<bool>();
  if (token->is_string()) t.appAccountToken = token->get<std::string>();
  if (verification->is_number_integer()) {
    long kind = verification->get<long>();
    if (kind < 0 || kind > static_cast<long>(VerificationErrorKind::other)) return std::nullopt;
    t.verificationError = static_cast<VerificationErrorKind>(kind);
  }
  return t;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers

VerificationResult toVerificationResult(const StoreTransaction& t) {
  VerificationResult result;
  result.transaction.id = t.id;
  result.transaction.productID = t.productId;
  result.transaction.appAccountToken = t.appAccountToken;
  result.transaction.purchaseDateMs = t.purchaseDateMs;
  if (t.verificationError) {
    result.verificationError =
        Error{kVerificationErrorDomain, static_cast<long>(*t.verificationError),
              "The transaction failed the device's verification."};
  }
  return result;
}

std::optional<std::string> normalisedUuid(const std::string& text) {
  if (text.size() != 36) return std::nullopt;
  std::string lower;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return std::nullopt;
    }
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return lower;
}

Error skError(SKErrorCode code) {
  const char* text = "The operation could not be completed.";
  switch (code) {
    case SKErrorCode::paymentCancelled:
      text = "The payment was cancelled.";
      break;
    case SKErrorCode::paymentNotAllowed:
      text = "Payments are not allowed.";
      break;
    case SKErrorCode::storeProductNotAvailable:
      text = "The product is not available in the current storefront.";
      break;
    default:
      break;
  }
  return Error{kSKErrorDomain, static_cast<long>(code), text};
}

Error storeKitError(long code) {
  const char* text = "The store could not complete the request.";
  if (code == static_cast<long>(StoreKitErrorCode::notAvailableInStorefront)) {
    text = "The product is not available in the current storefront.";
  } else if (code == static_cast<long>(StoreKitErrorCode::systemError)) {
    text = "The store rejected the request.";
  }
  return Error{kStoreKitErrorDomain, code, text};
}

namespace {

// The signed record of a transaction the store vouches for; nothing for one it does not vouch for
// (failed the device's verification, or no signing key) or could not sign.
std::optional<nlohmann::json> signedRecord(const StoreTransaction& t, void* key,
                                           const CatalogueProduct* product) {
  // A transaction the device cannot verify is one the store does not vouch for: no signed record
  // of it exists for a server to credit.
  if (!key || t.verificationError) return std::nullopt;
  std::string accountToken = t.appAccountToken.value_or("");
  if (!t.appAccountToken) accountToken = normalisedUuid(t.applicationUsername).value_or("");
  nlohmann::json payload = {{"transactionId", std::to_string(t.id)},
                            {"productId", t.productId},
                            {"bundleId", Bundle::main()->bundleIdentifier().value_or("")},
                            {"appAccountToken", accountToken},
                            {"storefront", t.storefront},
                            {"purchaseDateMs", t.purchaseDateMs},
                            {"price", product ? product->price : ""},
                            {"currency", product ? product->currency : ""}};
  const std::string payloadText = JSONText::dump(payload);
  auto signature = sign(key, payloadText);
  if (!signature) {
    storeLog().write(OSLogType::error, "could not sign a store record");
    return std::nullopt;
  }
  return nlohmann::json{{"payload", payloadText}, {"signature", Base64::encode(*signature)}};
}

// Writes `record` as the transaction's record file in `folder` (none: records are not written).
void writeRecord(const std::string& folder, const StoreTransaction& t,
                 const nlohmann::json& record) {
  if (folder.empty()) return;
  FileIO::makeDirectories(folder, 0700);
  if (!FileIO::writeFileAtomically(FileIO::joinPath(folder, std::to_string(t.id) + ".json"),
                                   JSONText::dump(record), 0600)) {
    storeLog().write(OSLogType::error, "could not write a store record");
  }
}

// Adds signed records to the app's receipt, which lists the signed records of its purchases.
void addToReceipt(const std::vector<nlohmann::json>& records) {
  const std::string receiptPath = receiptFilePath();
  nlohmann::json receipt = nlohmann::json::array();
  if (auto existing = FileIO::readFile(receiptPath)) {
    auto parsed = JSONText::parse(*existing);
    if (parsed.is_array()) receipt = std::move(parsed);
  }
  for (const auto& record : records) receipt.push_back(record);
  FileIO::makeDirectories(receiptPath.substr(0, receiptPath.find_last_of('/')), 0700);
  if (!FileIO::writeFileAtomically(receiptPath, JSONText::dump(receipt), 0600)) {
    storeLog().write(OSLogType::error, "could not write the app receipt");
  }
}

// The store's work count (StoreScripting::transactionsVisited). A plain atomic: it lives as long
// as the process and is never destroyed, so threads may count while the process ends.
std::atomic<std::uint64_t>& visitedCount() {
  static auto* const count = new std::atomic<std::uint64_t>(0);
  return *count;
}

}  // namespace

void countVisited(std::size_t transactions) {
  visitedCount().fetch_add(transactions, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------------------
// Idle tracking and stream threads

void IdleTracker::add(long n) {
  std::lock_guard<std::mutex> lock(mutex);
  busy += n;
  if (busy == 0) cv.notify_all();
}

bool IdleTracker::waitIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(mutex);
  return cv.wait_until(lock, deadline, [&] { return busy == 0; });
}

StreamWorker::StreamWorker(std::shared_ptr<IdleTracker> idle) : idle_(std::move(idle)) {}

namespace {

// Lets go of the handle of a thread that runs in another process (this one is a forked copy of
// it): there is nothing here to join or detach, and a handle destroyed while it names a thread
// would end the process. The handle moves into storage that is never destroyed.
void forgetThreadOfAnotherProcess(std::thread& thread) {
  alignas(std::thread) static unsigned char forgotten[sizeof(std::thread)];
  new (forgotten) std::thread(std::move(thread));
}

}  // namespace

StreamWorker::~StreamWorker() {
  // Runs on the worker's own thread when its handler dropped the last owner while stopping.
  if (!thread_.joinable()) return;
  if (startedElsewhere())
    forgetThreadOfAnotherProcess(thread_);
  else if (thread_.get_id() == std::this_thread::get_id())
    thread_.detach();
  else
    thread_.join();
}

bool StreamWorker::startedElsewhere() const {
  const pid_t owner = owner_.load();
  return owner != 0 && owner != ::getpid();
}

void StreamWorker::start() {
  std::lock_guard<std::mutex> lock(joinMutex_);
  owner_ = ::getpid();
  thread_ = std::thread([self = shared_from_this()] { self->run(); });
}

void StreamWorker::push(std::function<void()> element) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    elements_.push_back(std::move(element));
    idle_->add(1);
  }
  cv_.notify_one();
}

bool StreamWorker::stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void StreamWorker::stop(bool drain) {
  // A forked copy: the thread and whoever held these locks at the fork are the other process's.
  if (startedElsewhere()) return;
  long dropped = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    draining_ = drain;
    if (!drain) {
      dropped = static_cast<long>(elements_.size());
      elements_.clear();
    }
  }
  if (dropped) idle_->add(-dropped);
  cv_.notify_all();
  std::lock_guard<std::mutex> lock(joinMutex_);
  if (!thread_.joinable()) return;
  // A handler that ends its own stream: the thread returns after the handler and lets go.
  if (thread_.get_id() == std::this_thread::get_id()) return;
  thread_.join();
}

void StreamWorker::run() {
  for (;;) {
    std::function<void()> element;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      cv_.wait(lock, [&] { return stopped_ || !elements_.empty(); });
      if (elements_.empty() || (stopped_ && !draining_)) return;
      element = std::move(elements_.front());
      elements_.pop_front();
    }
    try {
      element();
    } catch (...) {
      storeLog().write(OSLogType::error, "a store stream handler threw; element skipped");
    }
    element = nullptr;
    idle_->add(-1);
  }
}

// ---------------------------------------------------------------------------------------------
// Store::Impl

void Store::Impl::ensureConfiguredLocked() {
  if (configured) return;
  storeLog().write(OSLogType::error,
                   std::string("store used before Store::shared().configure(settings): it opens "
                               "with the default settings, without a signing key or records "
                               "folder, so ") +
                       kUnverifiable);
  loadLocked(Settings{}, false);
}

void Store::Impl::loadLocked(Settings newSettings, bool byGame) {
  // What the last finishes changed is on disk before the file is read again.
  keepPendingNowLocked();
  configured = true;
  settings = std::move(newSettings);
  if (byGame && settings.signingKeyPath.empty()) {
    storeLog().write(
        OSLogType::error,
        std::string("store configured without Store::Settings::signingKeyPath: ") + kUnverifiable);
  } else if (byGame && settings.recordsDirectory.empty()) {
    storeLog().write(OSLogType::error,
                     std::string("store configured without Store::Settings::recordsDirectory: ") +
                         kUnverifiable);
  }
  catalogue = loadCatalogue(settings.catalogueFile);
  storefront =
      settings.storefront.empty() ? std::nullopt : std::optional<std::string>(settings.storefront);
  canMakePayments = settings.canMakePayments;
  scripts.clear();
  failingLookups = 0;
  unfinished.clear();
  charged.clear();
  pendingUpdates.clear();
  deferred.clear();
  queue.clear();
  viewIds.clear();
  viewById.clear();
  lastId = 0;
  signingKey = loadSigningKey(settings.signingKeyPath);

  const std::string path = keptFilePath();
  sweepTemporaryCopiesLocked();
  auto bytes = FileIO::readFile(path);
  if (!bytes) return;
  auto document = JSONText::parse(*bytes);
  bool readable = document.is_object() && document.contains("lastId") &&
                  document["lastId"].is_number_unsigned() && document.contains("transactions") &&
                  document["transactions"].is_array();
  std::vector<StoreTransaction> kept;
  if (readable) {
    for (const auto& entry : document["transactions"]) {
      auto t = readKeptEntry(entry);
      if (!t) {
        readable = false;
        break;
      }
      kept.push_back(std::move(*t));
    }
  }
  if (!readable) {
    auto aside = FileIO::setAside(path);
    storeLog().write(OSLogType::error, aside
                                           ? "damaged store transactions set aside; starting empty"
                                           : "damaged store transactions; starting empty");
    return;
  }
  lastId = document["lastId"].get<std::uint64_t>();
  for (auto& t : kept) {
    pendingUpdates.push_back(t.id);
    unfinished.push_back(std::move(t));
  }
  // A game killed between keeping a transaction and its charge leaves the charge half made: the
  // store completes it now, so every kept transaction it vouches for can be verified.
  completeChargesLocked();
}

const CatalogueProduct* Store::Impl::productLocked(const std::string& id) const {
  for (const auto& product : catalogue) {
    if (product.id == id) return &product;
  }
  return nullptr;
}

bool Store::Impl::soldHereLocked(const CatalogueProduct& product) const {
  if (product.storefronts.empty()) return true;
  if (!storefront) return false;
  return std::find(product.storefronts.begin(), product.storefronts.end(), *storefront) !=
         product.storefronts.end();
}

std::optional<PurchaseScript> Store::Impl::nextScriptLocked() {
  if (scripts.empty()) return std::nullopt;
  PurchaseScript script = scripts.front();
  scripts.pop_front();
  return script;
}

bool Store::Impl::takeLookupFailureLocked(Error& error) {
  if (failingLookups <= 0) return false;
  --failingLookups;
  error = lookupError;
  return true;
}

bool Store::Impl::persistLocked() {
  ++keptVersion;
  keptPath = keptFilePath();
  return writeKept(keptStateLocked());
}

Store::Impl::KeptState Store::Impl::keptStateLocked() const {
  return KeptState{keptVersion, keptPath, lastId, unfinished.snapshotForKeptFile()};
}

bool Store::Impl::writeKept(const KeptState& state) {
  std::lock_guard<std::mutex> lock(fileMutex);
  if (state.version <= writtenVersion) return true;  // the file shows this change or a later one
  const std::string folder = state.path.substr(0, state.path.find_last_of('/'));
  if (!FileIO::makeDirectories(folder, 0700, true) ||
      !FileIO::writeFileAtomically(state.path, keptFileText(state.lastId, state.transactions),
                                   0600)) {
    storeLog().write(OSLogType::error, "could not keep the store's unfinished transactions");
    return false;
  }
  writtenVersion = state.version;
  return true;
}

void Store::Impl::keepLaterLocked() {
  ++keptVersion;
  keptPath = keptFilePath();
  // A forked copy has no store thread: it writes its own changes where it makes them.
  if (forked()) {
    writeKept(keptStateLocked());
    return;
  }
  if (keepQueued) return;
  keepQueued = true;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit(&Store::Impl::keepPendingAtExit); });
  chargeLaterLocked([this] { keepNow(); });
}

void Store::Impl::keepNow() {
  KeptState state;
  {
    std::unique_lock<std::mutex> lock(mutex);
    if (!keepQueued) return;  // written meanwhile by configure or shutdown
    keepQueued = false;
    ++keepWriting;
    state = keptStateLocked();
    waitWhileKeptWritesHeld(lock);
  }
  writeKept(state);
  std::lock_guard<std::mutex> lock(mutex);
  --keepWriting;
}

void Store::Impl::waitWhileKeptWritesHeld(std::unique_lock<std::mutex>& lock) {
  if (!holdKeptWrites) return;
  ++heldKeptWrites;
  keptWriteHold.wait(lock, [this] { return !holdKeptWrites; });
  --heldKeptWrites;
}

void Store::Impl::keepPendingNowLocked() {
  // A write under way may not have reached the file yet: the state it shows is this one.
  if (!keepQueued && keepWriting == 0) return;
  keepQueued = false;
  writeKept(keptStateLocked());
}

void Store::Impl::keepPendingAtExit() {
  auto& impl = StoreAccess::impl();
  // Before any lock: a forked copy inherits this handler but not the store's thread, and the
  // writes that thread had queued are the other process's.
  if (impl.chargerPid.load() != ::getpid()) return;
  KeptState state;
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    if (!impl.keepQueued && impl.keepWriting == 0) return;
    impl.keepQueued = false;
    state = impl.keptStateLocked();
  }
  impl.writeKept(state);
}

// ---------------------------------------------------------------------------------------------
// The fork

void Store::Impl::forkPrepare() {
  auto& impl = StoreAccess::impl();
  impl.mutex.lock();
  impl.fileMutex.lock();
  SKPaymentTransaction::Access::stateMutex().lock();
}

void Store::Impl::forkParent() {
  auto& impl = StoreAccess::impl();
  SKPaymentTransaction::Access::stateMutex().unlock();
  impl.fileMutex.unlock();
  impl.mutex.unlock();
}

void Store::Impl::forkChild() {
  // The copy's only thread, with the locks of forkPrepare held. The store's thread, the stream
  // threads and the waits on them are the other process's: what they use is kept, never
  // destroyed (a condition still waited on there cannot be destroyed here), and this process
  // goes on without them.
  auto& impl = StoreAccess::impl();
  impl.inherited.push_back(std::move(impl.charger));
  for (auto& [worker, handler] : impl.updateHandlers) {
    impl.inherited.push_back(std::move(worker));
    impl.inherited.push_back(std::move(handler));
  }
  for (auto& [worker, handler] : impl.storefrontHandlers) {
    impl.inherited.push_back(std::move(worker));
    impl.inherited.push_back(std::move(handler));
  }
  impl.updateHandlers.clear();
  impl.storefrontHandlers.clear();
  impl.inherited.push_back(std::move(impl.idle));
  impl.idle = std::make_shared<IdleTracker>();
  // Writes the other process's thread had queued or begun are its own to finish.
  impl.keepQueued = false;
  impl.keepWriting = 0;
  impl.holdKeptWrites = false;
  impl.heldKeptWrites = 0;
  new (&impl.keptWriteHold) std::condition_variable();  // the old one is never destroyed
  SKPaymentTransaction::Access::stateMutex().unlock();
  impl.fileMutex.unlock();
  impl.mutex.unlock();
}

bool Store::Impl::refusesPaymentLocked() const {
  if (!forked()) return false;
  storeLog().write(OSLogType::error,
                   "payment refused: this process is a forked copy of the one that opened the "
                   "store; it has no store thread, and shares that process's kept transactions");
  return true;
}

Error Store::Impl::forkedPaymentError(const char* domain) {
  return Error{domain, 0, "The store takes no payment in a forked copy of the app's process."};
}

void Store::Impl::sweepTemporaryCopiesLocked() const {
  FileIO::removeStaleTemporaryCopies(keptFilePath());
  FileIO::removeStaleTemporaryCopies(receiptFilePath());
  if (settings.recordsDirectory.empty()) return;
  // A record's copy is "." + "<id>.json" + a temporary suffix: swept as a copy of that record.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(settings.recordsDirectory, ec)) {
    const std::string name = entry.path().filename().string();
    const auto end = name.find(".json.");
    if (name.size() < 2 || name[0] != '.' || end == std::string::npos) continue;
    FileIO::removeStaleTemporaryCopies(
        FileIO::joinPath(settings.recordsDirectory, name.substr(1, end + 4)));
  }
}

std::optional<StoreTransaction> Store::Impl::chargeLocked(
    const std::string& productId, const std::string& username,
    const std::optional<std::string>& token, std::optional<VerificationErrorKind> verificationError,
    bool external) {
  if (refusesPaymentLocked()) return std::nullopt;
  const auto wall = Clock::current()->wallNow();
  const std::int64_t nowMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  // Wall-clock milliseconds times 1000 keep ids of different app roots apart; the persisted last
  // id keeps them increasing on one app root even when the clock stands still or goes back.
  std::uint64_t candidate = nowMs > 0 ? static_cast<std::uint64_t>(nowMs) * 1000 : 1;
  lastId = std::max(candidate, lastId + 1);

  StoreTransaction t;
  t.id = lastId;
  t.productId = productId;
  t.applicationUsername = username;
  t.appAccountToken = token;
  t.storefront = storefront.value_or("");
  t.purchaseDateMs = nowMs;
  t.external = external;
  t.verificationError = verificationError;

  // The device keeps the transaction before the charge becomes known to the store's servers (the
  // signed record): a process killed in between leaves a kept transaction whose charge the store
  // completes when it opens next, never a charge that the device forgot. One it cannot keep is
  // not charged.
  unfinished.push_back(t);
  if (!persistLocked()) {
    unfinished.pop_back();
    storeLog().write(OSLogType::error, "payment failed: the transaction could not be kept");
    return std::nullopt;
  }
  charged.push_back(t);

  if (auto record = signedRecord(t, signingKey.get(), productLocked(t.productId))) {
    writeRecord(settings.recordsDirectory, t, *record);
    addToReceipt({*record});
  }
  return t;
}

void Store::Impl::completeChargesLocked() {
  if (!signingKey) return;
  // The transactions the receipt already lists.
  std::set<std::string> listed;
  if (auto existing = FileIO::readFile(receiptFilePath())) {
    auto receipt = JSONText::parse(*existing);
    if (receipt.is_array()) {
      for (const auto& record : receipt) {
        auto payload = record.is_object() ? textField(record, "payload") : std::nullopt;
        auto fields = payload ? JSONText::parse(*payload) : nlohmann::json();
        if (auto id = fields.is_object() ? textField(fields, "transactionId") : std::nullopt)
          listed.insert(*id);
      }
    }
  }
  const bool keepsRecords = !settings.recordsDirectory.empty();
  std::vector<nlohmann::json> unlisted;
  for (const auto& t : unfinished) {
    if (t.verificationError) continue;
    const std::string id = std::to_string(t.id);
    std::optional<nlohmann::json> record;
    if (keepsRecords) {
      if (auto bytes =
              FileIO::readFile(FileIO::joinPath(settings.recordsDirectory, id + ".json"))) {
        auto kept = JSONText::parse(*bytes);
        if (kept.is_object() && textField(kept, "payload") && textField(kept, "signature"))
          record = std::move(kept);
      }
    }
    const bool inReceipt = listed.count(id) > 0;
    if (inReceipt && (record || !keepsRecords)) continue;
    if (!record) {
      record = signedRecord(t, signingKey.get(), productLocked(t.productId));
      if (!record) continue;
      writeRecord(settings.recordsDirectory, t, *record);
    }
    if (!inReceipt) unlisted.push_back(std::move(*record));
  }
  if (!unlisted.empty()) addToReceipt(unlisted);
}

bool Store::Impl::finishLocked(std::uint64_t id) {
  pendingUpdates.eraseAll(id);
  if (!unfinished.eraseFirst(id)) return false;
  keepLaterLocked();
  return true;
}

void Store::Impl::setStorefrontLocked(const std::string& countryCode, bool always) {
  auto changed = countryCode.empty() ? std::nullopt : std::optional<std::string>(countryCode);
  if (changed == storefront && !always) return;
  storefront = changed;
  MainQueue::shared().async([] {
    auto& impl = StoreAccess::impl();
    for (const auto& observer : impl.liveObservers()) {
      observer->paymentQueueDidChangeStorefront(SKPaymentQueue::defaultQueue());
    }
  });
  if (!storefront) return;
  storefrontHandlers.erase(std::remove_if(storefrontHandlers.begin(), storefrontHandlers.end(),
                                          [](const auto& entry) { return entry.first->stopped(); }),
                           storefrontHandlers.end());
  Storefront value{*storefront, *storefront};
  for (const auto& [worker, handler] : storefrontHandlers) {
    worker->push([handler = handler, value] { (*handler)(value); });
  }
}

void Store::Impl::publishUpdateLocked(const StoreTransaction& transaction) {
  updateHandlers.erase(std::remove_if(updateHandlers.begin(), updateHandlers.end(),
                                      [](const auto& entry) { return entry.first->stopped(); }),
                       updateHandlers.end());
  if (updateHandlers.empty()) {
    pendingUpdates.push_back(transaction.id);
    return;
  }
  VerificationResult result = toVerificationResult(transaction);
  for (const auto& [worker, handler] : updateHandlers) {
    worker->push([handler = handler, result] { (*handler)(result); });
  }
}

std::shared_ptr<SKPaymentTransaction> Store::Impl::viewForLocked(const StoreTransaction& t) {
  const auto known = viewById.find(t.id);
  if (known != viewById.end()) return known->second;
  auto view =
      std::make_shared<SKPaymentTransaction>(SKPayment{t.productId, t.applicationUsername, 1});
  queue.push_back(view);
  linkViewLocked(view, t.id);
  return view;
}

void Store::Impl::linkViewLocked(const std::shared_ptr<SKPaymentTransaction>& view,
                                 std::uint64_t id) {
  viewIds[view.get()] = id;
  viewById[id] = view;
}

void Store::Impl::unlinkViewLocked(const SKPaymentTransaction* view) {
  const auto it = viewIds.find(view);
  if (it == viewIds.end()) return;
  const auto byId = viewById.find(it->second);
  if (byId != viewById.end() && byId->second.get() == view) viewById.erase(byId);
  viewIds.erase(it);
}

void Store::Impl::chargeLaterLocked(std::function<void()> charge) {
  if (forked()) {
    // No store thread here: the charge runs from the main queue, where chargeLocked refuses it.
    MainQueue::shared().async(std::move(charge));
    return;
  }
  if (!charger || charger->stopped()) {
    charger = std::make_shared<StreamWorker>(idle);
    chargerPid = ::getpid();
    charger->start();
  }
  charger->push(std::move(charge));
}

std::vector<std::shared_ptr<SKPaymentTransactionObserver>> Store::Impl::liveObservers() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<std::shared_ptr<SKPaymentTransactionObserver>> live;
  for (const auto& weak : observers) {
    if (auto observer = weak.lock()) live.push_back(std::move(observer));
  }
  return live;
}

void Store::Impl::post(std::vector<ViewUpdate> updates,
                       std::shared_ptr<SKPaymentTransactionObserver> only) {
  MainQueue::shared().async([updates = std::move(updates), only = std::move(only)] {
    StoreAccess::impl().deliverNow(updates, only);
  });
}

namespace {

// One main-queue task of a sliced hand-over: makes the views of the backlog from `next` on and
// delivers them until kMaxSlice went out or the task ran for kSliceBudget, then posts itself
// again for the rest.
void deliverSlices(std::shared_ptr<const std::vector<StoreTransaction>> backlog, std::size_t next,
                   std::shared_ptr<SKPaymentTransactionObserver> only) {
  auto& impl = StoreAccess::impl();
  const auto clock = Clock::current();
  const auto start = clock->now();
  const std::size_t end = std::min(backlog->size(), next + StoreAccess::Engine::kMaxSlice);
  // Small steps within the slice, so that the time budget is looked at between them.
  constexpr std::size_t kStep = 4;
  while (next < end) {
    const std::size_t stepEnd = std::min(end, next + kStep);
    std::vector<ViewUpdate> updates;
    {
      std::lock_guard<std::mutex> lock(impl.mutex);
      for (; next < stepEnd; ++next) {
        const StoreTransaction& t = (*backlog)[next];
        updates.push_back(ViewUpdate{impl.viewForLocked(t), SKPaymentTransactionState::purchased,
                                     std::to_string(t.id), std::nullopt});
      }
    }
    impl.deliverNow(updates, only);
    if (clock->now() - start >= StoreAccess::Engine::kSliceBudget) break;
  }
  if (next >= backlog->size()) return;
  MainQueue::shared().async([backlog = std::move(backlog), next, only = std::move(only)] {
    deliverSlices(backlog, next, only);
  });
}

}  // namespace

void Store::Impl::postInSlices(std::vector<StoreTransaction> backlog,
                               std::shared_ptr<SKPaymentTransactionObserver> only) {
  auto shared = std::make_shared<const std::vector<StoreTransaction>>(std::move(backlog));
  MainQueue::shared().async([shared, only = std::move(only)] { deliverSlices(shared, 0, only); });
}

void Store::Impl::deliverNow(const std::vector<ViewUpdate>& updates,
                             const std::shared_ptr<SKPaymentTransactionObserver>& only) {
  std::vector<std::shared_ptr<SKPaymentTransaction>> views;
  for (const auto& update : updates) {
    SKPaymentTransaction::Access::apply(update);
    views.push_back(update.view);
  }
  auto targets =
      only ? std::vector<std::shared_ptr<SKPaymentTransactionObserver>>{only} : liveObservers();
  for (const auto& observer : targets) {
    observer->paymentQueueUpdatedTransactions(SKPaymentQueue::defaultQueue(), views);
  }
}

// ---------------------------------------------------------------------------------------------
// Store

Store::Store() : impl_(std::make_unique<Impl>()) {}

Store& Store::shared() {
  // Never destroyed: stream threads may still reach it.
  static Store* store = [] {
    auto* made = new Store();
    ::pthread_atfork(&Impl::forkPrepare, &Impl::forkParent, &Impl::forkChild);
    return made;
  }();
  return *store;
}

void Store::configure(Settings settings) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->loadLocked(std::move(settings), true);
}

void Store::shutdown() {
  // Payments already queued are charged and kept first (their deliveries still reach the main
  // queue): a payment the store accepted is never dropped half-way.
  std::shared_ptr<StreamWorker> charger;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    charger = std::move(impl_->charger);
    impl_->holdKeptWrites = false;
  }
  impl_->keptWriteHold.notify_all();
  if (charger) charger->stop(true);
  std::vector<std::shared_ptr<StreamWorker>> workers;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    for (auto& entry : impl_->updateHandlers) workers.push_back(entry.first);
    for (auto& entry : impl_->storefrontHandlers) workers.push_back(entry.first);
    impl_->updateHandlers.clear();
    impl_->storefrontHandlers.clear();
    impl_->observers.clear();
    impl_->delegate.reset();
  }
  for (auto& worker : workers) worker->stop();
  TaskPool::shutdown();
}

bool Store::waitUntilIdle(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Stream handlers may start pool tasks and pool tasks may feed streams: idle is both at once.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    if (!TaskPool::waitUntilIdle(left)) return false;
    if (!impl_->idle->waitIdle(deadline)) return false;
    if (TaskPool::waitUntilIdle(std::chrono::milliseconds(0)) &&
        impl_->idle->waitIdle(std::chrono::steady_clock::now())) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
  }
}

StoreScripting::StoreScripting(Store& store) : store_(&store) {}

void StoreScripting::scriptNextPurchase(PurchaseScript script) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.scripts.push_back(std::move(script));
}

void StoreScripting::failNextLookups(int count, Error error) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.failingLookups = std::max(0, count);
  impl.lookupError = std::move(error);
}

namespace {

// The oldest purchase waiting for approval, taken off the list (`mutex` held).
std::optional<DeferredPurchase> takeOldestDeferredLocked(StoreAccess::Engine& impl) {
  impl.ensureConfiguredLocked();
  if (impl.deferred.empty()) return std::nullopt;
  DeferredPurchase waiting = std::move(impl.deferred.front());
  impl.deferred.pop_front();
  return waiting;
}

}  // namespace

void StoreScripting::approveDeferred() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  auto taken = takeOldestDeferredLocked(impl);
  if (!taken) return;
  DeferredPurchase& waiting = *taken;
  const auto t = impl.chargeLocked(waiting.productId, waiting.applicationUsername,
                                   waiting.appAccountToken, std::nullopt, false);
  if (!t) {
    // Not kept, so not charged: the observer interface hears of a failed payment; the
    // asynchronous interface has no one waiting for this purchase.
    if (waiting.view) {
      impl.post({ViewUpdate{waiting.view, SKPaymentTransactionState::failed, std::nullopt,
                            skError(SKErrorCode::unknown)}});
    }
    return;
  }
  if (waiting.view) {
    impl.linkViewLocked(waiting.view, t->id);
    impl.post({ViewUpdate{waiting.view, SKPaymentTransactionState::purchased, std::to_string(t->id),
                          std::nullopt}});
  } else {
    impl.publishUpdateLocked(*t);
  }
}

void StoreScripting::declineDeferred() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  const auto waiting = takeOldestDeferredLocked(impl);
  if (waiting && waiting->view) {
    impl.post({ViewUpdate{waiting->view, SKPaymentTransactionState::failed, std::nullopt,
                          skError(SKErrorCode::paymentCancelled)}});
  }
}

void StoreScripting::setStorefront(const std::string& countryCode) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.setStorefrontLocked(countryCode, false);
}

void StoreScripting::setCanMakePayments(bool allowed) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  impl.canMakePayments = allowed;
}

StoreTransaction StoreScripting::injectExternalTransaction(const std::string& productId,
                                                           bool verified) {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.ensureConfiguredLocked();
  std::optional<VerificationErrorKind> error;
  if (!verified) error = VerificationErrorKind::invalidSignature;
  const auto t = impl.chargeLocked(productId, "", std::nullopt, error, true);
  if (!t) return StoreTransaction{};  // not kept: nothing charged, nothing delivered
  auto view = impl.viewForLocked(*t);
  impl.post({ViewUpdate{view, SKPaymentTransactionState::purchased, std::to_string(t->id),
                        std::nullopt}});
  impl.publishUpdateLocked(*t);
  return *t;
}

void StoreScripting::holdKeptFileWrites() {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  impl.holdKeptWrites = true;
}

void StoreScripting::releaseKeptFileWrites() {
  auto& impl = StoreAccess::impl(*store_);
  {
    std::lock_guard<std::mutex> lock(impl.mutex);
    impl.holdKeptWrites = false;
  }
  impl.keptWriteHold.notify_all();
}

std::uint64_t StoreScripting::transactionsVisited() {
  return visitedCount().load(std::memory_order_relaxed);
}

int StoreScripting::heldKeptFileWrites() const {
  auto& impl = StoreAccess::impl(*store_);
  std::lock_guard<std::mutex> lock(impl.mutex);
  return impl.heldKeptWrites;
}

std::vector<CatalogueProduct> Store::catalogue() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->catalogue;
}

std::optional<std::string> Store::storefront() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->storefront;
}

bool Store::canMakePayments() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->canMakePayments;
}

std::vector<StoreTransaction> Store::unfinishedTransactions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->unfinished.copy();
}

std::vector<StoreTransaction> Store::chargedTransactions() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->ensureConfiguredLocked();
  return impl_->charged;
}

std::string Store::receiptPath() { return receiptFilePath(); }

std::string Store::keptTransactionsPath() { return keptFilePath(); }

}  // namespace VeskPlatform::StoreKit
