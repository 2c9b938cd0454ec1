#include "China/CHPayServiceV2.h"

#include <array>
#include <sstream>
#include <string>

#include "DaduDIDCallBack.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskLogger.h"
#include "platform/foundation/Device.h"

namespace VeskAPI {

namespace {
const VeskPlatform::Logger& paymentLogger() {
  static const VeskPlatform::Logger* const logger = new VeskPlatform::Logger(VeskLogger::payment());
  return *logger;
}

// Whether the OS version text ("15.4", "16.0.1") is 15.4.1 or later. Missing parts count as 0; a
// text that does not start with a number is too old.
bool systemHasAsyncStore() {
  const std::array<long, 3> minimum = {15, 4, 1};
  std::istringstream parts(VeskPlatform::Device::current().systemVersion);
  for (const long wanted : minimum) {
    long part = 0;
    std::string piece;
    if (std::getline(parts, piece, '.')) {
      try {
        std::size_t used = 0;
        part = std::stol(piece, &used);
        if (used != piece.size() || part < 0) return false;
      } catch (const std::exception&) {
        return false;
      }
    }
    if (part != wanted) return part > wanted;
  }
  return true;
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
}

void CHPayServiceV2::requestProduct(const std::shared_ptr<Product>& product) {
  const std::string message = "支付服务暂不可用";
  error(paymentLogger(), message);
  DaduDIDCallBack::onPayFailure(Util::paySuccessOrFailJson(
      VeskCode::PayFailed, message, VeskCode::Null, std::string(), std::string(),
      product ? product->gameTradeNo.value_or("") : std::string(),
      product ? product->toDictionary() : nlohmann::json::object()));
}

}  // namespace VeskAPI
