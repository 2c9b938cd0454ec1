#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/RouterManager.h"

namespace VeskTesting {

// What a login or share module answered one request: every call of its completion, from any
// thread, in order.
class ModuleAnswers {
 public:
  struct Answer {
    std::int64_t code = -1;
    std::optional<std::string> message;
    std::optional<VeskAPI::VeskError> error;
    std::shared_ptr<VeskAPI::AuthModel> auth;
  };

  VeskAPI::ModuleCompletion completion() {
    return
        [this](std::int64_t code, std::optional<std::string> message,
               std::optional<VeskAPI::VeskError> error, std::shared_ptr<VeskAPI::AuthModel> auth) {
          std::lock_guard<std::mutex> lock(mutex_);
          received_.push_back({code, std::move(message), std::move(error), std::move(auth)});
        };
  }
  std::size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_.size();
  }
  // The one answer (a failed expectation, and an answer with code -1, when there is not exactly
  // one).
  Answer only() const {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_EQ(received_.size(), 1u);
    return received_.size() == 1 ? received_.front() : Answer{};
  }
  // The one answer as "<code>" or "<code> <message>"; "<n> answers" when there is not one.
  std::string summary() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (received_.size() != 1) return std::to_string(received_.size()) + " answers";
    const auto& answer = received_.front();
    return std::to_string(answer.code) + (answer.message ? " " + *answer.message : "");
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Answer> received_;
};

}  // namespace VeskTesting
