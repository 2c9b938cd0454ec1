#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>

namespace VeskDemo {

// One line of a demo script that names something to do. Script lines are JSON objects
// {"call": NAME, "arg": ...}: NAME is a facade operation of the SDK, a demo directive or a player's
// action on the screen shown, and the members below hold its argument as the call takes it.
struct ScriptCall {
  int line = 0;      // 1-based line number in the script
  std::string call;  // the operation or directive name
  // Operations taking a JSON text: the "arg" text as written, or a JSON object's compact text
  // (members in the script's order); "{}" when the line has no "arg". "note", "openURL" and
  // "shareDialog": the text. "type": the text typed. "typeSmsCode": the phone number.
  std::string text;
  // "tap": the control's name (its accessibility identifier or its title); "type" and
  // "typeSmsCode": the field's name (its identifier or its placeholder).
  std::string target;
  // "wait": the longest time to wait, in seconds.
  double seconds = 0;
  // "socialShareWithOptions": the share options' members.
  std::int64_t sharePlatform = 1;
  std::optional<std::string> shareText;
  std::optional<std::string> shareUrl;
};

// What reading one line gave: a call, an error (a bad line, with the reason), or neither for a
// blank line or a comment (first non-blank character "#").
struct ScriptLine {
  int line = 0;
  std::optional<ScriptCall> call;
  std::optional<std::string> error;
};

// The longest "wait" a script may ask for, and the wait of a "wait" line without "arg".
inline constexpr double kMaxWaitSeconds = 600;
inline constexpr double kDefaultWaitSeconds = 10;

// Reads one script line. Never throws: anything that is not a well-formed line of a known call
// comes back as an error naming what is wrong.
ScriptLine readScriptLine(const std::string& text, int line);

// Reads a script line by line from a stream the caller keeps open.
class ScriptReader {
 public:
  explicit ScriptReader(std::istream& in) : in_(in) {}
  // The next line that holds a call or an error; nothing at the end of the script.
  std::optional<ScriptLine> next();

 private:
  std::istream& in_;
  int line_ = 0;
};

}  // namespace VeskDemo
