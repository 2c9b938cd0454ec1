#include "platform/foundation/PropertyList.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include <plist/plist.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/JSONText.h"

namespace VeskPlatform::PropertyList {

namespace {
constexpr long kAppleEpochOffset = 978307200;  // 2001-01-01 minus 1970-01-01 in seconds

// Lists nested deeper than this are unreadable, as JSON texts are: the property-list library and
// convert() below recurse once per level.
constexpr std::size_t kMaxDepth = JSONText::kMaxDepth;

// ---- Checks made before the bytes reach the property-list library ----
// The library aborts the process on a text or key holding U+0000 and recurses without bound
// through nested binary containers, so such lists are refused here, unread.

// Deepest nesting of <array> and <dict> elements in an XML list (self-closing ones do not count;
// texts cannot hold a raw "<"). Counting stops once it passes kMaxDepth.
std::size_t xmlDepth(const std::string& xml) {
  std::size_t depth = 0, deepest = 0;
  for (std::size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const bool closing = at + 1 < xml.size() && xml[at + 1] == '/';
    const std::size_t name = at + (closing ? 2 : 1);
    std::size_t length = 0;
    if (xml.compare(name, 5, "array") == 0) {
      length = 5;
    } else if (xml.compare(name, 4, "dict") == 0) {
      length = 4;
    } else {
      continue;
    }
    const std::size_t end = xml.find('>', name);
    if (end == std::string::npos) break;
    const char after = name + length < xml.size() ? xml[name + length] : '\0';
    if (after != '>' && after != '/' && after != ' ' && after != '\t' && after != '\n' &&
        after != '\r')
      continue;  // another element whose name starts alike
    if (closing) {
      if (depth > 0) --depth;
    } else if (xml[end - 1] != '/' && ++depth > deepest) {
      deepest = depth;
      if (deepest > kMaxDepth) break;
    }
  }
  return deepest;
}

bool xmlIsSafe(const std::string& xml) {
  // A NUL byte has no place in an XML document at all.
  return xml.find('\0') == std::string::npos && xmlDepth(xml) <= kMaxDepth;
}

// A binary list: "bplist00", the objects, a table of their offsets and a 32-byte trailer. Every
// text object (ASCII, UTF-16 or UTF-8) is checked for a zero character, and the nesting of the
// containers (arrays, sets, dictionaries) reachable from the top object is measured without
// recursion. A list whose layout cannot be followed is refused as well.
class BinaryCheck {
 public:
  explicit BinaryCheck(const std::string& bytes) : bytes_(bytes) {}

  bool safe() {
    if (bytes_.size() < 8 + 32) return false;
    const std::size_t trailer = bytes_.size() - 32;
    offsetSize_ = byte(trailer + 6);
    refSize_ = byte(trailer + 7);
    std::uint64_t count = 0, top = 0, table = 0;
    if (!number(trailer + 8, 8, count) || !number(trailer + 16, 8, top) ||
        !number(trailer + 24, 8, table))
      return false;
    if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || top >= count ||
        table > trailer || count > (trailer - table) / offsetSize_)
      return false;
    offsets_.resize(count);
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!number(table + i * offsetSize_, offsetSize_, offsets_[i]) || offsets_[i] >= table)
        return false;
      if (!textIsSafe(offsets_[i], table)) return false;
    }
    return depthIsBounded(top, table);
  }

 private:
  unsigned byte(std::size_t at) const { return static_cast<unsigned char>(bytes_[at]); }

  // Big-endian unsigned integer of `size` bytes at `at`.
  bool number(std::size_t at, std::size_t size, std::uint64_t& out) const {
    if (size > 8 || at > bytes_.size() || bytes_.size() - at < size) return false;
    out = 0;
    for (std::size_t k = 0; k < size; ++k) out = (out << 8) | byte(at + k);
    return true;
  }

  // Element count of the object whose marker is at `at`; `start` becomes where its body begins.
  bool count(std::size_t at, std::size_t end, std::uint64_t& n, std::size_t& start) const {
    n = byte(at) & 0x0F;
    start = at + 1;
    if (n != 0x0F) return true;
    if (start >= end || (byte(start) & 0xF0) != 0x10) return false;
    const std::size_t size = std::size_t{1} << (byte(start) & 0x0F);
    if (!number(start + 1, size, n) || start + 1 + size > end) return false;
    start += 1 + size;
    return true;
  }

  bool textIsSafe(std::size_t at, std::size_t end) const {
    const unsigned kind = byte(at) >> 4;
    if (kind != 0x5 && kind != 0x6 && kind != 0x7) return true;
    std::uint64_t n = 0;
    std::size_t start = 0;
    if (!count(at, end, n, start)) return false;
    const std::uint64_t unit = kind == 0x6 ? 2 : 1;
    if (n > (end - start) / unit) return false;
    for (std::uint64_t k = 0; k < n; ++k) {
      if (byte(start + k * unit) == 0 && (unit == 1 || byte(start + k * unit + 1) == 0))
        return false;
    }
    return true;
  }

  static bool isContainer(unsigned marker) {
    const unsigned kind = marker >> 4;
    return kind == 0xA || kind == 0xC || kind == 0xD;
  }

  // References held by the container at object `index`.
  bool children(std::uint64_t index, std::size_t end, std::vector<std::uint64_t>& out) const {
    out.clear();
    const std::size_t at = offsets_[index];
    const unsigned kind = byte(at) >> 4;
    std::uint64_t n = 0;
    std::size_t start = 0;
    if (!count(at, end, n, start)) return false;
    const std::uint64_t refs = kind == 0xD ? 2 * n : n;  // a dictionary: keys, then values
    if (n > (end - start) / refSize_ / (kind == 0xD ? 2 : 1)) return false;
    for (std::uint64_t k = 0; k < refs; ++k) {
      std::uint64_t ref = 0;
      if (!number(start + k * refSize_, refSize_, ref) || ref >= offsets_.size()) return false;
      out.push_back(ref);
    }
    return true;
  }

  // Nesting of the containers under the top object, measured on an explicit stack (post-order,
  // each object's height kept once found). The stack holds one chain of containers, refused once
  // it passes kMaxDepth; a container met again on its own chain is a cycle, refused as well.
  bool depthIsBounded(std::uint64_t top, std::size_t end) const {
    struct Frame {
      std::uint64_t index;
      std::vector<std::uint64_t> children;
      std::size_t next = 0;
      std::size_t deepestChild = 0;
    };
    constexpr std::size_t kUnknown = std::numeric_limits<std::size_t>::max();
    std::vector<std::size_t> height(offsets_.size(), kUnknown);
    std::vector<char> onChain(offsets_.size(), 0);
    std::vector<Frame> stack;
    const auto enter = [&](std::uint64_t index) {
      if (!isContainer(byte(offsets_[index]))) {
        height[index] = 0;
        return true;
      }
      std::vector<std::uint64_t> refs;
      if (!children(index, end, refs)) return false;
      if (stack.size() >= kMaxDepth) return false;
      onChain[index] = 1;
      stack.push_back({index, std::move(refs)});
      return true;
    };
    if (!enter(top)) return false;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.children.size()) {
        const std::size_t h = frame.deepestChild + 1;
        height[frame.index] = h;
        onChain[frame.index] = 0;
        stack.pop_back();
        if (!stack.empty()) stack.back().deepestChild = std::max(stack.back().deepestChild, h);
        continue;
      }
      const std::uint64_t child = frame.children[frame.next++];
      if (onChain[child]) return false;
      if (height[child] != kUnknown) {
        frame.deepestChild = std::max(frame.deepestChild, height[child]);
        if (stack.size() + height[child] > kMaxDepth) return false;
        continue;
      }
      if (!enter(child)) return false;
      if (height[child] == 0) continue;  // not a container: no frame was made
    }
    return true;
  }

  const std::string& bytes_;
  std::size_t offsetSize_ = 0, refSize_ = 0;
  std::vector<std::uint64_t> offsets_;
};

// The value of `node`; `readable` is cleared when containers nest deeper than kMaxDepth.
nlohmann::json convert(plist_t node, bool& readable, std::size_t depth = 1) {
  const plist_type type = plist_get_node_type(node);
  if ((type == PLIST_ARRAY || type == PLIST_DICT) && depth > kMaxDepth) {
    readable = false;
    return nullptr;
  }
  switch (type) {
    case PLIST_BOOLEAN: {
      uint8_t v = 0;
      plist_get_bool_val(node, &v);
      return v != 0;
    }
    case PLIST_UINT: {
      uint64_t v = 0;
      plist_get_uint_val(node, &v);
      return static_cast<int64_t>(v);
    }
    case PLIST_REAL: {
      double v = 0;
      plist_get_real_val(node, &v);
      return v;
    }
    case PLIST_STRING: {
      char* s = nullptr;
      plist_get_string_val(node, &s);
      std::string out = s ? s : "";
      free(s);
      return out;
    }
    case PLIST_KEY: {
      char* s = nullptr;
      plist_get_key_val(node, &s);
      std::string out = s ? s : "";
      free(s);
      return out;
    }
    case PLIST_DATA: {
      char* d = nullptr;
      uint64_t len = 0;
      plist_get_data_val(node, &d, &len);
      nlohmann::json out = {{"$data", Base64::encode(std::string(d, len))}};
      free(d);
      return out;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return {{"$date", static_cast<double>(sec) + kAppleEpochOffset + usec / 1e6}};
    }
    case PLIST_ARRAY: {
      nlohmann::json arr = nlohmann::json::array();
      uint32_t n = plist_array_get_size(node);
      for (uint32_t i = 0; i < n; ++i)
        arr.push_back(convert(plist_array_get_item(node, i), readable, depth + 1));
      return arr;
    }
    case PLIST_DICT: {
      nlohmann::json obj = nlohmann::json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        obj[key ? key : ""] = convert(value, readable, depth + 1);
        free(key);
      }
      free(it);
      return obj;
    }
    default:
      return nullptr;
  }
}

plist_t build(const nlohmann::json& v) {
  if (v.is_boolean()) return plist_new_bool(v.get<bool>() ? 1 : 0);
  if (v.is_number_integer()) return plist_new_uint(static_cast<uint64_t>(v.get<int64_t>()));
  if (v.is_number()) return plist_new_real(v.get<double>());
  if (v.is_string()) return plist_new_string(v.get<std::string>().c_str());
  if (v.is_array()) {
    plist_t arr = plist_new_array();
    for (const auto& e : v) plist_array_append_item(arr, build(e));
    return arr;
  }
  if (v.is_object()) {
    if (v.size() == 1 && v.contains("$date") && v["$date"].is_number()) {
      // A list date counts whole seconds from 2001 in 32 bits: later or earlier instants are
      // written as the last or first one it can hold, and a value that is not a number as 2001.
      double s = v["$date"].get<double>() - kAppleEpochOffset;
      if (std::isnan(s)) s = 0;
      s = std::clamp(s, static_cast<double>(std::numeric_limits<int32_t>::min()),
                     static_cast<double>(std::numeric_limits<int32_t>::max()));
      const auto sec = static_cast<int32_t>(s);
      return plist_new_date(sec, static_cast<int32_t>((s - sec) * 1e6));
    }
    if (v.size() == 1 && v.contains("$data") && v["$data"].is_string()) {
      const auto& text = v["$data"].get_ref<const std::string&>();
      std::string bytes = Base64::decode(text).value_or("");
      return plist_new_data(bytes.data(), bytes.size());
    }
    plist_t dict = plist_new_dict();
    for (auto it = v.begin(); it != v.end(); ++it)
      plist_dict_set_item(dict, it.key().c_str(), build(it.value()));
    return dict;
  }
  return plist_new_string("");
}
}  // namespace

std::optional<nlohmann::json> parse(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  if (bytes.size() >= 8 && bytes.compare(0, 8, "bplist00") == 0) {
    if (!BinaryCheck(bytes).safe()) return std::nullopt;
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  } else {
    if (!xmlIsSafe(bytes)) return std::nullopt;
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  if (!root) return std::nullopt;
  bool readable = true;
  nlohmann::json out = convert(root, readable);
  plist_free(root);
  if (!readable) return std::nullopt;
  return out;
}

std::string toXml(const nlohmann::json& value) {
  plist_t root = build(value);
  char* xml = nullptr;
  uint32_t len = 0;
  plist_to_xml(root, &xml, &len);
  std::string out(xml ? xml : "", len);
  free(xml);
  plist_free(root);
  return out;
}

}  // namespace VeskPlatform::PropertyList
