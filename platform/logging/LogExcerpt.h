#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// What a log line shows of something long (a server reply, a body), bounded as the line writes
// it: escapes count at their written size. The excerpt is written piece by piece, each piece
// whole or not at all, and ends at the first piece that does not fit. A cut excerpt ends in a cut
// mark that counts within the bound: it goes back to the last piece that leaves room for the mark.
// A piece is whatever the writer makes one: a bracket, a number, one character of a text as the
// line writes it (an escape sequence whole). So nothing is split, and however long the source, no
// more of it is read or written than the bound holds. One excerpt for one line, on one thread.
class VESKPLATFORM_EXPORT LogExcerpt {
 public:
  // Appends one character of a text to `out` as the log line writes it; `character` is one
  // well-formed UTF-8 sequence.
  using CharacterWriter = void (*)(std::string& out, std::string_view character);

  // A bound smaller than the mark shows the mark alone once cut.
  explicit LogExcerpt(std::size_t maxBytes, std::string cutMark = "…");

  // Appends `piece` when all of it fits; otherwise the excerpt is cut and nothing more is
  // written. False once cut.
  bool put(std::string_view piece);
  // Appends the characters of `text` from its start, each as `write` writes it and each a piece
  // of its own (an ill-formed UTF-8 sequence is written as U+FFFD), until one does not fit; a text
  // not written whole cuts the excerpt. True when all of it was written. `written`, when given,
  // receives the characters written, as well-formed UTF-8. Since writing never makes a character
  // shorter, no more of `text` is read than the room left.
  bool putText(std::string_view text, CharacterWriter write, std::string* written = nullptr);

  bool isCut() const { return cut_; }
  // All that was written; once cut, what was written up to the last piece that leaves room for
  // the mark, and the mark.
  std::string finish() &&;

 private:
  std::size_t max_;
  std::string mark_;
  std::size_t markFrom_;  // the longest text that still leaves room for the mark
  std::string out_;
  std::size_t kept_ = 0;  // where a cut text ends: the last piece boundary up to markFrom_
  bool cut_ = false;
  std::string character_;  // one character as written, reused
};

}  // namespace VeskPlatform
