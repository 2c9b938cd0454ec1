#include "platform/uikit/UIImage.h"

#include <cstdint>
#include <fstream>

namespace VeskPlatform {

namespace {
std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
}  // namespace

std::optional<UIImage> UIImage::contentsOfFile(const std::string& path) {
  // A PNG file starts with its 8-byte signature followed by the IHDR chunk (length 13), whose
  // first two fields are the width and height in pixels.
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  unsigned char head[24] = {};
  std::ifstream in(path, std::ios::binary);
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
  for (int i = 0; i < 8; ++i)
    if (head[i] != kSignature[i]) return std::nullopt;
  if (bigEndian32(head + 8) != 13 || std::string(reinterpret_cast<char*>(head + 12), 4) != "IHDR") {
    return std::nullopt;
  }
  std::uint32_t w = bigEndian32(head + 16), h = bigEndian32(head + 20);
  if (w == 0 || h == 0) return std::nullopt;
  return UIImage{path, std::nullopt, static_cast<double>(w), static_cast<double>(h)};
}

UIImage UIImage::filled(const UIColor& color, double width, double height) {
  return UIImage{std::nullopt, color, width, height};
}

}  // namespace VeskPlatform
