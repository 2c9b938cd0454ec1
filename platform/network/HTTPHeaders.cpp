/*
 * Keeps the fields in a vector searched linearly; set and add both look a name up first, so a
 * second field of the same name is never appended.
 */
#include "platform/network/HTTPHeaders.h"

#include <algorithm>

namespace VeskPlatform {

namespace {
// Folds ASCII letters only, so the result doesn't depend on the locale.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool HTTPHeaders::sameName(const std::string& a, const std::string& b) {
  // The size check must come first: std::equal takes its length from `a` and would read past a
  // shorter `b`.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

HTTPHeaders::HTTPHeaders(std::initializer_list<Field> fields) {
  for (const auto& f : fields) set(f.first, f.second);
}

std::vector<HTTPHeaders::Field>::iterator HTTPHeaders::find(const std::string& name) {
  return std::find_if(fields_.begin(), fields_.end(),
                      [&](const Field& f) { return sameName(f.first, name); });
}

void HTTPHeaders::set(const std::string& name, const std::string& value) {
  auto it = find(name);
  if (it == fields_.end()) {
    fields_.emplace_back(name, value);
  } else {
    *it = Field(name, value);
  }
}

void HTTPHeaders::add(const std::string& name, const std::string& value) {
  auto it = find(name);
  if (it == fields_.end()) {
    fields_.emplace_back(name, value);
  } else {
    // The first spelling stays: "Accept: x" plus add("accept", "y") gives "Accept: x, y".
    it->second += ", " + value;
  }
}

void HTTPHeaders::remove(const std::string& name) {
  auto it = find(name);
  // One erase is enough, as names are unique.
  if (it != fields_.end()) fields_.erase(it);
}

std::optional<std::string> HTTPHeaders::value(const std::string& name) const {
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) return f.second;
  }
  // Absent differs from present but empty, which contains() relies on.
  return std::nullopt;
}

HTTPHeaders HTTPHeaders::merged(const HTTPHeaders& over) const {
  HTTPHeaders out = *this;
  for (const auto& f : over.fields_) out.set(f.first, f.second);
  return out;
}

}  // namespace VeskPlatform
