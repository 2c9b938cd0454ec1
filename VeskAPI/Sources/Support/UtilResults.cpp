/*
 * Turns SDK and channel outcomes into JSON text and reads an error code back out of such text. The
 * builders fill in a default for each absent value, assemble a json object and pass it through
 * jsonData, which runs the recursive writer. A string or value that cannot be written fails the
 * whole write, and the builders then return an empty string rather than partial JSON. Reading goes
 * the other way: the text is parsed, and the channel's code is preferred to the SDK's. Nothing is
 * shared between calls.
 */
#include "VeskAPI/UtilResults.h"

#include <cmath>
#include <limits>

#include "Support/JsonNumber.h"
#include "Support/Utf8.h"
#include "VeskAPI/VeskCode.h"
#include "platform/foundation/JSONText.h"

namespace VeskAPI::Util {

namespace {

using json = nlohmann::json;

bool writeString(const std::string& text, std::string& out) {
  if (!Utf8::decode(text)) return false;
  static const char* hex = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    // Where char is signed, a UTF-8 byte from 0x80 up would be negative, pass the c < 0x20 test
    // and be escaped as a control byte.
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '/':
        out += "\\/";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 0x0F]);
        } else {
          out.push_back(ch);  // ASCII and raw UTF-8
        }
    }
  }
  out.push_back('"');
  return true;
}

// Values nested deeper than this are not written: the writer recurses once per level, and a
// value read from outside is at most JSONText::kMaxDepth deep, plus the few levels of the result
// that holds it.
constexpr std::size_t kMaxWriteDepth = 2 * VeskPlatform::JSONText::kMaxDepth;

// Appends to out as it goes, so after false out may hold half a value and must be discarded. The
// outermost value has depth 1; only objects and arrays are held to the limit, so a scalar inside
// the deepest permitted array is still written.
bool writeValue(const json& value, std::string& out, std::size_t depth = 1) {
  if ((value.is_object() || value.is_array()) && depth > kMaxWriteDepth) return false;
  switch (value.type()) {
    case json::value_t::object: {
      // The object's members are kept in a std::map: ascending byte order, which for UTF-8
      // keys is code point order.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeString(key, out)) return false;
        out.push_back(':');
        if (!writeValue(member, out, depth + 1)) return false;
      }
      out.push_back('}');
      return true;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : value) {
        if (!first) out.push_back(',');
        first = false;
        if (!writeValue(element, out, depth + 1)) return false;
      }
      out.push_back(']');
      return true;
    }
    case json::value_t::string:
      return writeString(value.get_ref<const std::string&>(), out);
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case json::value_t::number_integer:
      out += std::to_string(value.get<int64_t>());
      return true;
    // Kept apart from the signed case: read as int64_t, a value above 2^63-1 would come out
    // negative.
    case json::value_t::number_unsigned:
      out += std::to_string(value.get<uint64_t>());
      return true;
    case json::value_t::number_float: {
      // A double without a text fails the whole write; null is not put in its place.
      auto text = shortestDouble(value.get<double>());
      if (!text) return false;
      out += *text;
      return true;
    }
    case json::value_t::null:
      out += "null";
      return true;
    default:  // binary and discarded values have no JSON text
      return false;
  }
}

json resultPart(int64_t code, const std::optional<std::string>& msg) {
  return json{{"code", code}, {"msg", msg.value_or("")}};
}

// An absent product, or one that is an array or scalar, becomes {}, so the "product" member is an
// object in every result.
json productObject(const std::optional<json>& product) {
  return product && product->is_object() ? *product : json::object();
}

// An integral JSON number that fits in 64 bits, else nothing.
std::optional<int64_t> integralCode(const json& object) {
  auto it = object.find("code");
  if (it == object.end()) return std::nullopt;
  // is_number_integer() is also true for unsigned values, so they are excluded here and
  // range-checked below.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<int64_t>();
  if (it->is_number_unsigned()) {
    auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return static_cast<int64_t>(v);
  }
  // A whole-valued double counts as a code: 3.0 gives 3, while 3.5 gives nothing.
  if (it->is_number_float()) {
    double v = it->get<double>();
    // 2^63 itself is out of range; every double below it converts exactly.
    if (!std::isfinite(v) || std::trunc(v) != v || v < -9223372036854775808.0 ||
        v >= 9223372036854775808.0)
      return std::nullopt;
    return static_cast<int64_t>(v);
  }
  return std::nullopt;
}

}  // namespace

// Accepts only an object or array at the top level. The text is built in a local, so a failed
// write hands no fragment to the caller.
std::optional<std::string> jsonData(const json& dict) {
  if (!dict.is_object() && !dict.is_array()) return std::nullopt;
  std::string out;
  if (!writeValue(dict, out)) return std::nullopt;
  return out;
}

// An absent channel code is written as VeskCode::Null, which getErrorCodeinResult passes over.
// With sdkCode 7 and no channel code, reading the result back therefore gives 7.
std::string commonCallbackJson(int64_t sdkCode, const std::optional<std::string>& sdkMsg,
                               std::optional<int64_t> channelCode,
                               const std::optional<std::string>& channelMsg) {
  json result{{"sdk", resultPart(sdkCode, sdkMsg)},
              {"channel", resultPart(channelCode.value_or(VeskCode::Null), channelMsg)}};
  return jsonData(result).value_or("");
}

std::string paySuccessOrFailJson(int64_t sdkCode, const std::optional<std::string>& sdkMsg,
                                 std::optional<int64_t> channelCode,
                                 const std::optional<std::string>& channelMsg,
                                 const std::optional<std::string>& orderID,
                                 const std::optional<std::string>& gameTradeNo,
                                 const std::optional<json>& product) {
  json result{
      {"sdk", resultPart(sdkCode, sdkMsg)},
      {"channel", resultPart(channelCode.value_or(VeskCode::Null), channelMsg)},
      {"order", {{"orderId", orderID.value_or("")}, {"gameTradeNo", gameTradeNo.value_or("")}}},
      {"product", productObject(product)}};
  return jsonData(result).value_or("");
}

// The fields sit at the top level with no "sdk" or "channel" part, so getErrorCodeinResult returns
// VeskCode::Null for this text.
std::string payCancelJson(const std::optional<std::string>& orderID,
                          const std::optional<std::string>& gameTradeNo,
                          const std::optional<json>& product) {
  json result{{"orderId", orderID.value_or("")},
              {"gameTradeNo", gameTradeNo.value_or("")},
              {"product", productObject(product)}};
  return jsonData(result).value_or("");
}

// Text that does not parse, a non-object, and a result without a usable code all give
// VeskCode::Null, so callers cannot tell these cases apart.
int64_t getErrorCodeinResult(const std::string& result) {
  json parsed = VeskPlatform::JSONText::parse(result);
  if (parsed.is_discarded() || !parsed.is_object()) return VeskCode::Null;
  auto channel = parsed.find("channel");
  if (channel != parsed.end() && channel->is_object()) {
    auto code = integralCode(*channel);
    if (code && *code != VeskCode::Null) return *code;
  }
  auto sdk = parsed.find("sdk");
  if (sdk != parsed.end() && sdk->is_object()) {
    if (auto code = integralCode(*sdk)) return *code;
  }
  return VeskCode::Null;
}

}  // namespace VeskAPI::Util
