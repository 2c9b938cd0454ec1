#pragma once

#include <memory>
#include <optional>
#include <string>

#include "VeskAPI/VeskError.h"
#include "VeskAPIProtcol.h"
#include "platform/logging/Logger.h"

namespace VeskAPI {

// The Global flavour: configuration from the bundle's configuration file, accounts and purchases
// through the SDK server, sharing and the LINE/Naver logins through plug-in modules. No screens.
// Created by the facade's Global start-up and kept for the process. Main thread.
class DaduDIDGB : public VeskAPIProtcol {
 public:
  DaduDIDGB();

  void sdkInitialize(const DaduDIDOptions& options,
                     std::shared_ptr<DaduDIDCallBackDelegate> delegate) override;
  void accountLogin(const std::string& json,
                    std::shared_ptr<VeskPlatform::UIViewController> controller) override;
  std::optional<std::string> getUserInfo() override;
  void accountLogout() override;
  void pay(const std::string& json) override;
  void accountBind(const std::string& json) override;
  void accountDelete(const std::string& json) override;
  void socialShare(const std::string& json) override;
  void openBrowser(const std::string& json) override;

  // What the share module's completion sends to the game.
  static void shareCompletion(std::int64_t code, const std::optional<std::string>& message,
                              const std::optional<VeskError>& error);

 private:
  const VeskPlatform::Logger logger_;
};

}  // namespace VeskAPI
