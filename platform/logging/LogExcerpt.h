#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/JSONText.h"

namespace VeskPlatform {

// What a log line shows of something long (a server reply, a body), bounded as the line writes
// it: escapes count at their written size. The excerpt is written piece by piece, each piece
// whole or not at all, and ends at the first piece that does not fit. A cut excerpt ends in a cut
// mark that counts within the bound: it goes back to the last piece that leaves room for the mark.
// A piece is whatever the writer makes one: a bracket, a number, one character of a text as the
// line writes it (an escape sequence whole). So nothing is split, and however long the source, no
// more of it is read or written than the bound holds. One excerpt for one line, on one thread.
// Defined here in full: each library that writes such lines (the platform layer, the core) has its
// own copy, and neither exports it.
class LogExcerpt {
 public:
  // Appends one character of a text to `out` as the log line writes it; `character` is one
  // well-formed UTF-8 sequence.
  using CharacterWriter = void (*)(std::string& out, std::string_view character);

  // A bound smaller than the mark shows the mark alone once cut.
  explicit LogExcerpt(std::size_t maxBytes, std::string cutMark = "…")
      : max_(maxBytes),
        mark_(std::move(cutMark)),
        markFrom_(maxBytes > mark_.size() ? maxBytes - mark_.size() : 0) {}

  // Appends `piece` when all of it fits; otherwise the excerpt is cut and nothing more is
  // written. False once cut.
  bool put(std::string_view piece) {
    if (cut_ || piece.size() > max_ - out_.size()) {
      cut_ = true;
      return false;
    }
    out_ += piece;
    if (out_.size() <= markFrom_) kept_ = out_.size();
    return true;
  }
  // Appends the characters of `text` from its start, each as `write` writes it and each a piece
  // of its own (an ill-formed UTF-8 sequence is written as U+FFFD), until one does not fit; a text
  // not written whole cuts the excerpt. True when all of it was written. `written`, when given,
  // receives the characters written, as well-formed UTF-8. Since writing never makes a character
  // shorter, no more of `text` is read than the room left.
  bool putText(std::string_view text, CharacterWriter write, std::string* written = nullptr) {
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
    if (at < valid.size() || head.size() < text.size()) {
      cut_ = true;
      return false;
    }
    return true;
  }

  bool isCut() const { return cut_; }
  // All that was written; once cut, what was written up to the last piece that leaves room for
  // the mark, and the mark.
  std::string finish() && {
    if (cut_) {
      out_.resize(kept_);
      out_ += mark_;
    }
    return std::move(out_);
  }

 private:
  static bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  // The first `room` bytes of `text`, less the start of a character that the cut would split.
  static std::string_view wholeCharacters(std::string_view text, std::size_t room) {
    if (room >= text.size()) return text;
    std::size_t end = room;
    for (int back = 0; back < 3 && end > 0 && isContinuationByte(text[end]); ++back) --end;
    return text.substr(0, end);
  }

  // Length of the character that starts at `at` of a well-formed UTF-8 text.
  static std::size_t characterLength(std::string_view text, std::size_t at) {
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

  std::size_t max_;
  std::string mark_;
  std::size_t markFrom_;  // the longest text that still leaves room for the mark
  std::string out_;
  std::size_t kept_ = 0;  // where a cut text ends: the last piece boundary up to markFrom_
  bool cut_ = false;
  std::string character_;  // one character as written, reused
};

}  // namespace VeskPlatform
