/*
 * Chooses the linked addresses, with the configuration read anew on each call, and turns plain
 * sentences into attributed ones by laying word ranges over a base style.
 */
#include "China/View/Base/AgreementText.h"

#include "China/View/Base/PageColors.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/StringExtensions.h"

namespace VeskAPI {

namespace {
constexpr const char* kHelpSiteAgreement = "https://help.varlosk.com/agreement.html?name=";
constexpr const char* kPassportSignIn = "https://passport.dorq.com/signin/?redirect=";
constexpr const char* kCustomerServiceLogoff = "https://kf.dorq.com/?r=logoff";
}  // namespace

std::string serviceAgreementAddress() {
  const auto config = configModel();
  // An address that is present but empty is still returned, and linkedText() then makes no link of
  // it.
  if (config && config->service_agreement) return *config->service_agreement;
  return std::string(kHelpSiteAgreement) + "network_service_agreement";
}

std::string privacyPolicyAddress() {
  const auto config = configModel();
  if (config && config->privacy_policy) return *config->privacy_policy;
  return std::string(kHelpSiteAgreement) + "online_privacy_policy";
}

std::string accountLogoffAddress() {
  // The log-off address is itself the value of the redirect parameter, hence the encoding.
  return kPassportSignIn + urlEncode(kCustomerServiceLogoff);
}

VeskPlatform::AttributedString linkedText(
    const std::string& text, const std::vector<std::pair<std::string, std::string>>& links,
    const VeskPlatform::UIColor& color, const VeskPlatform::UIFont& font) {
  VeskPlatform::AttributedString out;
  out.string = text;
  // Ranges are a start and a length in bytes of the string, not in characters.
  out.foregroundColors.push_back({0, text.size(), color});
  out.fonts.push_back({0, text.size(), font});
  for (const auto& [word, address] : links) {
    // Only web addresses become links: anything else would open some other handler.
    if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) continue;
    // An empty word is ruled out first, because find() would match it at position 0.
    const auto at = word.empty() ? std::string::npos : text.find(word);
    if (at == std::string::npos) continue;
    // Added after the base colour, whose range it overlaps.
    out.foregroundColors.push_back({at, word.size(), kThemeColor()});
    out.links.push_back({at, word.size(), address});
  }
  return out;
}

}  // namespace VeskAPI
