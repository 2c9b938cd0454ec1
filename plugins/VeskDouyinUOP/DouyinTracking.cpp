/*
 * Reports logins, registrations and payments to the union platform as the core's events arrive.
 * Account events map straight to tracker calls, while payments depend on a switch stored per
 * order: order creation writes it, and the later success or failure looks it up by order id. Both
 * payment stages build their values from the product record through one helper, which rejects the
 * whole report when a number is unusable. The switch table is the only state shared between
 * handlers, and it has its own lock.
 */
#include "DouyinTracking.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "UOPTrackerOC.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/kits/KitAmount.h"

namespace VeskDouyinUOP {

using namespace VeskAPI;

namespace {

const VeskPlatform::Logger& logger() { return VeskLogger::tracking(); }

// The tracking switch of each order created in this process, by order id. Written by the order
// handler and read by the pay-result handlers, possibly on different threads. Only the latest
// kOrderLimit orders are remembered; a result for an order created before them goes unreported.
class OrderSwitches {
 public:
  // Bounds the memory used by orders over a long session: adding a 257th distinct order drops the
  // first.
  static constexpr std::size_t kOrderLimit = 256;

  // Setting a known order again replaces its switch but keeps its place in the queue, so it does
  // not live longer for being updated.
  void set(const std::string& orderId, bool track) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto [it, added] = switches_.insert_or_assign(orderId, track);
    (void)it;
    // Queueing a known id a second time would break the rule that order_ holds each key of
    // switches_ exactly once, and an early eviction could then remove a live entry.
    if (!added) return;
    order_.push_back(orderId);
    if (order_.size() > kOrderLimit) {
      // Erased from the map before the pop, because front() is the key and is gone afterwards.
      switches_.erase(order_.front());
      order_.pop_front();
    }
  }
  // An order this process did not create is not tracked.
  bool tracked(const std::string& orderId) const {
    // Reading leaves the entry in place, so a failed result followed by a successful one for the
    // same order are both reported.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = switches_.find(orderId);
    return it != switches_.end() && it->second;
  }

 private:
  // Guards both containers, which must change together; mutable so that the const lookup can lock
  // it.
  mutable std::mutex mutex_;
  std::unordered_map<std::string, bool> switches_;
  // Order ids by first insertion, oldest at the front.
  std::deque<std::string> order_;
};

// Creation is thread-safe as a function-local static. The object is never deleted, so a pay
// handler on another thread can still use its lock while the process exits.
OrderSwitches& orderSwitches() {
  static auto* const instance = new OrderSwitches();  // lives for the process
  return *instance;
}

// The values of a pay report taken from an order record; absent texts are empty, an absent
// quantity is 1 and absent amounts are 0.
struct PayValues {
  // Taken from the product's roleId; only the pay result sends it.
  std::string merchantId;
  std::string contentType;
  std::string productId;
  std::string productName;
  std::uint64_t contentNumber = 1;
  std::string currency;
  std::uint64_t totalAmount = 0;
  // Signed, unlike the total; only the pay result sends it.
  std::int64_t paidAmount = 0;
};

// Nothing when the quantity is negative or an amount is not one the kits take (amounts go in
// hundredths, rounded to the nearest: 0.53 gives 53, where a cut would give 52).
std::optional<PayValues> payValues(const std::shared_ptr<Product>& product) {
  PayValues values;
  // No product is not an error: the defaults come back, which differs from the empty optional that
  // means the values are unusable.
  if (!product) return values;
  values.merchantId = product->roleId.value_or("");
  values.contentType = product->productUnit.value_or("");
  values.productId = product->productId.value_or("");
  values.productName = product->productName.value_or("");
  if (product->productQuantity) {
    // Checked before the cast, since -1 would become the largest unsigned 64-bit value. Zero
    // passes and is sent as 0.
    if (*product->productQuantity < 0) return std::nullopt;
    values.contentNumber = static_cast<std::uint64_t>(*product->productQuantity);
  }
  values.currency = product->currencyName.value_or("");
  if (product->totalAmount) {
    // An absent total stays 0, but one that is present and cannot be converted voids the whole
    // record, so a wrong price is never replaced by 0.
    const auto total = VeskPlatform::KitAmount::hundredths(*product->totalAmount);
    if (!total) return std::nullopt;
    values.totalAmount = static_cast<std::uint64_t>(*total);
  }
  if (product->paidAmount) {
    const auto paid = VeskPlatform::KitAmount::hundredths(*product->paidAmount);
    if (!paid) return std::nullopt;
    values.paidAmount = *paid;
  }
  return values;
}

// `report` names the stage, payStart or payResult, so the two warnings can be told apart in the
// log.
void logUnreportable(const char* report, const std::string& orderId) {
  warning(logger(), std::string("Don't track douyinUOP ") + report + ": invalid quantity or amount",
          {{"order-id", orderId}});
}

}  // namespace

void DouyinTracking::registerEventHandlers() {
  static std::once_flag registered;
  // The flag matters because DouyinUOPManager calls this after every successful start; a second
  // subscription would report each event twice.
  std::call_once(registered, [] {
    auto& events = EventDispatcher::shared();
    events.registerHandler<LoginStartEvent>(&DouyinTracking::loginStart);
    events.registerHandler<LoginFailedEvent>(&DouyinTracking::loginFailed);
    events.registerHandler<LoginSuccessfulEvent>(&DouyinTracking::loginSuccess);
    events.registerHandler<LogoutEvent>(&DouyinTracking::logout);
    events.registerHandler<RegistFailedEvent>(&DouyinTracking::registFailed);
    events.registerHandler<RegistSuccessfulEvent>(&DouyinTracking::registSuccess);
    events.registerHandler<CreateOrderSuccessfulEvent>(&DouyinTracking::createOrderSuccess);
    events.registerHandler<IAPSuccessfulEvent>(&DouyinTracking::iapSuccess);
    events.registerHandler<IAPFailedEvent>(&DouyinTracking::iapFailed);
  });
}

void DouyinTracking::loginStart(const std::shared_ptr<LoginStartEvent>& e) {
  // An absent account type is sent as an empty method, here and in the other account handlers.
  UOPTrackerOC::trackLoginRequestWithMethod(e->accountType.value_or(""));
}

void DouyinTracking::loginFailed(const std::shared_ptr<LoginFailedEvent>& e) {
  const std::string method = e->accountType.value_or("");
  UOPTrackerOC::trackLoginResultWithMethod(method, e->user->cpUid(), false);
}

void DouyinTracking::loginSuccess(const std::shared_ptr<LoginSuccessfulEvent>& e) {
  const std::string method = e->accountType.value_or("");
  UOPTrackerOC::trackLoginResultWithMethod(method, e->user->cpUid(), true);
}

void DouyinTracking::logout(const std::shared_ptr<LogoutEvent>& /*e*/) {
  UOPTrackerOC::userLogout();
}

void DouyinTracking::registFailed(const std::shared_ptr<RegistFailedEvent>& e) {
  const std::string method = e->accountType.value_or("");
  UOPTrackerOC::trackRegisterWithMethod(method, e->user->cpUid(), false);
}

// Sends two reports for one event, the registration first and then the login, with the same method
// and user.
void DouyinTracking::registSuccess(const std::shared_ptr<RegistSuccessfulEvent>& e) {
  const std::string method = e->accountType.value_or("");
  const std::string userId = e->user->cpUid();
  UOPTrackerOC::trackRegisterWithMethod(method, userId, true);
  // A new account is also logged in.
  UOPTrackerOC::trackLoginResultWithMethod(method, userId, true);
}

void DouyinTracking::createOrderSuccess(const std::shared_ptr<CreateOrderSuccessfulEvent>& e) {
  // Stored before any early return, so the pay result finds the switch even when no pay start is
  // sent. An off switch is stored too, which lets a repeated event turn tracking off for an order.
  orderSwitches().set(e->orderId, e->douyinUOPtrack);
  if (!e->douyinUOPtrack) {
    info(logger(), "Don't track douyinUOP payStart", {{"order-id", e->orderId}});
    return;
  }
  info(logger(), "DouYin payStart event", {{"order-id", e->orderId}});
  // Without a product there is no pay start, whereas track() still reports the result with default
  // values.
  if (!e->product) return;
  const auto values = payValues(e->product);
  if (!values) {
    logUnreportable("payStart", e->orderId);
    return;
  }
  UOPTrackerOC::trackPayRequestWithUserId(e->user->cpUid(), values->contentType, values->productId,
                                          values->productName, values->contentNumber,
                                          values->currency, values->totalAmount);
}

void DouyinTracking::iapSuccess(const std::shared_ptr<IAPSuccessfulEvent>& e) {
  track(true, e->user->cpUid(), e->orderId, e->product);
}

void DouyinTracking::iapFailed(const std::shared_ptr<IAPFailedEvent>& e) {
  track(false, e->user->cpUid(), e->orderId, e->product);
}

// Common path of both pay outcomes. The switch is checked first, so an untracked order never has
// its amounts converted or warned about.
void DouyinTracking::track(bool isSuccess, const std::string& userId, const std::string& orderId,
                           const std::shared_ptr<Product>& product) {
  if (!orderSwitches().tracked(orderId)) {
    info(logger(), "Don't track douyinUOP payResult", {{"order-id", orderId}});
    return;
  }
  info(logger(), isSuccess ? "DouYin paySuccess event" : "DouYin payFailed event");
  const auto values = payValues(product);
  if (!values) {
    logUnreportable("payResult", orderId);
    return;
  }
  // Success and failure send the same values and differ only in the last argument.
  UOPTrackerOC::trackPayResultWithUserId(userId, orderId, values->merchantId, values->contentType,
                                         values->productId, values->productName,
                                         values->contentNumber, values->currency,
                                         values->totalAmount, values->paidAmount, isSuccess);
}

}  // namespace VeskDouyinUOP
