/*
 * Runs store lookups, purchases and finishes as pool tasks and turns each outcome into a delegate
 * call. A purchase goes from requestProduct through the lookup to purchase, then to succeed,
 * failed or report, all in one task. A verified charge is only reported and stays unfinished until
 * finishTransaction is called with its identifier. Charges the store delivers on its own come in
 * through observeTransactionUpdate on a stream thread instead. Both routes describe a transaction
 * with contextOf, so the delegate tells them apart by the origin.
 */
#include "ThirdParty/Apple/IAP/StoreKit2.h"

#include <cctype>
#include <charconv>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "VeskAPI/VeskLogger.h"
#include "platform/storekit/PaymentQueue.h"
#include "platform/storekit/TaskPool.h"

namespace VeskAPI {

namespace SK = VeskPlatform::StoreKit;

namespace {

// Empty text when there is no storefront, so a report still goes out without a country.
std::string currentCountryCode() {
  const auto storefront = SK::Storefront::current();
  return storefront ? storefront->countryCode : std::string();
}

// The name a verification failure is logged with.
const char* verificationKindName(const StoreError& error) {
  // Codes are numbered per domain, so the code is read as a verification kind only after the
  // domain matches. Otherwise an unrelated error with the same number would be logged under a
  // wrong name.
  if (error.domain != SK::kVerificationErrorDomain) return "default";
  switch (static_cast<SK::VerificationErrorKind>(error.code)) {
    case SK::VerificationErrorKind::revokedCertificate:
      return "revokedCertificate";
    case SK::VerificationErrorKind::invalidCertificateChain:
      return "invalidCertificateChain";
    case SK::VerificationErrorKind::invalidDeviceVerification:
      return "invalidDeviceVerification";
    case SK::VerificationErrorKind::invalidEncoding:
      return "invalidEncoding";
    case SK::VerificationErrorKind::invalidSignature:
      return "invalidSignature";
    case SK::VerificationErrorKind::missingRequiredProperties:
      return "missingRequiredProperties";
    default:
      return "default";
  }
}

// The error of a failed store call; anything else that escapes it becomes an unknown store error.
StoreError errorOf(const std::exception_ptr& failure) {
  // Rethrowing is the only way to learn the type behind an exception_ptr. The store's own
  // exception keeps its domain and code, which the two handlers below it replace with the unknown
  // store error. Call this only with a non-null pointer, as from inside a catch block.
  try {
    std::rethrow_exception(failure);
  } catch (const SK::StoreKitException& exception) {
    return exception.error;
  } catch (const std::exception& exception) {
    return StoreError{SK::kStoreKitErrorDomain, static_cast<long>(SK::StoreKitErrorCode::unknown),
                      exception.what()};
  } catch (...) {
    return StoreError{SK::kStoreKitErrorDomain, static_cast<long>(SK::StoreKitErrorCode::unknown),
                      "unknown error"};
  }
}

// The identifier is written in decimal, the form finishTransactionTask parses back, so the
// delegate can return it unchanged. A purchase made without a tag gives an empty accountToken.
StoreReportContext contextOf(const SK::Transaction& transaction,
                             StoreReportContext::Origin origin) {
  StoreReportContext context;
  context.origin = origin;
  context.transactionId = std::to_string(transaction.id);
  context.productId = transaction.productID;
  context.accountToken = transaction.appAccountToken.value_or(std::string());
  return context;
}

// Looks one product up; when the store call fails, nothing, with its error in `failure`.
std::optional<std::vector<SK::Product>> lookUp(const std::string& productId,
                                               std::optional<StoreError>& failure) {
  // Two results must stay apart: an empty list means the store answered and knows no such product,
  // while nullopt means the call failed and `failure` is set. Callers dereference `failure` on the
  // strength of that.
  try {
    return SK::Product::products({productId});
  } catch (...) {
    failure = errorOf(std::current_exception());
    return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<StoreKit2> StoreKit2::make(StoreKitDelegate* delegate) {
  std::shared_ptr<StoreKit2> driver(new StoreKit2(delegate));
  // Started only once the object is complete and owned by a shared_ptr. From the constructor, an
  // update could arrive before a derived class is built, and its handler override would not be
  // reached.
  driver->startObservers();
  return driver;
}

StoreKit2::StoreKit2(StoreKitDelegate* delegate)
    : delegate_(delegate), logger_(VeskLogger::payment()) {}

StoreKit2::~StoreKit2() {
  // The stream handlers use this object: end them (joining their threads) before it goes.
  if (transactionUpdates_) transactionUpdates_->cancel();
  if (storefrontUpdates_) storefrontUpdates_->cancel();
}

void StoreKit2::startObservers() {
  // The handlers use `this` without owning it: the destructor ends both streams first.
  transactionUpdates_ = SK::observeTransactionUpdates(
      [this](const SK::VerificationResult& update) { observeTransactionUpdate(update); });
  storefrontUpdates_ = SK::observeStorefrontUpdates(
      [this](const SK::Storefront& storefront) { observeStoreFrontUpdate(storefront); });
}

std::optional<std::string> StoreKit2::canonicalUuid(const std::string& text) {
  // The length is checked first, so the four hyphen positions below always exist. A text in braces
  // or without hyphens fails here.
  if (text.size() != 36) return std::nullopt;
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // non-ASCII bytes.
    const auto c = static_cast<unsigned char>(text[i]);
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
    } else if (std::isxdigit(c) == 0) {
      return std::nullopt;
    }
    lower.push_back(static_cast<char>(std::tolower(c)));
  }
  return lower;
}

void StoreKit2::queryProductCurrency(const std::string& productId) {
  // The task holds its own reference through `self`, so the driver outlives the call even if its
  // owner lets go meanwhile. This needs an existing shared_ptr owner, which make provides.
  VeskPlatform::TaskPool::detached([self = shared_from_this(), productId] {
    info(self->logger_, "start query product currency...");
    StoreReportContext context;
    context.productId = productId;
    std::optional<StoreError> failure;
    const auto products = lookUp(productId, failure);
    if (!products) {
      error(self->logger_, "query product failed (step2)",
            {{"error-description", failure->localizedDescription}});
      self->report(IAPFailureStatus::productRequestFailed, failure, context);
      return;
    }
    if (products->empty()) {
      warning(self->logger_, "query product currency failed (step1)");
      self->report(IAPFailureStatus::productNotFound, std::nullopt, context);
      return;
    }
    const auto storefront = SK::SKPaymentQueue::defaultQueue().storefront();
    const std::string countryCode = storefront ? storefront->countryCode : std::string();
    info(self->logger_, "query product currency successful");
    if (self->delegate_ != nullptr) {
      self->delegate_->queryProductCurrencyResult(products->front().currencyCode, countryCode);
    }
  });
}

void StoreKit2::requestProduct(const std::string& productId, const std::string& accountToken) {
  VeskPlatform::TaskPool::detached([self = shared_from_this(), productId, accountToken] {
    info(self->logger_, "start request product...");
    StoreReportContext context;
    context.productId = productId;
    // Normalised as purchase does it, so a lookup failure carries the same tag as a later outcome
    // of this order. A text that is not a UUID becomes empty here as well.
    context.accountToken = canonicalUuid(accountToken).value_or(std::string());
    std::optional<StoreError> failure;
    const auto products = lookUp(productId, failure);
    if (!products) {
      error(self->logger_, "request product failed (step2)",
            {{"error-description", failure->localizedDescription}});
      self->report(IAPFailureStatus::productRequestFailed, failure, context);
      return;
    }
    if (products->empty()) {
      info(self->logger_, "request product failed (step1)");
      self->report(IAPFailureStatus::productNotFound, std::nullopt, context);
      return;
    }
    info(self->logger_, "request product successful");
    // Runs in this same task, whose `self` keeps the driver alive while purchase and its
    // storefront callback use `this`.
    self->purchase(products->front(), accountToken);
  });
}

// Buys the product and reports from the calling task, which is occupied until the store call
// returns. It must therefore be entered from a pool task, not from the main queue.
void StoreKit2::purchase(const SK::Product& product, const std::string& accountToken) {
  info(logger_, "start purchase...");
  SK::PurchaseOptions options;
  // Only a UUID can tag the purchase; any other text (the Global flow's "") buys without a tag.
  options.appAccountToken = canonicalUuid(accountToken);
  options.onStorefrontChange = [this](const SK::Storefront& storefront) {
    return shouldContinue(storefront);
  };
  // Used for outcomes that bring no transaction, so its transactionId stays empty. succeed and
  // failed build theirs from the transaction instead.
  StoreReportContext context;
  context.productId = product.id;
  context.accountToken = options.appAccountToken.value_or(std::string());

  SK::PurchaseResult result;
  try {
    result = product.purchase(options);
  } catch (...) {
    const StoreError failure = errorOf(std::current_exception());
    error(logger_, "purchase failed", {{"error-description", failure.localizedDescription}});
    report(IAPFailureStatus::paymentFailed, failure, context);
    return;
  }
  switch (result.kind) {
    case SK::PurchaseResult::Kind::success:
      if (!result.verification) return;
      if (result.verification->verified()) {
        succeed(result.verification->transaction);
      } else {
        // A result that is not verified carries its verificationError, which is why it is
        // dereferenced without a check.
        failed(result.verification->transaction, *result.verification->verificationError);
      }
      return;
    case SK::PurchaseResult::Kind::userCancelled:
      info(logger_, "userCancelled");
      report(IAPFailureStatus::cancelled, std::nullopt, context);
      return;
    case SK::PurchaseResult::Kind::pending:
      // Waiting for approval: the purchase call ends here (a pay service must not wait for an
      // outcome that a decline never brings) and is reported as cancelled by the player for
      // now; an approval arrives later through the transaction updates, as a charge of its own.
      info(logger_, "pending");
      report(IAPFailureStatus::cancelled, std::nullopt, context);
      return;
  }
}

bool StoreKit2::shouldContinue(const SK::Storefront& storefront) const {
  // Kept optional so that the log can tell a missing delegate ("nil") from a real answer. Without
  // a delegate the purchase goes on.
  const std::optional<bool> answer =
      delegate_ != nullptr
          ? std::optional<bool>(delegate_->shouldContinuePayment(storefront.countryCode))
          : std::nullopt;
  const bool goOn = answer.value_or(true);
  warning(logger_, "AppID改变，拦截支付",
          {{"disable-china-region-payment", answer ? nlohmann::json(*answer) : "nil"},
           {"should-continue-payment", goOn},
           {"country-code", storefront.countryCode}});
  return goOn;
}

// Does not finish the transaction: the charge has yet to be verified by the server, and finishing
// it now would stop the store from delivering it again if that step is lost.
void StoreKit2::succeed(const SK::Transaction& transaction) {
  info(logger_, "purchase successful");
  const std::string countryCode = currentCountryCode();
  if (delegate_ != nullptr) {
    delegate_->paySuccessResult(std::to_string(transaction.id), countryCode,
                                contextOf(transaction, StoreReportContext::Origin::purchase));
  }
}

void StoreKit2::failed(const SK::Transaction& transaction, const StoreError& verificationError) {
  warning(logger_, "purchase failed, transaction is unverified",
          {{"error-description", verificationError.localizedDescription}});
  warning(logger_, verificationKindName(verificationError));
  // Finished at once, before the report, because no server verification will follow for it. An
  // unverified update is treated differently and stays open.
  transaction.finish();
  report(IAPFailureStatus::transactionUnverified, verificationError,
         contextOf(transaction, StoreReportContext::Origin::purchase));
}

void StoreKit2::finishTransaction(const std::string& transactionId) {
  info(logger_, "start finishTransaction: " + transactionId);
  VeskPlatform::TaskPool::detached(
      [self = shared_from_this(), transactionId] { self->finishTransactionTask(transactionId); });
}

void StoreKit2::finishTransactionTask(const std::string& transactionId) {
  std::uint64_t wanted = 0;
  const char* const end = transactionId.data() + transactionId.size();
  // The whole text must be one unsigned 64-bit number: "42" gives 42, while "42x" stops before the
  // end, "-1" is no match and a value too large sets an error. In each of these cases nothing is
  // finished, and a partly read number never finishes another transaction.
  const auto parsed = std::from_chars(transactionId.data(), end, wanted);
  if (transactionId.empty() || parsed.ec != std::errc() || parsed.ptr != end) return;
  // Looked up by id, not by a walk over every unfinished transaction.
  for (const auto& entry : SK::Transaction::unfinished(wanted)) {
    entry.transaction.finish();
    info(logger_, std::to_string(entry.transaction.id) +
                      (entry.verified() ? " is finished (verified)" : " is finished (unverified)"));
  }
}

// Verified updates are passed on at every delivery, so the delegate must cope with the same
// transaction arriving twice. Only unverified ones are filtered.
void StoreKit2::observeTransactionUpdate(const SK::VerificationResult& update) {
  const StoreReportContext context =
      contextOf(update.transaction, StoreReportContext::Origin::update);
  if (update.verified()) {
    warning(logger_, "observeTransactionUpdates verified");
    if (delegate_ != nullptr) {
      delegate_->paySuccessResult(context.transactionId, currentCountryCode(), context);
    }
    return;
  }
  warning(logger_, "observeTransactionUpdates unverified");
  // Left unfinished; reported once, however often the store delivers it again.
  if (firstUnverifiedReport(update.transaction.id)) {
    report(IAPFailureStatus::paymentFailed, update.verificationError, context);
  }
}

void StoreKit2::observeStoreFrontUpdate(const SK::Storefront& storefront) {
  warning(logger_, "切换地区", {{"country-code", storefront.countryCode}});
  if (delegate_ != nullptr) delegate_->didchangeRegion(storefront.countryCode);
}

// The set belongs to the process and not to a driver, so a second driver does not repeat a report.
// Looking up and recording happen in one insert under the lock, so of two threads with the same
// identifier only one gets true.
bool StoreKit2::firstUnverifiedReport(std::uint64_t transactionId) {
  // Both live for the process: stream threads may report until the store is shut down.
  static auto* const mutex = new std::mutex();
  static auto* const reported = new std::set<std::uint64_t>();
  std::lock_guard<std::mutex> lock(*mutex);
  return reported->insert(transactionId).second;
}

// Every failure leaves through here, which keeps the null check for the delegate in one place. It
// runs on the caller's thread, a pool task or a stream.
void StoreKit2::report(IAPFailureStatus status, const std::optional<StoreError>& error,
                       const StoreReportContext& context) const {
  if (delegate_ != nullptr) delegate_->payFailedStatus(status, error, context);
}

}  // namespace VeskAPI
