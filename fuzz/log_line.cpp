// The log file's line writer: a message and metadata (a JSON object: texts, nested objects and
// arrays) from the fuzzer, written by the file handler as one line. The line must be one JSON
// object whose "msg" is the message and whose members under secret keys are masked. The system-log
// handler writes the same record in its own form.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "FuzzApp.h"
#include "Logs/LogText.h"
#include "VeskAPI/FileRotationLogHandler.h"
#include "VeskAPI/OSLogHandler.h"
#include "platform/foundation/JSONText.h"

using namespace VeskAPI;
namespace JSONText = VeskPlatform::JSONText;
using VeskPlatform::Metadata;
using VeskPlatform::MetadataValue;

namespace {

std::unique_ptr<FileRotationLogHandler> gFile;
std::unique_ptr<OSLogHandler> gSystem;

// The members every line starts with; metadata under these names is not checked.
const std::set<std::string> kLineMembers = {"time", "level", "label", "caller", "msg"};

Metadata metadataOf(const nlohmann::json& object) {
  Metadata metadata;
  for (auto it = object.begin(); it != object.end(); ++it) {
    metadata[it.key()] = it->is_string() ? MetadataValue(it->get<std::string>())
                                         : MetadataValue::collection(*it);
  }
  return metadata;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  // No rotation: the live file holds only the line of the current input.
  gFile = std::make_unique<FileRotationLogHandler>(
      "com.zorvit.dadudid.fuzz", "Logs/fuzz.log", "600", DaduDIDRotationConfig(1ULL << 40, 1),
      Metadata{{"appId", "1001"}, {"accessToken", "handler-secret"}});
  gSystem = std::make_unique<OSLogHandler>("com.zorvit.dadudid.fuzz",
                                           Metadata{{"appId", "1001"}}, false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = VeskFuzz::asText(data, size);
  // The message, then (after a unit separator) the record's metadata as a JSON object.
  const auto [messageBytes, metadataBytes] = VeskFuzz::splitAt(bytes, '\x1f');
  const std::string message(messageBytes);
  std::optional<Metadata> metadata;
  const auto object = JSONText::parse(metadataBytes);
  if (object.is_object()) metadata = metadataOf(object);

  const std::string& path = gFile->fileURL();
  if (truncate(path.c_str(), 0) != 0) std::abort();
  gFile->log(VeskPlatform::LogLevel::info, message, metadata, "VeskAPI", "Sources/Fuzz.cpp",
             "fuzz()", 42);
  gSystem->log(VeskPlatform::LogLevel::warning, message, metadata, "VeskAPI", "Sources/Fuzz.cpp",
               "fuzz()", 42);

  std::string line = readFile(path);
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) std::abort();
  line.resize(line.size() - 2);
  if (line.find('\n') != std::string::npos || line.find('\r') != std::string::npos) std::abort();

  const auto written = JSONText::parse(line);
  if (!written.is_object()) std::abort();
  if (!(metadata && metadata->count("msg")) && written.value("msg", std::string()) != JSONText::validUtf8(message)) {
    std::abort();
  }
  Metadata all = {{"appId", "1001"}, {"accessToken", "handler-secret"}};
  if (metadata) {
    for (const auto& [key, value] : *metadata) all[key] = value;
  }
  for (const auto& [key, value] : all) {
    if (kLineMembers.count(key)) continue;
    const auto member = written.find(key);
    if (member == written.end() || !member->is_string()) std::abort();
    if (LogText::isSecretKey(key) ? *member != LogText::kRedacted
                                  : (!value.isCollection() && *member != value.description())) {
      std::abort();
    }
  }
  return 0;
}
