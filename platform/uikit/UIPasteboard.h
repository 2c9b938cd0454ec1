#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The system-wide pasteboard that apps exchange data through (headless: kept in memory for the
// process). Items are bytes under a type identifier such as "public.jpeg"; setting data replaces
// what the pasteboard held. Safe from any thread.
class VESKPLATFORM_EXPORT UIPasteboard {
 public:
  static UIPasteboard& general();

  // The pasteboard's name, by which another app finds it.
  std::string name() const { return name_; }
  void setData(const std::string& data, const std::string& pasteboardType);
  std::optional<std::string> dataForPasteboardType(const std::string& pasteboardType) const;
  // Everything it holds, by type.
  std::map<std::string, std::string> items() const;

 private:
  explicit UIPasteboard(std::string name) : name_(std::move(name)) {}
  const std::string name_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> items_;
};

}  // namespace VeskPlatform
