// The China user state as a start-up finds it on the device: the bytes are the keychain item
// store's file and, after the first 0x01 byte, the user-defaults file (either part empty: no such
// file). Loading the current user and the history accounts never crashes; the history holds each
// passport id once; a second load (now from the keychain, the clear-text copies of an earlier
// install moved) gives the same user and list; and the list saved and loaded again is the same.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "China/CHAccountService.h"
#include "FuzzApp.h"
#include "VeskAPI/CHUserModel.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"

using namespace VeskAPI;
namespace fs = std::filesystem;

namespace {

// Two app roots used in turn: the user defaults are read again only when the root changes.
std::string gRoots[2];
int gTurn = 0;

using Entries = std::vector<std::pair<std::string, std::string>>;  // passport id, token

Entries history() {
  Entries entries;
  for (const auto& user : CHAccountService::shared().historyUserArr()) {
    entries.emplace_back(user->passportID(), user->token());
  }
  return entries;
}

void clearHistory() {
  auto& service = CHAccountService::shared();
  for (auto size = service.historyUserArr().size(); size > 0; --size) {
    service.removeHistoryUser(size - 1);
  }
}

// Replaces the file at `path` with `bytes`, or removes it when there are none.
void place(const std::string& path, std::string_view bytes) {
  std::error_code ec;
  fs::remove(path, ec);
  fs::remove(path + ".damaged", ec);
  if (bytes.empty()) return;
  fs::create_directories(fs::path(path).parent_path(), ec);
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Loaded {
  std::string token;
  std::string passport;
  int loginType = 0;
  Entries entries;
};

// Empties the list in memory only: removing entries saves the list, so the store's file is put
// back as it was.
void forgetHistory() {
  const std::string path = VeskPlatform::Keychain::storePath();
  std::ifstream in(path, std::ios::binary);
  const bool existed = in.good();
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  in.close();
  clearHistory();
  place(path, existed ? std::string_view(bytes) : std::string_view());
  if (existed && bytes.empty()) std::ofstream(path, std::ios::binary | std::ios::trunc);
}

Loaded load() {
  forgetHistory();
  auto& service = CHAccountService::shared();
  service.loadHistoryUsers();
  const auto& user = service.currentUser();
  return {user->token(), user->passportID(), user->loginType(), history()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  for (int i = 0; i < 2; ++i) {
    gRoots[i] = VeskFuzz::appFolder() + "/user-root-" + std::to_string(i);
    fs::create_directories(gRoots[i]);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [keychain, defaults] = VeskFuzz::splitAt(VeskFuzz::asText(data, size), '\x01');
  gTurn ^= 1;
  VeskPlatform::AppContainer::setRoot(gRoots[gTurn]);
  place(VeskPlatform::Keychain::storePath(), keychain);
  place(VeskPlatform::UserDefaults::standard().filePath(), defaults);

  const Loaded first = load();
  std::set<std::string> passports;
  for (const auto& entry : first.entries) {
    if (!passports.insert(entry.first).second) std::abort();  // each passport id once
  }

  // The second start finds what the first one moved into the keychain.
  const Loaded second = load();
  if (second.token != first.token || second.passport != first.passport ||
      second.loginType != first.loginType || second.entries != first.entries) {
    std::abort();
  }

  // What the service saves, it loads again.
  CHAccountService::shared().saveHistoryUsers();
  if (load().entries != first.entries) std::abort();

  clearHistory();
  VeskFuzz::finishInput();
  return 0;
}
