// The addresses the kit stand-ins record: whatever the system hands the app to open (a partner's
// return address with its authorisation code, a deep link with a click id). Masking keeps the
// address's shape and never lets a query or fragment value, or a user name and password, through;
// masking a masked address changes nothing.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzApp.h"
#include "platform/kits/KitCallLog.h"

using VeskPlatform::KitCallLog;

namespace {

constexpr const char* kMasked = "<set>";

// Every item of "a=<set>&b=&<set>" is a name with a masked or empty value, or the mark alone.
void expectOnlyMaskedItems(const std::string& items) {
  std::size_t at = 0;
  while (at <= items.size()) {
    std::size_t end = items.find('&', at);
    if (end == std::string::npos) end = items.size();
    const std::string item = items.substr(at, end - at);
    const std::size_t equals = item.find('=');
    const std::string value = equals == std::string::npos ? item : item.substr(equals + 1);
    if (!value.empty() && value != kMasked) std::abort();
    at = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string address(VeskFuzz::asText(data, size));
  const std::string masked = KitCallLog::maskedUrl(address);
  if (KitCallLog::maskedUrl(masked) != masked) std::abort();

  std::string rest = masked;
  if (const auto hash = rest.find('#'); hash != std::string::npos) {
    expectOnlyMaskedItems(rest.substr(hash + 1));
    rest.erase(hash);
  }
  if (const auto mark = rest.find('?'); mark != std::string::npos) {
    expectOnlyMaskedItems(rest.substr(mark + 1));
    rest.erase(mark);
  }
  // An address without a query, a fragment or a user part comes back unchanged.
  if (address.find_first_of("?#") == std::string::npos && address.find('@') == std::string::npos &&
      masked != address) {
    std::abort();
  }

  // The same text inside a JSON document: strings that look like addresses are masked wherever
  // they stand.
  const auto document = nlohmann::json::parse(address, nullptr, false);
  if (!document.is_discarded()) KitCallLog::maskedUrls(document);
  KitCallLog::maskedUrls(nlohmann::json::array({address, {{"url", address}}}));
  return 0;
}
