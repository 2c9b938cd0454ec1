#include "platform/foundation/PropertyList.h"

#include <cstdlib>
#include <memory>

#include <plist/plist.h>

#include "platform/foundation/Base64.h"

namespace VeskPlatform::PropertyList {

namespace {
constexpr long kAppleEpochOffset = 978307200;  // 2001-01-01 minus 1970-01-01 in seconds

nlohmann::json convert(plist_t node) {
  switch (plist_get_node_type(node)) {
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
      for (uint32_t i = 0; i < n; ++i) arr.push_back(convert(plist_array_get_item(node, i)));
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
        obj[key ? key : ""] = convert(value);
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
      double s = v["$date"].get<double>() - kAppleEpochOffset;
      auto sec = static_cast<int32_t>(s);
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
  if (bytes.empty()) return std::nullopt;
  plist_t root = nullptr;
  if (bytes.size() >= 8 && bytes.compare(0, 8, "bplist00") == 0) {
    plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  } else {
    plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  }
  if (!root) return std::nullopt;
  nlohmann::json out = convert(root);
  plist_free(root);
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
