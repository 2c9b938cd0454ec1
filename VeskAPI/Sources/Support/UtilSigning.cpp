#include "VeskAPI/UtilSigning.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "Support/Digest.h"
#include "Support/QueryValue.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/Version.h"
#include "VeskBuildSettings.h"
#include "platform/network/URLEncoding.h"

namespace VeskAPI {

std::string queryValueText(const nlohmann::json& value) {
  return VeskPlatform::formValueText(value);
}

namespace Util {

namespace {

std::string hmacSignature(const nlohmann::json& dict) {
  auto config = configModel();
  // No configuration record: sign with the empty key rather than fail; the SDK-server calls that
  // use this run only after initialisation.
  std::string key = config ? config->sdk_app_key : std::string();
  return hmacSha1(serialStrWithDict(dict).serialStr, CryptoAlgorithm::SHA1, key);
}

nlohmann::json withoutSign(nlohmann::json dict) {
  if (dict.is_object()) dict.erase("sign");
  return dict;
}

}  // namespace

CanonicalQuery serialStrWithDict(const nlohmann::json& dict) {
  CanonicalQuery query;
  if (!dict.is_object()) return query;
  // Signed is exactly what the form body sends: its fields with their texts as the form writes
  // them (a nested object or array as "key[sub]=v" and "key[]=v" per element), so that a server
  // reading the form's fields signs the same text. All fields then go in ascending byte order of
  // their keys (which for UTF-8 is code point order), the elements of an array in their own order.
  auto fields = VeskPlatform::formFields(dict);
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [key, text] : fields) {
    if (text.empty()) continue;
    query.serialStr.append("&").append(key).append("=").append(text);
    query.urlEncodeStr.append("&").append(urlEncode(key)).append("=").append(urlEncode(text));
  }
  if (!query.serialStr.empty()) query.serialStr.erase(0, 1);
  if (!query.urlEncodeStr.empty()) query.urlEncodeStr.erase(0, 1);
  return query;
}

std::string getSignStringWithDict(const nlohmann::json& dict) {
  return md5(serialStrWithDict(dict).serialStr + "&" + BuildSettings::kSigningSecret);
}

nlohmann::json addHmacSign(const nlohmann::json& dict) {
  nlohmann::json signedDict = withoutSign(dict);
  if (!signedDict.is_object()) signedDict = nlohmann::json::object();
  signedDict["sign"] = hmacSignature(signedDict);
  return signedDict;
}

std::string hmacSignedQuery(const nlohmann::json& dict) {
  nlohmann::json unsignedDict = withoutSign(dict);
  return serialStrWithDict(unsignedDict).urlEncodeStr +
         "&sign=" + urlEncode(hmacSignature(unsignedDict));
}

std::string clientInfoJson() {
  std::string osVersion = getOSVersion();
  nlohmann::json info{
      {"device_id", deviceID()},
      {"device_os",
       {{"brand", "apple"}, {"model", deviceModel() + osVersion}, {"os_version", osVersion}}},
      {"platform", "iOS"},
      {"sdk_version", "2.0"},
      {"dadudid_version", "2.0"}};
  std::string text = jsonData(info).value_or("");
  std::string compact;
  compact.reserve(text.size());
  for (char c : text)
    if (c != '\n' && c != ' ') compact.push_back(c);
  return compact;
}

nlohmann::json signedParams(nlohmann::json dict) {
  if (!dict.is_object()) dict = nlohmann::json::object();
  // A "sign" the caller put in (the Global order check re-signs the signed order parameters) is
  // part of the signed text; the new signature then replaces it.
  auto config = configModel();
  dict["client_plat"] = "iOS";
  dict["sdk_version"] = Version::SDKVersion;
  dict["app_id"] = config ? config->sdk_app_id : std::string();
  dict["phone_model"] = getDeviceModel();
  dict["client_info"] = clientInfoJson();
  dict["device_id"] = deviceID();
  dict["sign"] = getSignStringWithDict(dict);
  return dict;
}

std::string base64Encoded(const std::string& data) { return base64(data); }

}  // namespace Util
}  // namespace VeskAPI
