#pragma once

#include <string>
#include <utility>

#include "EmulatorImpl.h"

// The replies of the SDK server's Global calls (accounts and orders): an integer "code" (0: done)
// and a text "reason".
namespace VeskEmulator::GlobalReplies {

// The text member `key` of the request's parameters; empty when absent or not a text.
inline std::string text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A refusal; `rejected` also records the request as rejected (a malformed or forged request).
inline Reply refusal(int code, const std::string& reason, bool rejected) {
  Reply reply;
  reply.body = nlohmann::json{{"code", code}, {"reason", reason}};
  if (rejected) reply.rejection = reason;
  return reply;
}
inline Reply reject(const std::string& reason) { return refusal(-1, reason, true); }

inline Reply success(nlohmann::json result = nullptr) {
  Reply reply;
  reply.body = nlohmann::json{{"code", 0}, {"reason", ""}};
  if (!result.is_null()) (*reply.body)["result"] = std::move(result);
  return reply;
}

}  // namespace VeskEmulator::GlobalReplies
