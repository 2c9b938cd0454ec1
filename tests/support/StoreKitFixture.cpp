/*
 * Gives store tests a simulated store in a throwaway app, an observer that records its callbacks,
 * and a check of its signed records. SetUp puts the catalogue into the bundle before it configures
 * the process-wide store. Payments then run on the store's own thread and report through the main
 * queue, so a test drains that queue before it reads what an observer saw.
 */
#include "support/StoreKitFixture.h"

#include <cstdio>
#include <filesystem>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "platform/foundation/MainQueue.h"
#include "platform/storekit/AsyncStore.h"
#include "platform/storekit/StoreScripting.h"
#include "platform/storekit/TaskPool.h"
#include "support/ReferenceCrypto.h"
#include "testing/VeskDevKeys.h"

using namespace VeskPlatform;
using namespace VeskPlatform::StoreKit;

namespace VeskTesting {

// Takes the first match and reads its verification unchecked, so it needs a storefront that sells
// the product and no script that ends the purchase without a transaction.
std::uint64_t StoreKitTest::buy() {
  return Product::products({"gems.small"})
      .at(0)
      .purchase(PurchaseOptions{})
      .verification->transaction.id;
}

void StoreKitTest::finish(std::uint64_t id) {
  Transaction transaction;
  transaction.id = id;
  transaction.finish();
}

void StoreKitTest::SetUp() {
  nlohmann::json catalogue = {{"products",
                               {{{"id", "gems.small"},
                                 {"name", "Small gems"},
                                 {"description", "A handful"},
                                 {"price", "6.00"},
                                 {"currency", "CNY"}},
                                {{"id", "gems.large"},
                                 {"name", "Large gems"},
                                 {"description", "A chest"},
                                 {"price", "30.00"},
                                 {"currency", "CNY"},
                                 {"storefronts", {"CHN"}}},
                                {{"id", "coins.us"},
                                 {"name", "Coins"},
                                 {"description", "A bag"},
                                 {"price", "0.99"},
                                 {"currency", "USD"},
                                 {"storefronts", {"USA"}}}}}};
  app.writeBundleFile("StoreCatalogue.json", catalogue.dump());
  Store::shared().configure(settings());
}

void StoreKitTest::TearDown() {
  // With the store shut down first, the drain also runs what it posted on its way out. The app
  // folder still exists here, as the app member is destroyed only after TearDown.
  Store::shared().shutdown();
  drainMainQueue();
}

// SetUp and restart both configure from here, so a restarted store gets the records directory that
// the earlier one used.
Store::Settings StoreKitTest::settings() const {
  Store::Settings s;
  s.signingKeyPath = kDevStorePrivateKeyPath;
  s.recordsDirectory = recordsDirectory();
  return s;
}

std::string StoreKitTest::recordsDirectory() const { return app.folder() + "/records"; }

// The first drain lets purchases under way reach their observers; the second runs what was posted
// during the shutdown, so that no old callback waits when the store is configured again.
void StoreKitTest::restart() {
  drainMainQueue();
  Store::shared().shutdown();
  drainMainQueue();
  Store::shared().configure(settings());
}

// A callback run by the drain can give the store new work, such as finishing a transaction, so
// settling and draining alternate until a pass runs nothing: after one posted update drain returns
// 1, the store settles again, and a 0 ends the loop.
void StoreKitTest::drainMainQueue() {
  // Payments are charged on the store's own thread, which then posts to the main queue.
  do {
    if (!storeSettles()) {
      ADD_FAILURE() << "the store's threads did not settle within 60 s";
      return;
    }
  } while (MainQueue::shared().drain() > 0);
}

void RecordingObserver::paymentQueueUpdatedTransactions(
    SKPaymentQueue& queue, const std::vector<std::shared_ptr<SKPaymentTransaction>>& transactions) {
  if (!MainQueue::shared().isMainThread()) offMainThread = true;
  for (const auto& t : transactions) {
    auto error = t->error();
    // The state is copied as delivered, before the finish below, while the kept pointer may show
    // later changes. Without an error the code is nullopt rather than 0, and the domain is empty.
    seen.push_back(Seen{
        t->payment().productIdentifier, t->transactionState(), t->transactionIdentifier(),
        error ? std::optional<long>(error->code) : std::nullopt, error ? error->domain : "", t});
    auto state = t->transactionState();
    if (finishes && (state == SKPaymentTransactionState::purchased ||
                     state == SKPaymentTransactionState::failed)) {
      queue.finishTransaction(t);
    }
  }
}

void RecordingObserver::paymentQueueDidChangeStorefront(SKPaymentQueue& queue) {
  if (!MainQueue::shared().isMainThread()) offMainThread = true;
  auto storefront = queue.storefront();
  storefrontChanges.push_back(storefront ? storefront->countryCode : "");
}

PurchaseScript script(PurchaseScript::Kind kind, long errorCode, std::string newStorefront,
                      VerificationErrorKind verificationError) {
  PurchaseScript s;
  s.kind = kind;
  s.errorCode = errorCode;
  s.newStorefront = std::move(newStorefront);
  s.verificationError = verificationError;
  return s;
}

std::optional<std::string> verifiedStorePayload(const std::string& recordText) {
  auto record = nlohmann::json::parse(recordText, nullptr, false);
  if (!record.is_object() || !record.contains("payload") || !record["payload"].is_string() ||
      !record.contains("signature") || !record["signature"].is_string()) {
    return std::nullopt;
  }
  const std::string payload = record["payload"];
  auto signature = Reference::base64Decode(record["signature"].get<std::string>());
  if (!signature) return std::nullopt;
  FILE* file = std::fopen(kDevStorePrivateKeyPath, "rb");
  if (!file) return std::nullopt;
  EVP_PKEY* privateKey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
  std::fclose(file);
  if (!privateKey) return std::nullopt;
  // Only the public half takes part in the check, as on the server.
  unsigned char* der = nullptr;
  int length = i2d_PUBKEY(privateKey, &der);
  EVP_PKEY_free(privateKey);
  // d2i_PUBKEY moves the pointer it is given past what it read, so it gets a copy and der keeps
  // the start of the buffer for OPENSSL_free.
  const unsigned char* cursor = der;
  EVP_PKEY* publicKey = length > 0 ? d2i_PUBKEY(nullptr, &cursor, length) : nullptr;
  OPENSSL_free(der);
  if (!publicKey) return std::nullopt;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // The signature covers the payload string byte for byte, so it is checked unparsed. Only 1 means
  // success: a mismatch gives 0, and other errors can be negative.
  bool valid =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, publicKey) == 1 &&
      EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature->data()),
                       signature->size(), reinterpret_cast<const unsigned char*>(payload.data()),
                       payload.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(publicKey);
  if (!valid) return std::nullopt;
  return payload;
}

}  // namespace VeskTesting
