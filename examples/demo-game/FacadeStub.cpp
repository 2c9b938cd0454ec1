// Stand-in for the facade while its implementation is not in the core yet (VESK_DEMO_FACADE_STUB):
// every operation does nothing, except that initialisation reports success to the delegate.
#include "VeskAPI/DaduDID.h"

namespace VeskAPI {

// Empty because no operation here keeps anything between calls.
struct DaduDID::State {};

DaduDID& DaduDID::shared() {
  // Built on the first call and the same object ever after, so the reference DemoSession's
  // operations capture stays valid between script lines.
  static DaduDID instance;
  return instance;
}
DaduDID::DaduDID() = default;
DaduDID::~DaduDID() = default;

void DaduDID::sdkInitialize(const DaduDIDOptions&, std::shared_ptr<DaduDIDCallBackDelegate> d) {
  // Reports before returning, on the caller's thread, and doesn't keep the delegate; a null one is
  // skipped.
  if (d) d->onInitNotifierSuccess();
}
void DaduDID::sdkInitialize(std::shared_ptr<DaduDIDCallBackDelegate> d) {
  sdkInitialize({}, std::move(d));
}
// No callback follows this or the operations below, so a script's "wait" after one runs to its
// time limit: with 5 seconds it takes all 5 and counts as unanswered.
void DaduDID::accountLogin(const std::string&, std::shared_ptr<VeskPlatform::UIViewController>) {}
// Leaves DemoSession's lastUserInfo() empty even after a "getUserInfo" line.
std::optional<std::string> DaduDID::getUserInfo() { return std::nullopt; }
void DaduDID::accountLogout() {}
void DaduDID::pay(const std::string&) {}
void DaduDID::accountBind(const std::string&) {}
void DaduDID::accountDelete(const std::string&) {}
void DaduDID::socialShare(const std::string&) {}
void DaduDID::socialShare(const DaduDIDShareOptions&,
                          std::shared_ptr<VeskPlatform::UIViewController>) {}
void DaduDID::openBrowser(const std::string&) {}
void DaduDID::onEnterGame(const std::string&) {}
void DaduDID::onCreateRole(const std::string&) {}
void DaduDID::statisticsGameShippedFinish(const std::string&) {}
void DaduDID::statisticsPaidReportWithVolume(const std::string&) {}
void DaduDID::updateUserInfo(std::shared_ptr<VeskPlatform::UIViewController>) {}
void DaduDID::application(VeskPlatform::UIApplication&, const std::optional<nlohmann::json>&) {}
void DaduDID::application(VeskPlatform::UIApplication&, const VeskPlatform::URL&,
                          const nlohmann::json&) {}
// Always null, so a caller must check before using it.
std::shared_ptr<VeskAPIProtcol> DaduDID::sdk() const { return nullptr; }

}  // namespace VeskAPI
