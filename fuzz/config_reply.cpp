// The configuration server's reply and the configuration cache file. The same bytes are read as a
// reply body (decoded, made into the record, cached and read back) and as a cache file found at
// start-up when the server cannot be reached.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "China/CHConfigManager.h"
#include "China/CHConfigModel.h"
#include "FuzzApp.h"
#include "NetWorking/API/APIGetConfig.h"
#include "NetWorking/API/GetConfigResponse.h"
#include "VeskAPI/ConfigModel.h"
#include "platform/foundation/JSONText.h"

using namespace VeskAPI;
namespace JSONText = VeskPlatform::JSONText;

namespace {

// Runs the fall-back of a start-up that got no reply: it reads the cache file and must complete
// exactly once. Returns the record it delivered, if any.
std::optional<CHConfigModel> startFromCache() {
  CHConfigManager manager;
  int calls = 0;
  std::optional<CHConfigModel> delivered;
  manager.completion = [&](CHConfigManager::ConfigResult result) {
    ++calls;
    if (result.ok() == result.error.has_value()) std::abort();  // exactly one of the two
    delivered = std::move(result.value);
  };
  manager.retryFailed();
  if (calls != 1) std::abort();
  return delivered;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = VeskFuzz::asText(data, size);
  const std::string cachePath = *CHConfigManager::cacheFileURL();

  // As a reply body, read the way every JSON reply is read.
  const auto body = JSONText::parse(bytes);
  if (!body.is_discarded()) {
    (void)API::maskedConfigReply(body);
    std::string why;
    if (auto reply = GetConfigResponse::decode(body, &why)) {
      (void)reply->succeeded();
      (void)reply->errorCode();
      reply->cacheControl = "max-age=600";
      reply->lastModified = "Mon, 14 Dec 2026 08:00:00 GMT";
      reply->statusCode = 200;
      if (auto record =
              CHConfigManager::makeConfigModel(*reply, "1001", "7", "appkey-1001", "1.4.0")) {
        (void)ConfigModel(*record);
        // A record that was cached comes back the same at the next start.
        CHConfigManager writer;
        if (!writer.saveCache(*record)) std::abort();
        auto back = startFromCache();
        if (!back) std::abort();
        if (JSONText::validUtf8(bytes) == bytes &&
            JSONText::dump(back->toJSON()) != JSONText::dump(record->toJSON())) {
          std::abort();
        }
      }
    }
  }

  // As the cache file itself.
  std::ofstream(cachePath, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (auto record = startFromCache()) {
    (void)ConfigModel(*record);
    (void)CHConfigManager::isCacheExpired(*record);
    (void)CHConfigManager::cacheExpiredTime(*record);
  }
  VeskFuzz::finishInput();
  return 0;
}
