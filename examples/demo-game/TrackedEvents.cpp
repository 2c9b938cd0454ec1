#include "TrackedEvents.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/JSONText.h"
#include "platform/kits/AnalyticsKit.h"

namespace fs = std::filesystem;

namespace VeskDemo {

void TrackedEvents::poll() {
  // The kit writes its files on a thread of its own: what was tracked so far is in them after this.
  VeskPlatform::AnalyticsKit::flush();
  const fs::path folder = fs::path(VeskPlatform::AppContainer::libraryDirectory()) / "Analytics";
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  std::set<fs::path> files;  // in name order, so events of one poll come out in a stable order
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) files.insert(it->path());
  }
  // Both analytics instances track the same steps: show the SDK's own when it is there.
  if (files.count(folder / "vesk_sdk.jsonl")) files.erase(folder / "vesk_game_sdk.jsonl");
  for (const auto& path : files) {
    auto& offset = offsets_[path.string()];
    const auto size = fs::file_size(path, ec);
    if (ec) continue;
    if (size < offset) offset = 0;  // the kit started the file anew
    if (size == offset) continue;
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string added(size - offset, '\0');
    in.read(added.data(), static_cast<std::streamsize>(added.size()));
    added.resize(static_cast<std::size_t>(in.gcount()));
    const auto lastNewline = added.rfind('\n');
    if (lastNewline == std::string::npos) continue;  // wait for the line to be complete
    offset += lastNewline + 1;
    std::size_t start = 0;
    while (start <= lastNewline) {
      const auto end = added.find('\n', start);
      std::string line = added.substr(start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      auto event = VeskPlatform::JSONText::parseOrdered(line);
      if (event.is_discarded()) event = {{"unreadable", line}};
      output_.event(event);
    }
  }
}

}  // namespace VeskDemo
