#pragma once

#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

enum class KeychainError {
  itemNotFound,  // no item under that service and key
  unavailable,   // the store cannot be read or written (locked device, unwritable folder)
  notText,       // the item exists but its bytes are not UTF-8 text
};

VESKPLATFORM_EXPORT const char* describe(KeychainError error);

template <typename T>
struct KeychainResult {
  std::optional<T> value;
  std::optional<KeychainError> error;
  bool ok() const { return !error.has_value(); }
};

// The keychain item store: byte items by item class, service and key. All items of the app live in
// one file, Library/Keychains/items.json (mode 0600, folder 0700), written atomically. A damaged
// file is moved aside to items.json.damaged and the store starts empty; temporary copies left by a
// writer killed before this process started are removed when the process first reads the file.
// Services and keys are stored as UTF-8 (invalid bytes replaced the same way on every call). A
// handle is cheap; make one per use. Reads keep the file's parse while the file stays as it was,
// and a write puts its own; a change of the file by anyone else is seen by the next read. Safe
// from any thread (one process-wide lock around the file).
class VESKPLATFORM_EXPORT Keychain {
 public:
  explicit Keychain(std::string service, std::string itemClass = "genp");

  KeychainResult<std::string> getString(const std::string& key) const;
  KeychainResult<std::string> getData(const std::string& key) const;  // raw bytes
  std::optional<KeychainError> set(const std::string& key, const std::string& bytes) const;
  std::optional<KeychainError> remove(const std::string& key) const;

  const std::string& service() const { return service_; }

  // The file holding the app's items (under the current app root).
  static std::string storePath();

 private:
  std::string service_;
  std::string itemClass_;
};

}  // namespace VeskPlatform
