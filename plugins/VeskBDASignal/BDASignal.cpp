#include "BDASignal.h"

#include <string>

#include "VeskAPI/Constants.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/BDASignalKit.h"

namespace VeskBDASignal {

namespace {

// A stored text read as a Boolean the way the user-defaults store reads one: after leading white
// space, an optional sign and leading zeros, a text starting with Y, y, T, t or a digit 1-9 is on.
bool textIsOn(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\n\v\f\r");
  if (i == std::string::npos) return false;
  if (text[i] == '+' || text[i] == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  if (i == text.size()) return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

}  // namespace

static const VeskAPI::ModuleRegistrar<BDASignal> registrar("VeskBDASignal.BDASignal");

bool BDASignal::isEnabled() {
  const auto stored =
      VeskPlatform::UserDefaults::standard().object(VeskAPI::PARAMETERKEY::bdaEnabled);
  if (!stored) return true;
  if (stored->is_boolean()) return stored->get<bool>();
  if (stored->is_number()) return stored->get<double>() != 0.0;
  if (stored->is_string()) return textIsOn(stored->get<std::string>());
  return false;
}

void BDASignal::handleInitThirdPart(VeskAPI::VeskModuleName /*kind*/,
                                    const nlohmann::json& /*settings*/,
                                    const std::string& /*thinkingDistinctId*/) {
  // Nothing to start: the module works through the application hooks only.
}

void BDASignal::handleDidFinishLaunching(VeskPlatform::UIApplication& /*application*/,
                                         const std::optional<nlohmann::json>& launchOptions) {
  if (!isEnabled()) return;
  VeskPlatform::BDASignalKit::enableIdfa(true);
  VeskPlatform::BDASignalKit::didFinishLaunchingWithOptions(launchOptions, std::nullopt);
}

void BDASignal::handleOpenURL(VeskPlatform::UIApplication& /*application*/,
                              const VeskPlatform::URL& url, const nlohmann::json& /*options*/) {
  const std::string& text = url.absoluteString();
  if (isEnabled()) VeskPlatform::BDASignalKit::anylyseDeeplinkClickidWithOpenUrl(text);
}

}  // namespace VeskBDASignal
