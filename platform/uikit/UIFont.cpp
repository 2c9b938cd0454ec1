#include "platform/uikit/UIFont.h"

#include <algorithm>
#include <vector>

namespace VeskPlatform {

namespace {
// Widths (in units of the font size) of the UTF-8 characters of `text`, one per character.
std::vector<double> characterWidths(const std::string& text) {
  std::vector<double> widths;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;  // continuation byte of the character before
    widths.push_back(c < 0x80 ? 0.6 : 1.0);
  }
  return widths;
}
}  // namespace

double UIFont::widthOfLine(const std::string& text) const {
  double units = 0;
  for (double w : characterWidths(text)) units += w;
  return units * pointSize;
}

CGSize UIFont::sizeOfText(const std::string& text, int maxLines, double maxWidth) const {
  if (text.empty()) return {0, 0};
  double widest = 0;
  std::size_t lines = 0;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find('\n', start);
    const auto line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    double width = 0;
    std::size_t wrapped = 1;
    for (double w : characterWidths(line)) {
      const double step = w * pointSize;
      if (maxWidth > 0 && width > 0 && width + step > maxWidth) {
        widest = std::max(widest, width);
        width = 0;
        ++wrapped;
      }
      width += step;
    }
    widest = std::max(widest, width);
    lines += wrapped;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (maxLines > 0) lines = std::min<std::size_t>(lines, static_cast<std::size_t>(maxLines));
  return {widest, static_cast<double>(lines) * lineHeight()};
}

}  // namespace VeskPlatform
