// A small game built against the installed SDK: it sees only the public headers and finds every
// plug-in module it was built with.
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "DavarData/SdkBiClient.h"
#include "VeskAPI/VeskAPI.h"

int main() {
  std::set<std::string> expected;
  std::stringstream list(VESK_MODULES);
  for (std::string name; std::getline(list, name, ',');) {
    if (!name.empty()) expected.insert(name);
  }
  int failures = 0;
  for (int raw = 0; raw <= static_cast<int>(VeskAPI::VeskModuleName::douyinOS); ++raw) {
    const auto kind = static_cast<VeskAPI::VeskModuleName>(raw);
    const std::string framework = VeskAPI::frameworkName(kind);
    if (expected.count(framework) == 0) continue;
    const bool found = VeskAPI::RouterManager::moduleClass(kind) != nullptr;
    std::printf("%s: %s\n", VeskAPI::rawValue(kind), found ? "found" : "MISSING");
    if (!found) ++failures;
    expected.erase(framework);
  }
  for (const auto& unknown : expected) {
    std::printf("%s: not a module kind\n", unknown.c_str());
    ++failures;
  }
  // The SDK's web page is public: a game may make and present one itself.
  const auto page = std::make_shared<VeskAPI::WebViewController>("https://example.com/", true,
                                                                 false, false, 0, 50);
  const bool pageReady = page->size().width == 70 && page->size().height == 90 &&
                         VeskAPI::webCmdFromRaw("captcha_result") == VeskAPI::WebCmd::createCaptcha;
  std::printf("web page: %s\n", pageReady ? "ready" : "WRONG");
  if (!pageReady) ++failures;
  std::printf("SDK %s, facade %s\n", VeskAPI::Version::SDKVersion,
              &VeskAPI::DaduDID::shared() != nullptr ? "ready" : "missing");
  // The reporting client links as a game calls it (its operations are exported).
  auto role = std::make_shared<DavarData::QjDataRoleInfo>();
  role->setRoleId(std::string("r-1"));
  void (*start)(const DavarData::SdkBiClient::Text&, const nlohmann::json&) =
      &DavarData::SdkBiClient::startStatistic;
  std::printf("reporting client %s, role %s\n", start ? "linked" : "missing",
              role->roleId().value_or("").c_str());
  return failures == 0 ? 0 : 1;
}
