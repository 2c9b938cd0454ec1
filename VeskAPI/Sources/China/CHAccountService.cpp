#include "China/CHAccountService.h"

#include <algorithm>

#include "VeskAPI/UtilDevice.h"

namespace VeskAPI {

namespace {
// The stored history list: the JSON text of [{"passport", "token"}, ...], newest first, kept in
// the keychain item store because it carries login tokens.
const char* const kHistoryKey = "save_user_infos";

// The stored entries, or none when the item is missing, unreadable, not JSON or not an array of
// objects (one stray element spoils the whole list, as it cannot be told apart from damage).
std::vector<nlohmann::json> storedHistory() {
  auto stored = Util::keychain().getString(kHistoryKey);
  if (!stored.ok() || !stored.value) return {};
  auto list = nlohmann::json::parse(*stored.value, nullptr, false);
  if (!list.is_array()) return {};
  const bool allObjects =
      std::all_of(list.begin(), list.end(), [](const nlohmann::json& e) { return e.is_object(); });
  if (!allObjects) return {};
  return std::vector<nlohmann::json>(list.begin(), list.end());
}
}  // namespace

CHAccountService& CHAccountService::shared() {
  static CHAccountService* const service = new CHAccountService();  // lives for the process
  return *service;
}

std::vector<std::shared_ptr<CHUserModel>> CHAccountService::historyUserArr() const {
  std::lock_guard<std::mutex> lock(historyMutex_);
  return historyUserArr_;
}

void CHAccountService::loadHistoryUsers() {
  currentUser_->load();
  const auto entries = storedHistory();
  std::lock_guard<std::mutex> lock(historyMutex_);
  for (const auto& entry : entries) {
    auto user = std::make_shared<CHUserModel>();
    user->setup(entry);
    const auto passport = user->passportID();
    const bool known =
        std::any_of(historyUserArr_.begin(), historyUserArr_.end(),
                    [&](const auto& kept) { return kept->passportID() == passport; });
    if (!known) historyUserArr_.push_back(std::move(user));
  }
}

}  // namespace VeskAPI
