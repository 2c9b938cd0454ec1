/*
 * Prints a snapshot as indented text by recursion, appending to one string; optional parts are
 * written only when they are set, so plain views give short lines.
 */
#include "platform/uikit/ViewOutline.h"

#include <cmath>
#include <string>

namespace VeskPlatform {

namespace {
std::string number(double v) {
  // Halves round away from zero: 2.5 prints as 3 and -2.5 as -3.
  const double r = std::round(v);
  return std::to_string(static_cast<long long>(r == 0 ? 0 : r));  // no "-0"
}

// Newlines are escaped so that a text cannot break the rule of one line per view.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string fileName(const std::string& path) {
  // Drops the directories, so the outline does not depend on where images are stored: "a/b/c.png"
  // gives "c.png".
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void write(const ViewSnapshot& node, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  out += node.kind;
  if (!node.name.empty()) out += "#" + node.name;
  out += " (" + number(node.frame.x) + "," + number(node.frame.y) + " " +
         number(node.frame.width) + "x" + number(node.frame.height) + ")";
  if (!node.text.empty()) out += " " + quoted(node.text);
  if (node.text.empty() && !node.placeholder.empty()) {
    out += " placeholder " + quoted(node.placeholder);
  }
  if (!node.imagePath.empty()) out += " image " + fileName(node.imagePath);
  if (node.selected) out += " selected";
  if (!node.enabled) out += " disabled";
  out += "\n";
  for (const auto& child : node.children) write(child, depth + 1, out);
}
}  // namespace

std::string outline(const ViewSnapshot& snapshot) {
  std::string out;
  write(snapshot, 0, out);
  return out;
}

}  // namespace VeskPlatform
