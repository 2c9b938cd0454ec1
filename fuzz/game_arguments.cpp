// The JSON texts a game hands to the facade: login, bind, pay, role, share, browser, deletion and
// statistics arguments, through the Global flavour's operations and the records both flavours
// read from them (order, role, share). No start-up ran, so calls that would reach a server fail
// without sending; every operation must still answer or return without crashing.
#include <cstdint>
#include <string>

#include "FuzzApp.h"
#include "Global/DaduDIDGB.h"
#include "VeskAPI/Product.h"
#include "VeskAPI/RoleInfo.h"
#include "VeskAPI/ShareModel.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPIProtcol.h"

using namespace VeskAPI;

namespace {

DaduDIDGB* gGlobal = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  gGlobal = new DaduDIDGB();  // kept for the process, like the facade's
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string json(VeskFuzz::asText(data, size));

  gGlobal->accountLogin(json, nullptr);
  gGlobal->accountBind(json);
  gGlobal->pay(json);
  gGlobal->accountDelete(json);
  gGlobal->socialShare(json);
  gGlobal->openBrowser(json);
  gGlobal->onEnterGame(json);
  gGlobal->onCreateRole(json);
  gGlobal->statisticsGameShippedFinish(json);
  gGlobal->statisticsPaidReportWithVolume(json);

  // The records read from an argument object, and the SDK's own JSON text of it.
  if (const auto dict = VeskAPIProtcol::parseObject(json)) {
    if (auto product = Product::fromJSON(*dict)) {
      (void)product->encode();
      (void)product->toDictionary();
    }
    (void)RoleInfo(*dict);
    (void)ShareModel(*dict);
    (void)Util::jsonData(*dict);
  }
  (void)toDict(json);

  VeskFuzz::finishInput();
  return 0;
}
