#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// An ordered set of HTTP header fields. Names compare without regard to case; a name appears at
// most once (setting it again replaces the field in place, under the new spelling).
class VESKPLATFORM_EXPORT HTTPHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Field> fields);

  void set(const std::string& name, const std::string& value);
  // Like set(), but a field already present keeps its place and gets ", " and `value` appended
  // (how repeated reply fields are combined).
  void add(const std::string& name, const std::string& value);
  void remove(const std::string& name);
  std::optional<std::string> value(const std::string& name) const;
  bool contains(const std::string& name) const { return value(name).has_value(); }

  // This set with every field of `over` set on top of it.
  HTTPHeaders merged(const HTTPHeaders& over) const;

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  bool operator==(const HTTPHeaders& o) const { return fields_ == o.fields_; }

  static bool sameName(const std::string& a, const std::string& b);

 private:
  std::vector<Field>::iterator find(const std::string& name);
  std::vector<Field> fields_;
};

}  // namespace VeskPlatform
