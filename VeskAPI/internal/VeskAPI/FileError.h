#pragma once

#include <exception>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Why a log file handler could not be set up. Locations are absolute paths; the description writes
// them in file URL form ("file:///...").
class FileError : public std::exception {
 public:
  enum class Case {
    isNotFile,
    invalidPermission,
    creatingDirectoryFailed,
    creatingFileFailed,
    openingForWritingFailed,
    deletingFailed,
  };

  static FileError isNotFile(std::string location);
  static FileError invalidPermission(std::string location, std::string permission);
  static FileError creatingDirectoryFailed(std::string location);
  static FileError creatingFileFailed(std::string location);
  static FileError openingForWritingFailed(std::string location);
  static FileError deletingFailed(std::string location);

  Case kind() const { return case_; }
  const std::string& location() const { return location_; }
  const std::string& permission() const { return permission_; }  // invalidPermission only

  // e.g. "invalid file permission. file: file:///app/Documents/a.log, permission: 8".
  const std::string& description() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const FileError& other) const;
  bool operator!=(const FileError& other) const { return !(*this == other); }

  // The file URL text of an absolute path, as used in descriptions and diagnostics.
  static std::string locationText(const std::string& path);

 private:
  FileError(Case kind, std::string location, std::string permission);

  Case case_;
  std::string location_;
  std::string permission_;
  std::string description_;
};

}  // namespace VeskAPI
