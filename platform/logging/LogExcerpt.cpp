/*
 * Builds a bounded excerpt by appending whole pieces until one does not fit, after which nothing
 * more is added. While pieces arrive, kept_ trails out_ at the last piece end that still leaves
 * room for mark_, so finish can cut back there without searching for a boundary. putText sends a
 * text through put one written character at a time, and finish uses the object up.
 */
#include "platform/logging/LogExcerpt.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/JSONText.h"

namespace VeskPlatform {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `room` bytes of `text`, less the start of a character that the cut would split.
std::string_view wholeCharacters(std::string_view text, std::size_t room) {
  if (room >= text.size()) return text;
  std::size_t end = room;
  // text[end] is the first byte left out; if it is a continuation byte, its character began before
  // the cut. With "a€" (61 E2 82 AC) and room 3, end steps from 3 to 1 and only "a" stays.
  for (int back = 0; back < 3 && end > 0 && isContinuationByte(text[end]); ++back) --end;
  return text.substr(0, end);
}

// Length of the character that starts at `at` of a well-formed UTF-8 text.
std::size_t characterLength(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, text.size() - at);
}

}  // namespace

LogExcerpt::LogExcerpt(std::size_t maxBytes, std::string cutMark)
    : max_(maxBytes),
      mark_(std::move(cutMark)),
      markFrom_(maxBytes > mark_.size() ? maxBytes - mark_.size() : 0) {}

bool LogExcerpt::put(std::string_view piece) {
  // out_ never grows past max_, so the subtraction cannot wrap.
  if (cut_ || piece.size() > max_ - out_.size()) {
    cut_ = true;
    return false;
  }
  out_ += piece;
  if (out_.size() <= markFrom_) kept_ = out_.size();
  return true;
}

bool LogExcerpt::putText(std::string_view text, CharacterWriter write, std::string* written) {
  if (written) written->clear();
  if (cut_) return false;
  const std::string_view head = wholeCharacters(text, max_ - out_.size());
  const std::string valid = JSONText::validUtf8(head);
  std::size_t at = 0;
  while (at < valid.size()) {
    const std::size_t length = characterLength(valid, at);
    character_.clear();
    write(character_, std::string_view(valid).substr(at, length));
    if (!put(character_)) break;
    at += length;
  }
  if (written) written->assign(valid, 0, at);
  // The second test catches a head that was written whole although the text went on beyond it.
  if (at < valid.size() || head.size() < text.size()) {
    cut_ = true;
    return false;
  }
  return true;
}

std::string LogExcerpt::finish() && {
  if (cut_) {
    out_.resize(kept_);
    out_ += mark_;
  }
  return std::move(out_);
}

}  // namespace VeskPlatform
