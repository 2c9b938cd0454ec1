#pragma once

#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI::Util {

// Request signatures. A "dictionary" is a JSON object; its members are visited in ascending key
// order (code point order). Safe on any thread: the only shared state read is the configuration
// record and the device identifier.

// The canonical query of a dictionary, raw and percent-encoded, built from the same pairs.
struct CanonicalQuery {
  std::string serialStr;     // key=value&key=value, nothing encoded
  std::string urlEncodeStr;  // the same pairs with key and value percent-encoded
};

// Values render as: a text unchanged, an integer in decimal, a float in its shortest plain decimal
// form, a Boolean as 1 or 0. A nested object or array gives the fields the form body sends for it
// ("key[sub]=v", "key[]=v" per element); all pairs go in ascending byte order of their keys, an
// array's elements in their order. Pairs whose text is empty are left out, as are null values. A
// dictionary without any such pair gives two empty texts.
CanonicalQuery serialStrWithDict(const nlohmann::json& dict);

// MD5 signature: md5(serialStr + "&" + the request-signing secret), 32 lowercase hex digits.
std::string getSignStringWithDict(const nlohmann::json& dict);

// The same signature over a request record's JSON object (any type with a toJSON() member).
template <typename Record, typename = decltype(std::declval<const Record&>().toJSON())>
std::string getSignStringWithDict(const Record& record) {
  return getSignStringWithDict(nlohmann::json(record.toJSON()));
}

// The dictionary with "sign" set to the HMAC-SHA1 of its canonical query (any "sign" it had is
// left out of the signed text), keyed with the configuration's SDK app key. With no configuration
// record loaded the key is the empty text: the call never fails, the server rejects the request.
nlohmann::json addHmacSign(const nlohmann::json& dict);

// urlEncodeStr of the dictionary (without any "sign" member), "&sign=", then the percent-encoded
// HMAC signature.
std::string hmacSignedQuery(const nlohmann::json& dict);

// The client-information text sent to the SDK server (compact JSON, spaces and line feeds removed).
std::string clientInfoJson();

// The dictionary with the device and app members set (client_plat, sdk_version, app_id,
// phone_model, client_info, device_id) and "sign", the MD5 signature of the rest. A "sign" member
// the caller put in is signed with the rest and then replaced by the new signature (the Global
// order check signs the signed order parameters again). With no configuration record loaded,
// app_id is empty.
nlohmann::json signedParams(nlohmann::json dict);

// Base64 (standard alphabet, "=" padding, one line) of the bytes; the empty text for no bytes.
std::string base64Encoded(const std::string& data);

}  // namespace VeskAPI::Util
