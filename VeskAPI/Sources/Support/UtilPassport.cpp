#include "VeskAPI/UtilPassport.h"

#include <array>

#include "Support/QueryValue.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskRSAEncryptor.h"
#include "VeskBuildSettings.h"

namespace VeskAPI::Util {

namespace {

// Parameters that carry personal data; their values travel only RSA-encrypted.
constexpr std::array<const char*, 9> kEncryptedKeys = {"passportId", "phone",    "email",
                                                       "cardId",     "name",     "deviceId",
                                                       "idCardNo",   "realName", "bindPhone"};

}  // namespace

std::optional<std::string> passportURL(const std::string& path, nlohmann::json params) {
  auto config = configModel();
  if (!config) return std::nullopt;  // no app id, key or server to address: send nothing
  if (!params.is_object()) params = nlohmann::json::object();

  params["appId"] = config->AppID;
  params["version"] = Version::channelVersion;
  params["deviceId"] = deviceID();

  for (const char* name : kEncryptedKeys) {
    auto member = params.find(name);
    if (member == params.end()) continue;
    // A fresh encryptor per field; an empty value encrypts to the empty text and is left out
    // of the query. A field that cannot be encrypted fails the whole address rather than
    // sending the request with that field missing.
    auto encrypted =
        VeskRSAEncryptor(BuildSettings::kPassportPublicKey).encryptData(queryValueText(*member));
    if (!encrypted) return std::nullopt;
    *member = *encrypted;
  }

  CanonicalQuery query = serialStrWithDict(params);
  std::string sign =
      OCTool::signEncode(query.serialStr + ":" + path + ":" + config->appKey).value_or("");
  return config->sdkserver + "/v3/" + path + "?" + query.urlEncodeStr + "&sign=" + urlEncode(sign);
}

}  // namespace VeskAPI::Util
