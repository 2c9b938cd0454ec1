#include "Global/GBPayService.h"

#include "DaduDIDCallBack.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VeskCode.h"

namespace VeskAPI {

GBPayService& GBPayService::shared() {
  static GBPayService service;
  return service;
}

void GBPayService::initStoreKit(bool storeKit2Enabled, int verifyOrderRetryCount) {
  storeKit2Enabled_ = storeKit2Enabled;
  verifyOrderRetryCount_ = verifyOrderRetryCount;
}

void GBPayService::startBuy(const nlohmann::json& dict) {
  std::optional<std::string> gameTradeNo;
  const auto it = dict.find("gameTradeNo");
  if (it != dict.end() && it->is_string()) gameTradeNo = it->get<std::string>();
  DaduDIDCallBack::onPayFailure(Util::paySuccessOrFailJson(
      VeskCode::PayFailed, std::string("支付服务暂不可用"), VeskCode::Null, std::string(),
      std::string(), gameTradeNo.value_or(""), dict));
}

}  // namespace VeskAPI
