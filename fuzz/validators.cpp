// The input rules of the account screens over whatever a player may type or paste. Every check
// answers at once (they are linear) and a refusal always carries a message to show.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzApp.h"
#include "Support/CHVerifyUtil.h"

using namespace VeskAPI;

namespace {

void check(const CHVerifyResult& result) {
  if (!result.valid && result.message.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(VeskFuzz::asText(data, size));
  check(CHVerifyUtil::verifyPhone(text));
  check(CHVerifyUtil::verifyEmail(text));
  check(CHVerifyUtil::verifyAccount(text, true));
  check(CHVerifyUtil::verifyAccount(text, false));
  check(CHVerifyUtil::verifyPassword(text));
  check(CHVerifyUtil::verifyName(text));
  check(CHVerifyUtil::verifyIDCard(text));

  // A password and its repetition, split at the first line break; the same text twice must match
  // whenever the password alone passes.
  const auto [first, second] = VeskFuzz::splitAt(text, '\n');
  check(CHVerifyUtil::verifyRepeatPassword(std::string(first), std::string(second)));
  if (CHVerifyUtil::verifyPassword(text).valid &&
      !CHVerifyUtil::verifyRepeatPassword(text, text).valid) {
    std::abort();
  }
  return 0;
}
