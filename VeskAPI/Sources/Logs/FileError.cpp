/*
 * Builds file errors that carry a ready description. Each named factory fixes the case and passes
 * an empty permission where the case has none. The constructor then composes the description once,
 * showing the path as a file URL, so later reads need no formatting.
 */
#include "VeskAPI/FileError.h"

#include <string_view>

namespace VeskAPI {

FileError::FileError(Case kind, std::string location, std::string permission)
    : case_(kind), location_(std::move(location)), permission_(std::move(permission)) {
  // Reads the member because the parameter was already moved from in the initializer list.
  const std::string url = locationText(location_);
  switch (case_) {
    case Case::isNotFile:
      description_ = url + " is not a file";
      break;
    case Case::invalidPermission:
      description_ = "invalid file permission. file: " + url + ", permission: " + permission_;
      break;
    case Case::creatingDirectoryFailed:
      description_ = "failed to create a directory: " + url;
      break;
    case Case::creatingFileFailed:
      description_ = "failed to create a file: " + url;
      break;
    case Case::openingForWritingFailed:
      description_ = "failed to open a file for writing: " + url;
      break;
    case Case::deletingFailed:
      description_ = "failed to delete a file: " + url;
      break;
  }
}

FileError FileError::isNotFile(std::string location) {
  return {Case::isNotFile, std::move(location), ""};
}
FileError FileError::invalidPermission(std::string location, std::string permission) {
  return {Case::invalidPermission, std::move(location), std::move(permission)};
}
FileError FileError::creatingDirectoryFailed(std::string location) {
  return {Case::creatingDirectoryFailed, std::move(location), ""};
}
FileError FileError::creatingFileFailed(std::string location) {
  return {Case::creatingFileFailed, std::move(location), ""};
}
FileError FileError::openingForWritingFailed(std::string location) {
  return {Case::openingForWritingFailed, std::move(location), ""};
}
FileError FileError::deletingFailed(std::string location) {
  return {Case::deletingFailed, std::move(location), ""};
}

// The description is not compared, since it derives entirely from these three fields.
bool FileError::operator==(const FileError& other) const {
  return case_ == other.case_ && location_ == other.location_ && permission_ == other.permission_;
}

std::string FileError::locationText(const std::string& path) {
  // Percent-encode what may not stand in a URL path, as a file URL's text does.
  static const char* const kHex = "0123456789ABCDEF";
  std::string text = "file://";
  for (char ch : path) {
    // Where char is signed, a byte above 0x7F would be negative and the shift below would index
    // before kHex.
    const auto c = static_cast<unsigned char>(ch);
    // '%' is not in the list, so a literal one becomes "%25" and cannot be mistaken for an escape.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!$&'()*+,;=:@/").find(ch) != std::string_view::npos;
    if (plain) {
      text.push_back(ch);
    } else {
      text.push_back('%');
      text.push_back(kHex[c >> 4]);
      text.push_back(kHex[c & 0xF]);
    }
  }
  return text;
}

}  // namespace VeskAPI
