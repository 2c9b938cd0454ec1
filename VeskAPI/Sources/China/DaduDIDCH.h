#pragma once

// Placeholder until the China implementation lands.
#include "DaduDIDCallBack.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPIProtcol.h"

namespace VeskAPI {

class DaduDIDCH : public VeskAPIProtcol {
 public:
  void sdkInitialize(const DaduDIDOptions&, std::shared_ptr<DaduDIDCallBackDelegate>) override {
    DaduDIDCallBack::onInitFailure(Util::commonCallbackJson(100000, std::string("unavailable")));
  }
  void accountLogin(const std::string&, std::shared_ptr<VeskPlatform::UIViewController>) override {}
  std::optional<std::string> getUserInfo() override { return std::string(); }
  void accountLogout() override {}
  void pay(const std::string&) override {}
};

}  // namespace VeskAPI
