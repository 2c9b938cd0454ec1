#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Digests, encodings and request signatures computed the way the publisher's servers check them,
// straight from OpenSSL and independent of the SDK code under test. Tests use them to judge what
// the SDK sent.
namespace VeskTesting::Reference {

// Lowercase hexadecimal digests.
std::string md5Hex(const std::string& text);
std::string hmacSha1Hex(const std::string& key, const std::string& text);

// Standard alphabet with "=" padding, no line breaks.
std::string base64(const std::string& bytes);
// The bytes of a Base64 text; nothing when it is not valid Base64.
std::optional<std::string> base64Decode(const std::string& text);
// Base64 of the 16-byte MD5 digest (the password digest and the Passport signature).
std::string base64Md5(const std::string& text);

// "%XX" decoded; every other character, "+" included, kept as it is.
std::string percentDecode(const std::string& text);

// The canonical query text every request signature covers: keys ascending, pairs with an empty
// value and the member "sign" left out, each pair "key=value", joined by "&".
std::string canonicalQuery(const std::map<std::string, std::string>& fields);

// A form body as a server reads it: split at "&", each pair at its first "=", key and value
// percent-decoded, in the order sent (a repeated key such as "k[]" once per occurrence).
using FormFields = std::vector<std::pair<std::string, std::string>>;
FormFields formFields(const std::string& body);
// The canonical query text over a form's fields: as above, a repeated key's pairs in the order
// they were sent; with `keepSign` a "sign" field stays (a signature covering an earlier one).
std::string canonicalQuery(FormFields fields, bool keepSign = false);

// Decrypts a Passport personal field (Base64 of concatenated RSA PKCS#1 v1.5 blocks) with the
// development private key; nothing when it does not decrypt.
std::optional<std::string> decryptPersonalField(const std::string& base64Text);

}  // namespace VeskTesting::Reference
