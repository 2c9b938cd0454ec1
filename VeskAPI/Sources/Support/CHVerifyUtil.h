#pragma once

#include <optional>
#include <string>

namespace VeskAPI {

// Outcome of one input check of the China account screens. On failure the screen shows `message`
// as a toast and reports `code` and `logDescription` with its analytics step.
struct CHVerifyResult {
  bool valid = true;
  std::string message;
  std::optional<std::string> code;
  std::optional<std::string> logDescription;
};

// The input rules of the China account screens, one place so every screen rejects the same input
// with the same words. Pure functions over the text (UTF-8); every check runs in linear time, so
// whatever the player pastes returns at once. Called on the main thread.
class CHVerifyUtil {
 public:
  CHVerifyUtil() = delete;

  static CHVerifyResult verifyPhone(const std::string& phone);
  static CHVerifyResult verifyEmail(const std::string& email);
  // `checkEmailSwitch`: honour the configuration's e-mail registration switch (registration
  // screen). With no configuration record loaded the switch reads as off.
  static CHVerifyResult verifyAccount(const std::optional<std::string>& account,
                                      bool checkEmailSwitch);
  static CHVerifyResult verifyPassword(const std::string& password);
  static CHVerifyResult verifyRepeatPassword(const std::string& password,
                                             const std::string& repeatPassword);
  static CHVerifyResult verifyName(const std::string& name);
  static CHVerifyResult verifyIDCard(const std::string& idCard);
};

}  // namespace VeskAPI
