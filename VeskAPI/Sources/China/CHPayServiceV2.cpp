#include "China/CHPayServiceV2.h"

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "China/CHAccountService.h"
#include "China/VeskViewController.h"
#include "DaduDIDCallBack.h"
#include "NetWorking/API/API_SDKServerPayment.h"
#include "NetWorking/API/DecimalInteger.h"
#include "ThirdParty/Apple/IAP/StoreDriverChoice.h"
#include "ThirdParty/Apple/IAP/StoreKit2.h"
#include "ThirdParty/Tracking/ThinkingData/CHThinkingSteps.h"
#include "VeskAPI/API_SDKServer.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/CreateOrderSuccessfulEvent.h"
#include "VeskAPI/DaduDIDCallBackDelegate.h"
#include "VeskAPI/DateExtensions.h"
#include "VeskAPI/EventDispatcher.h"
#include "VeskAPI/IAPFailedEvent.h"
#include "VeskAPI/IAPSuccessfulEvent.h"
#include "VeskAPI/ReceiptValidationSuccessfulEvent.h"
#include "VeskAPI/ThinkingDataManager.h"
#include "VeskAPI/ThinkingDataModel.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/MainQueue.h"
#include "platform/uikit/ProgressHUD.h"
#include "platform/uikit/UIAlertController.h"

namespace VeskAPI {

namespace {

constexpr const char* kSdkVersion = "2.6.18";
constexpr const char* kChannelVersion = "5.2.0";
constexpr auto kReverifyDelay = std::chrono::seconds(3);
constexpr int kMaxReverifications = 5;

const VeskPlatform::Logger& paymentLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::payment());
  return *logger;
}

// Verification codes that end the purchase at once and finish the transaction.
bool isFinalCode(const std::string& code) {
  for (const char* final : {"7", "-6", "-601", "2", "-214", "-1000"}) {
    if (code == final) return true;
  }
  return false;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An amount in hundredths of the currency unit, rounded to the nearest (0.53 gives 53, where a
// cut would give 52). Nothing when absent, not finite or outside the 64-bit range.
std::optional<std::int64_t> cents(const std::optional<float>& amount) {
  if (!amount) return std::nullopt;
  const double value = std::round(static_cast<double>(*amount) * 100.0);
  // 2^63 is exact as a double; every double below it and at least -2^63 fits.
  if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
    return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// The locale as "language_REGION" from the process environment ("" when unset or "C").
std::string localeIdentifier() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (!value || !*value) continue;
    std::string text(value);
    text = text.substr(0, text.find_first_of(".@"));
    return text == "C" || text == "POSIX" ? std::string() : text;
  }
  return {};
}

std::string deviceName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0) return {};
  return name;
}

std::string text(const std::optional<std::string>& value) { return value.value_or(""); }

// Main queue: takes back the loading overlay that sends made after `before` was seen raised, and
// shows again what it replaced (nothing, or a toast such as the answer's "网络错误"). A loading
// overlay that was up already (another call's) stays.
void restoreOverlay(const VeskPlatform::ProgressHUD::State& before) {
  using Content = VeskPlatform::ProgressHUD::Content;
  auto& hud = VeskPlatform::ProgressHUD::shared();
  if (hud.state().content != Content::spinner || before.content == Content::spinner) return;
  if (before.content == Content::info) {
    VeskHUD::showInfo(before.status, before.minimumDismissTimeInterval);
  } else {
    hud.dismiss();
  }
}

}  // namespace

CHPayServiceV2& CHPayServiceV2::shared() {
  static CHPayServiceV2* const service = new CHPayServiceV2();  // lives for the process
  return *service;
}

void CHPayServiceV2::initStoreKit(bool storeKit2Enabled, std::uint32_t verifyOrderRetryCount) {
  verifyOrderRetryCount_ = verifyOrderRetryCount;
  const bool async = storeKit2Enabled && systemHasAsyncStore();
  usesStoreKit2_ = async;
  info(paymentLogger(), async ? "初始化 StoreKit2" : "初始化 StoreKit1");
  iap_ = makePayServiceStoreDriver(async, this);
}

void CHPayServiceV2::requestProduct(const std::shared_ptr<Product>& product) {
  if (isPurchasing_) return;
  isPurchasing_ = true;
  payInfo_ = CHPayInfoV2(product);
  attachedToken_.clear();
  disableNonChnRegionPayment_ = payInfo_.disableNonChnRegionPayment;
  if (!product || !product->productId || product->productId->empty()) {
    failPurchase("商品信息缺失：缺少商品ID");
    return;
  }
  if (!iap_) {
    failPurchase("支付失败，SDK未初始化");
    return;
  }
  phase_ = Phase::queryingCurrency;
  info(paymentLogger(), "开始查询货币类型");
  trackPayEvent(std::nullopt, std::nullopt, CHThinkingSteps::tq_pay_page_open.code,
                CHThinkingSteps::tq_pay_page_open.eventID, currentView());
  // The copy keeps the driver alive through the call, whatever a report inside it leads to.
  const auto iap = iap_;
  iap->queryProductCurrency(*product->productId);
}

// ---- store reports (any thread) ----

void CHPayServiceV2::queryProductCurrencyResult(const std::string& currencyCode,
                                                const std::string& countryCode) {
  onPayServiceQueue(
      [this, currencyCode, countryCode] { handleCurrency(currencyCode, countryCode); });
}

void CHPayServiceV2::paySuccessResult(const std::string& transactionId,
                                      const std::string& countryCode,
                                      const StoreReportContext& context) {
  onPayServiceQueue([this, transactionId, countryCode, context] {
    handlePaySuccess(transactionId, countryCode, context);
  });
}

void CHPayServiceV2::payFailedStatus(IAPFailureStatus status,
                                     const std::optional<StoreError>& error,
                                     const StoreReportContext& context) {
  onPayServiceQueue([this, status, error, context] { handlePayFailure(status, error, context); });
}

void CHPayServiceV2::didchangeRegion(const std::string& countryCode) {
  onPayServiceQueue([this, countryCode] { handleRegionChange(countryCode); });
}

bool CHPayServiceV2::shouldContinuePayment(const std::string& /*countryCode*/) {
  const bool goOn = !disableNonChnRegionPayment_.load();
  // The store asks while the purchase runs: a "no" is the storefront change stopping it, so its
  // order is cancelled now, before the purchase's own failure report reaches the service (posted
  // later from the same thread), whenever the storefront notice itself arrives.
  if (!goOn) onPayServiceQueue([this] { cancelStoppedPurchase(); });
  return goOn;
}

// ---- main queue ----

void CHPayServiceV2::handleCurrency(const std::string& currencyCode,
                                    const std::string& countryCode) {
  if (!isPurchasing_ || phase_ != Phase::queryingCurrency) {
    info(paymentLogger(), "忽略与当前订单无关的货币类型回调");
    return;
  }
  info(paymentLogger(), "查询货币类型成功",
       {{"currency-code", currencyCode}, {"country-code", countryCode}});
  payInfo_.setCurrencyCode(currencyCode);
  payInfo_.countryCode = countryCode;
  trackPayEvent(std::nullopt, std::nullopt, CHThinkingSteps::tq_pay_create_order_start.code,
                CHThinkingSteps::tq_pay_create_order_start.eventID, currentView());
  createOrder();
}

void CHPayServiceV2::createOrder() {
  std::string whyNot;
  const auto request = makeCreateOrderRequest(whyNot);
  if (!request) {
    error(paymentLogger(), "创建订单失败", {{"reason", whyNot}});
    failPurchase(whyNot);
    return;
  }
  phase_ = Phase::creatingOrder;
  API::createOrder(*request, [this](Result<CreateOrderResponse> result) {
    if (!result.ok()) {
      endPurchase();
      error(paymentLogger(), "创建订单失败step2",
            {{"error-description", result.error ? result.error->description : std::string()}});
      DaduDIDCallBack::onPayFailure(
          Util::commonCallbackJson(VeskCode::NetError, std::string("网络错误")));
      return;
    }
    const CreateOrderResponse& reply = *result.value;
    if (!reply.succeeded()) {
      endPurchase();
      error(paymentLogger(), "创建订单失败step1", {{"code", reply.code}, {"message", reply.msg}});
      VeskHUD::toast(reply.msg);
      // A code that is no decimal integer cannot be the result's code.
      const auto code = decimalInteger(reply.code).value_or(VeskCode::PayFailed);
      DaduDIDCallBack::onPayFailure(
          payResultJson(code, reply.msg, VeskCode::Null, std::string(), currentView()));
      return;
    }
    if (!reply.data || !reply.data->tradeNo || reply.data->tradeNo->empty()) {
      error(paymentLogger(), "创建订单失败：回复缺少订单号");
      failPurchase("创建订单失败：缺少订单号");
      return;
    }
    createOrderSuccess(reply);
  });
}

void CHPayServiceV2::createOrderSuccess(const CreateOrderResponse& response) {
  const auto& data = *response.data;
  info(paymentLogger(), "创建订单成功", {{"order-id", text(data.tradeNo)}});
  payInfo_.sdkOrderId = text(data.tradeNo);
  payInfo_.applicationAccountToken = text(data.appAccountToken);
  payInfo_.disableNonChnRegionPayment =
      data.customInfo && data.customInfo->disableNonChnRegionPayment
          ? *data.customInfo->disableNonChnRegionPayment
          : true;
  disableNonChnRegionPayment_ = payInfo_.disableNonChnRegionPayment;
  trackPayEvent(std::nullopt, std::nullopt, CHThinkingSteps::tq_pay_create_order_success.code,
                CHThinkingSteps::tq_pay_create_order_success.eventID, currentView());
  EventDispatcher::shared().dispatch(std::make_shared<CreateOrderSuccessfulEvent>(
      CHAccountService::shared().currentUser()->cpUid(), payInfo_.sdkOrderId, payInfo_.product,
      data.douyinUopTrack));
  // What the driver can attach to the purchase, and so what its reports carry: the asynchronous
  // interface attaches only a UUID and buys without a token otherwise.
  attachedToken_ = usesStoreKit2_.load()
                       ? StoreKit2::canonicalUuid(payInfo_.applicationAccountToken).value_or("")
                       : payInfo_.applicationAccountToken;
  if (attachedToken_.empty() && !payInfo_.applicationAccountToken.empty()) {
    warning(paymentLogger(), "订单的账户标识不是UUID，按商品匹配交易");
  }
  info(paymentLogger(), "开始拉起IAP支付");
  phase_ = Phase::buying;
  const auto iap = iap_;
  iap->requestProduct(*payInfo_.product->productId, payInfo_.applicationAccountToken);
}

std::optional<CreateOrderRequest> CHPayServiceV2::makeCreateOrderRequest(
    std::string& whyNot) const {
  const auto& product = *payInfo_.product;  // checked by requestProduct
  const auto total = cents(product.totalAmount);
  const auto paid = cents(product.paidAmount);
  const auto unitPrice = cents(product.productUnitPrice);
  if (!total || !paid || !unitPrice) {
    whyNot = "商品金额缺失或超出范围";
    return std::nullopt;
  }
  if (!product.productQuantity) {
    whyNot = "商品数量缺失";
    return std::nullopt;
  }
  const auto config = configModel();
  const auto user = CHAccountService::shared().currentUser();
  CreateOrderRequest request;
  request.productName = text(product.productName);
  request.totalAmount = *total;
  request.paidAmount = *paid;
  request.productQuantity = *product.productQuantity;
  request.productDesc = text(product.productDesc);
  request.productUnitPrice = *unitPrice;
  request.gameTradeNo = text(product.gameTradeNo);
  request.gameCallbackUrl = text(product.gameCallbackUrl);
  request.roleLevel = text(product.roleLevel);
  request.roleVipLevel = text(product.roleVipLevel);
  request.qjCustomInfo = Util::jsonData(orderExtInfo()).value_or("");
  request.region = payInfo_.countryCode;
  request.currencyName = payInfo_.currencyCode();
  request.type = "create-order";
  request.timestamp = std::to_string(toMilliseconds(VeskPlatform::Clock::current()->wallNow()));
  request.deviceBrand = Util::deviceBrand();
  request.deviceModel = VeskPlatform::Device::current().model;
  request.deviceId = Util::deviceID();
  request.channelAppId = config ? config->package_name : "";
  request.buildNumber = config ? config->ZtBuildNumber : "";
  request.planId = config ? config->sdk_plan_id : "";
  request.uid = user->qjUid();
  request.zoneId = text(product.zoneId);
  request.channelId = config ? config->sdk_channel_name : "";
  request.serverId = text(product.serverId);
  request.roleId = text(product.roleId);
  request.productId = text(product.productId);
  request.roleName = text(product.roleName);
  request.tokenId = user->token();
  request.qjAppId = config ? config->sdk_app_id : "";
  request.sdkVersion = kSdkVersion;
  return request;
}

nlohmann::json CHPayServiceV2::orderExtInfo() const {
  return {
      {"currency_name", payInfo_.currencyCode()},
      {"uuid", Util::getUUID()},
      {"device_model", Util::getDeviceModel()},
      {"contry_code", Util::getUUID()},  // the server reads this key, spelled so, as a UUID
      {"app_version", Util::appVersion()},
      {"device_id", Util::deviceID()},
      {"system_version", VeskPlatform::Device::current().systemVersion},
      {"current_country", localeIdentifier()},
      {"os_version", deviceName()},
      {"device_brand", Util::deviceBrand()},
      {"sdk_version", kChannelVersion},
  };
}

void CHPayServiceV2::handlePaySuccess(const std::string& transactionId,
                                      const std::string& countryCode,
                                      const StoreReportContext& context) {
  auto verification = std::make_shared<Verification>();
  verification->transactionId = transactionId;
  verification->countryCode = countryCode;
  verification->productId = context.productId;
  verification->forOrder = belongsToRunningOrder(context, true);
  if (!verification->forOrder && isPurchasing_) {
    // Another transaction (an earlier run's, a deferred or outside purchase): verified with its
    // own product, its credit told as when no purchase runs; the running purchase goes on
    // untouched.
    info(paymentLogger(), "收到其他交易的支付成功回调，单独验单",
         {{"transaction-id", transactionId}, {"product-id", context.productId}});
  }
  const OrderView view =
      verification->forOrder ? currentView() : ownView(std::string(), context.productId);
  info(paymentLogger(), "CHPayServiceV2收到支付成功回调:",
       {{"order-id", view.orderId},
        {"transaction-id", transactionId},
        {"country-code", countryCode}});
  EventDispatcher::shared().dispatch(
      std::make_shared<IAPSuccessfulEvent>(view.orderId, view.product));
  if (verification->forOrder) {
    payInfo_.transactionId = transactionId;
    payInfo_.countryCode = countryCode;
    phase_ = Phase::verifying;
  }
  verifyOrder(verification, 0);
}

VerifyOrderRequest CHPayServiceV2::makeVerifyOrderRequest(const Verification& verification) const {
  const auto config = configModel();
  const auto user = CHAccountService::shared().currentUser();
  // A transaction of no running purchase is verified with its own product only.
  const auto product = verification.forOrder ? payInfo_.product : nullptr;
  VerifyOrderRequest request;
  request.transactionId = verification.transactionId;
  request.region = verification.countryCode;
  request.deviceBrand = Util::deviceBrand();
  request.deviceModel = VeskPlatform::Device::current().model;
  request.deviceId = Util::deviceID();
  request.channelAppId = config ? config->package_name : "";
  request.buildNumber = config ? config->ZtBuildNumber : "";
  request.planId = config ? config->sdk_plan_id : "";
  request.uid = user->qjUid();
  request.channelId = config ? config->sdk_channel_name : "";
  if (product) {
    request.zoneId = text(product->zoneId);
    request.serverId = text(product->serverId);
    request.roleId = text(product->roleId);
    request.productId = text(product->productId);
    request.roleName = text(product->roleName);
  } else if (!verification.forOrder) {
    request.productId = verification.productId;
  }
  request.tokenId = user->token();
  request.qjAppId = config ? config->sdk_app_id : "";
  request.sdkVersion = kSdkVersion;
  return request;
}

void CHPayServiceV2::verifyOrder(const std::shared_ptr<const Verification>& verification,
                                 int retryCount) {
  auto& line = verification->forOrder ? purchaseVerifications_ : otherVerifications_;
  line.push_back(
      WaitingVerification{verification, retryCount, makeVerifyOrderRequest(*verification)});
  sendWaitingVerifications();
  // The running purchase's verification that waits its turn shows the loading overlay from now
  // on, as one sent at once does.
  if (verification->forOrder && !purchaseVerifications_.empty()) VeskHUD::showLoading();
}

void CHPayServiceV2::sendWaitingVerifications() {
  while (verificationsAtServer_ < kVerificationsAtServer) {
    auto& line = purchaseVerifications_.empty() ? otherVerifications_ : purchaseVerifications_;
    if (line.empty()) return;
    WaitingVerification next = std::move(line.front());
    line.pop_front();
    ++verificationsAtServer_;
    if (next.verification->forOrder) ++purchaseVerificationsAtServer_;
    // The completion always comes later, on the main queue. Every answer, a network failure's
    // too, gives its place back.
    API::verifyOrder(next.request,
                     [this, verification = std::move(next.verification),
                      retryCount = next.retryCount](Result<VerifyOrderResponse> result) {
                       --verificationsAtServer_;
                       if (verification->forOrder) --purchaseVerificationsAtServer_;
                       handleVerifyReply(result, verification, retryCount);
                       sendWaitingVerificationsAfterAnswer();
                     });
  }
}

void CHPayServiceV2::sendWaitingVerificationsAfterAnswer() {
  // Each call to the server raises the loading overlay, whose clear mask keeps touches from the
  // game, and its answer takes it down. While the running purchase's verification waits or runs,
  // the overlay stays up whichever answer came.
  if (purchaseVerificationsAtServer_ > 0 || !purchaseVerifications_.empty()) {
    sendWaitingVerifications();
    VeskHUD::showLoading();
    return;
  }
  if (verificationsAtServer_ >= kVerificationsAtServer || otherVerifications_.empty()) return;
  // Sent at once, a backlog would have shown the overlay only until the first answer; sent here,
  // one for each answer, it would keep the screen from the player until the backlog is nearly
  // through. So what goes out here gives the overlay back as the answer left it. The overlay's
  // calls are queued on the main queue in order: `before` is seen after the answer's own and
  // before those of the sends.
  auto before = std::make_shared<VeskPlatform::ProgressHUD::State>();
  VeskHUD::runOnMain([before] { *before = VeskPlatform::ProgressHUD::shared().state(); });
  sendWaitingVerifications();
  VeskHUD::runOnMain([before] { restoreOverlay(*before); });
}

void CHPayServiceV2::handleVerifyReply(const Result<VerifyOrderResponse>& result,
                                       const std::shared_ptr<const Verification>& verification,
                                       int retryCount) {
  if (!result.ok()) {
    error(paymentLogger(), "验证订单失败step2",
          {{"error-description", result.error ? result.error->description : std::string()}});
    scheduleReverification(verification, VeskCode::NetError, "网络错误", retryCount);
    return;
  }
  const VerifyOrderResponse& reply = *result.value;
  info(paymentLogger(), "验单回调", {{"code", reply.code}, {"message", reply.msg}});
  if (reply.succeeded()) {
    verifyOrderSuccess(reply, verification);
    return;
  }
  error(paymentLogger(), "验证订单失败step1", {{"code", reply.code}, {"message", reply.msg}});
  retry(verification, reply.code, reply.msg, retryCount);
}

void CHPayServiceV2::verifyOrderSuccess(const VerifyOrderResponse& response,
                                        const std::shared_ptr<const Verification>& verification) {
  const std::string tradeNo = response.data ? text(response.data->tradeNo) : std::string();
  info(paymentLogger(), "发货成功", {{"orderId", tradeNo}});
  // The credit is told now, whatever purchase runs meanwhile (which it neither ends nor speaks
  // for), and the transaction finished only once the game's callback has returned: a process
  // that ends in between hands it over again at the next start and the game hears it again (it
  // grants by the purchase's id), where finished first it would never hear it.
  if (verification->forOrder) endPurchase();
  const OrderView view =
      verification->forOrder ? currentView() : ownView(tradeNo, verification->productId);
  trackPayEvent(std::nullopt, std::nullopt, CHThinkingSteps::tq_pay_do_pay_success.code,
                CHThinkingSteps::tq_pay_do_pay_success.eventID, view);
  EventDispatcher::shared().dispatch(
      std::make_shared<ReceiptValidationSuccessfulEvent>(tradeNo, view.product));
  const auto code = decimalInteger(response.code).value_or(0);
  const std::string result = payResultJson(code, response.msg, VeskCode::Null, std::nullopt, view);
  if (auto delegate = sdkDelegate()) delegate->onPaySuccessWithResult(result);
  if (iap_) iap_->finishTransaction(verification->transactionId);
}

void CHPayServiceV2::retry(const std::shared_ptr<const Verification>& verification,
                           const std::string& code, const std::string& msg, int retryCount) {
  const auto number = decimalInteger(code);
  const bool told = failureIsTold(*verification);
  const OrderView view =
      verification->forOrder ? currentView() : ownView(std::string(), verification->productId);
  if (told) {
    trackPayEvent(number, msg, CHThinkingSteps::tq_pay_do_pay_fail.code,
                  CHThinkingSteps::tq_pay_do_pay_fail.eventID, view);
  }
  const std::string result =
      payResultJson(number.value_or(VeskCode::PayFailed), msg, VeskCode::Null, std::nullopt, view);
  // The purchase ends before the game hears its result, so that the game can pay again from its
  // callback; a refused transaction is finished once the callback has returned, as a credited one.
  if (isFinalCode(code)) {
    if (verification->forOrder) endPurchase();
    if (told) DaduDIDCallBack::onPayFailure(result);
    if (iap_) iap_->finishTransaction(verification->transactionId);
    return;
  }
  if (code == "8") {
    // The transaction stays in the store's queue.
    if (verification->forOrder) endPurchase();
    if (told) {
      auto alert = std::make_shared<VeskPlatform::UIAlertController>("警告", msg);
      alert->addAction({"确定", VeskPlatform::UIAlertController::ActionStyle::defaultStyle});
      if (auto root = VeskViewController::rootController()) root->present(alert, false);
      DaduDIDCallBack::onPayFailure(result);
    }
    return;
  }
  scheduleReverification(verification, number, msg, retryCount);
}

void CHPayServiceV2::scheduleReverification(const std::shared_ptr<const Verification>& verification,
                                            std::optional<std::int64_t> code,
                                            const std::string& msg, int retryCount) {
  warning(paymentLogger(), "验单失败，订单保留,3秒后将重新验单...");
  VeskPlatform::MainQueue::shared().asyncAfter(kReverifyDelay, [this, verification, code, msg,
                                                                counter = retryCount]() mutable {
    counter += 1;
    if (counter > kMaxReverifications) {
      // Given up: the transaction stays unfinished and is verified again when redelivered.
      if (verification->forOrder) endPurchase();
      if (!failureIsTold(*verification)) return;
      const OrderView view =
          verification->forOrder ? currentView() : ownView(std::string(), verification->productId);
      trackPayEvent(code, msg, CHThinkingSteps::tq_pay_do_pay_fail.code,
                    CHThinkingSteps::tq_pay_do_pay_fail.eventID, view);
      DaduDIDCallBack::onPayFailure(payResultJson(code.value_or(VeskCode::PayFailed), msg,
                                                  VeskCode::Null, std::nullopt, view));
      return;
    }
    warning(paymentLogger(), "尝试第" + std::to_string(counter) + "次");
    verifyOrder(verification, counter);
  });
}

void CHPayServiceV2::handlePayFailure(IAPFailureStatus status,
                                      const std::optional<StoreError>& error,
                                      const StoreReportContext& context) {
  if (!unverifiedUpdates_.firstReport(status, context)) {
    info(paymentLogger(), "该交易的验证失败已报告过", {{"transaction-id", context.transactionId}});
    return;
  }
  const bool forOrder = belongsToRunningOrder(context, false);
  if (!forOrder && isPurchasing_) {
    warning(paymentLogger(), "收到其他交易的失败回调，当前支付继续",
            {{"status", storeFailureText(status)}, {"transaction-id", context.transactionId}});
    return;
  }
  if (forOrder) endPurchase();
  warning(paymentLogger(), "CHBuyServiceV2收到失败回调", {{"status", storeFailureText(status)}});
  const OrderView view = forOrder ? currentView() : ownView(std::string(), context.productId);
  EventDispatcher::shared().dispatch(std::make_shared<IAPFailedEvent>(view.orderId, view.product));
  if (status == IAPFailureStatus::cancelled) {
    trackPayEvent(VeskCode::PayCancel, std::string("取消支付"),
                  CHThinkingSteps::tq_pay_do_pay_cancel.code,
                  CHThinkingSteps::tq_pay_do_pay_cancel.eventID, view);
    DaduDIDCallBack::onPayCancel(Util::payCancelJson(
        view.orderId, view.product ? text(view.product->gameTradeNo) : std::string(),
        view.product ? std::optional<nlohmann::json>(view.product->toDictionary()) : std::nullopt));
    return;
  }
  const std::int64_t channelCode = error ? error->code : VeskCode::Null;
  const std::string channelMsg = error ? error->localizedDescription : std::string();
  VeskHUD::toastIfEnabled(storeFailureText(status));
  trackPayEvent(
      status == IAPFailureStatus::notSoldInStorefront ? VeskCode::PayForeign : channelCode,
      channelMsg, CHThinkingSteps::tq_pay_do_pay_error.code,
      CHThinkingSteps::tq_pay_do_pay_error.eventID, view);
  DaduDIDCallBack::onPayFailure(
      payResultJson(VeskCode::PayFailed, storeFailureText(status), channelCode, channelMsg, view));
}

void CHPayServiceV2::handleRegionChange(const std::string& countryCode) {
  warning(paymentLogger(), "AppleID地区发生变化",
          {{"country-code", countryCode}, {"order-id", payInfo_.sdkOrderId}});
  trackPayEvent(-28, "Apple Account region change to " + countryCode,
                ThinkingEvent::PAY_FAIL().code, ThinkingEvent::PAY_FAIL().evenID, currentView());
  // The server order is cancelled when the change stops its purchase (cancelStoppedPurchase,
  // decided by the store's question), not here: this notice and the purchase's failure arrive in
  // either order.
}

void CHPayServiceV2::cancelStoppedPurchase() {
  // Only an order that the store is still buying, with nothing charged yet.
  if (!isPurchasing_ || phase_ != Phase::buying || !payInfo_.transactionId.empty()) {
    info(paymentLogger(), "无需取消服务端订单");
    return;
  }
  cancelPaymentForReginChange();
}

void CHPayServiceV2::cancelPaymentForReginChange() {
  const auto config = configModel();
  CancelOrderRequest request;
  request.qjAppId = config ? config->sdk_app_id : "";
  request.tradeNo = payInfo_.sdkOrderId;
  request.exceptionInfo = "Apple ID region changed";
  request.planId = config ? config->sdk_plan_id : "";
  request.channelName = config ? config->sdk_channel_name : "";
  request.type = "cancel-order";
  const std::string orderId = payInfo_.sdkOrderId;
  API::cancelOrder(request, [orderId](Result<CancelOrderResponse> result) {
    if (!result.ok()) {
      error(paymentLogger(), "服务端取消支付失败,网络错误");
    } else if (result.value->succeeded()) {
      info(paymentLogger(), "服务端取消支付成功", {{"order-id", orderId}});
    } else {
      warning(paymentLogger(), "服务端取消支付失败", {{"code", result.value->code}});
    }
  });
}

// ---- helpers ----

bool CHPayServiceV2::belongsToRunningOrder(const StoreReportContext& context,
                                           bool purchased) const {
  if (!isPurchasing_) return false;
  // What the store delivers on its own (a purchase approved later, made outside the game, a
  // redelivery; charged, failed or unverified) is never the running purchase's, even of the same
  // product or token: that one ends through its own purchase call. A charge of its own is
  // verified and credited on its own.
  if (context.origin == StoreReportContext::Origin::update) return false;
  const std::string orderProduct =
      payInfo_.product ? text(payInfo_.product->productId) : std::string();
  if (phase_ == Phase::queryingCurrency) {
    // Only the failure of this purchase's own lookup.
    return !purchased && context.transactionId.empty() &&
           (context.productId.empty() || context.productId == orderProduct);
  }
  if (phase_ != Phase::buying) return false;
  if (!attachedToken_.empty()) {
    // The store's own failure before any transaction exists carries no token.
    if (!purchased && context.transactionId.empty() && context.accountToken.empty()) {
      return context.productId.empty() || context.productId == orderProduct;
    }
    return equalsIgnoringCase(attachedToken_, context.accountToken);
  }
  return context.productId.empty() || context.productId == orderProduct;
}

bool CHPayServiceV2::failureIsTold(const Verification& verification) const {
  return verification.forOrder || !isPurchasing_;
}

CHPayServiceV2::OrderView CHPayServiceV2::currentView() const {
  return {payInfo_.sdkOrderId, payInfo_.product};
}

CHPayServiceV2::OrderView CHPayServiceV2::ownView(const std::string& orderId,
                                                  const std::string& productId) {
  auto product = std::make_shared<Product>();
  if (!productId.empty()) product->productId = productId;
  return {orderId, productId.empty() ? nullptr : product};
}

std::string CHPayServiceV2::payResultJson(std::int64_t code, const std::optional<std::string>& msg,
                                          std::optional<std::int64_t> channelCode,
                                          const std::optional<std::string>& channelMsg,
                                          const OrderView& view) const {
  nlohmann::json result = {
      {"sdk", {{"code", code}, {"msg", msg.value_or("")}}},
      {"channel",
       {{"code", channelCode.value_or(VeskCode::Null)}, {"msg", channelMsg.value_or("")}}},
      {"order",
       {{"orderId", view.orderId},
        {"gameTradeNo", view.product ? text(view.product->gameTradeNo) : std::string()}}},
      {"product", view.product ? view.product->toDictionary() : nlohmann::json::object()},
  };
  return Util::jsonData(result).value_or("");
}

void CHPayServiceV2::trackPayEvent(std::optional<std::int64_t> code,
                                   const std::optional<std::string>& msg, std::int64_t eventId,
                                   const std::string& eventName, const OrderView& view) const {
  ThinkingDataManager::onEventWith(
      ThinkingEventType::PAY_PROCESS_EVENT, ThinkingStep{eventId, eventName},
      code ? std::optional<nlohmann::json>(*code) : std::nullopt, msg,
      std::make_shared<ThinkingDataModel>(
          view.orderId, view.product ? std::optional<nlohmann::json>(view.product->toDictionary())
                                     : std::nullopt));
}

void CHPayServiceV2::failPurchase(const std::string& message) {
  endPurchase();
  DaduDIDCallBack::onPayFailure(
      payResultJson(VeskCode::PayFailed, message, VeskCode::Null, std::nullopt, currentView()));
}

void CHPayServiceV2::endPurchase() {
  isPurchasing_ = false;
  phase_ = Phase::idle;
}

}  // namespace VeskAPI
