/*
 * Describes what happens both as a readable text and as JSON fields; write() picks one by format_,
 * adds the time and kind, and puts out the line. Call arguments, results, events and partner
 * arguments go through redact() or redactedText() first, because write() itself replaces no
 * secrets. Lines are built from local data and constant members, the mutex guards the stream, and
 * the two counters are atomic, so several threads can print at once.
 */
#include "DemoOutput.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/foundation/JSONText.h"

namespace VeskDemo {

namespace {

using Json = nlohmann::ordered_json;
using VeskPlatform::JSONText::dump;

// Takes `key` by value because it is lowercased in place. A word matches anywhere in the key:
// "accessToken" becomes "accesstoken", which contains "token".
bool isSecretKey(std::string key) {
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"token", "sign", "password", "secret"}) {
    if (key.find(word) != std::string::npos) return true;
  }
  return false;
}

// Replaces secret values in place; true when anything was replaced. The values come from
// JSONText's parse, whose nesting bound also bounds this walk.
bool redact(Json& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (isSecretKey(it.key())) {
        // The whole value is replaced, even an object or array, so nothing beneath a secret key is
        // walked.
        it.value() = "<redacted>";
        changed = true;
      } else {
        // The recursive call stands first so that it runs even when `changed` is already true; the
        // other way round, || would skip the values after the first replacement. The array branch
        // relies on the same order.
        changed = redact(it.value()) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = redact(element) || changed;
  }
  return changed;
}

// The event's name for the readable line: the first naming member the kit wrote, then the SDK's
// step when the record's properties name one under "<name>_event_name" ("sdk_login init_start").
std::string eventName(const Json& event) {
  // Earlier keys win, and a member that is not a string is passed over: {"event_name": 5, "name":
  // "x"} gives "x".
  for (const char* key : {"event_name", "#event_name", "eventName", "event", "name"}) {
    auto it = event.find(key);
    if (it == event.end() || !it->is_string()) continue;
    std::string name = it->get<std::string>();
    auto properties = event.find("properties");
    if (properties != event.end() && properties->is_object()) {
      auto step = properties->find(name + "_event_name");
      if (step != properties->end() && step->is_string()) name += " " + step->get<std::string>();
    }
    return name;
  }
  return "(unnamed)";
}

// The text as it goes on a readable line: control characters (U+0000 to U+001F, U+007F to U+009F)
// written as the escapes \n, \t, \r or \u001b, so that no value can break the line or drive the
// terminal; ill-formed UTF-8 shown as U+FFFD.
std::string printable(const std::string& text) {
  const std::string valid = VeskPlatform::JSONText::validUtf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    unsigned code = c;
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      code = static_cast<unsigned char>(valid[++i]);  // U+0080 to U+009F (well-formed: >= 0x80)
    } else if (c >= 0x20 && c != 0x7F) {
      out += valid[i];
      continue;
    }
    if (code == '\n') {
      out += "\\n";
    } else if (code == '\t') {
      out += "\\t";
    } else if (code == '\r') {
      out += "\\r";
    } else {
      // The code is at most 0x9F here, so six characters and the terminator fit.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", code);
      out += escape;
    }
  }
  return out;
}

}  // namespace

std::string redactedText(const std::string& text) {
  Json value = VeskPlatform::JSONText::parseOrdered(text);
  // With nothing replaced, the original string goes back untouched, spacing included; only a
  // redacted value is serialised anew.
  if (value.is_discarded() || !redact(value)) return text;
  return dump(value);
}

DemoOutput::DemoOutput(Format format, std::FILE* out)
    : format_(format), out_(out), start_(std::chrono::steady_clock::now()) {}

void DemoOutput::write(const char* kind, const std::string& text, const Json& fields) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::string line;
  if (format_ == Format::json) {
    Json object = {{"time", std::round(seconds * 1000) / 1000}, {"kind", kind}};
    // update() overwrites members of the same name, so `fields` must be an object without "time"
    // or "kind" of its own.
    object.update(fields);
    line = dump(object) + "\n";
  } else {
    char prefix[48];
    std::snprintf(prefix, sizeof prefix, "%9.3fs  %-9s", seconds, kind);
    line = std::string(prefix) + (text.empty() ? "" : " " + printable(text)) + "\n";
  }
  // The line is complete before the lock is taken; a single fwrite under it keeps lines from
  // different threads from mixing.
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), out_);
  std::fflush(out_);
}

void DemoOutput::info(const std::string& text) { write("demo", text, {{"text", text}}); }

void DemoOutput::named(const char* kind, const std::string& name, const char* member,
                       const std::optional<std::string>& value) {
  Json fields = {{"name", name}};
  std::string text = name;
  // An absent value leaves `member` out of the JSON, while an empty one is still written as an
  // empty text.
  if (value) {
    const std::string shown = redactedText(*value);
    fields[member] = shown;
    text += " " + shown;
  }
  write(kind, text, fields);
}

void DemoOutput::call(const std::string& name, const std::optional<std::string>& arg) {
  named("call", name, "arg", arg);
}

void DemoOutput::returned(const std::string& name, const std::optional<std::string>& value) {
  // Unlike in named(), an absent value stays visible: null in JSON, "(no text)" in readable
  // output. An empty text shows as two quotes, so the two cases can be told apart.
  Json fields = {{"name", name}, {"value", nullptr}};
  std::string text = name + " -> (no text)";
  if (value) {
    fields["value"] = redactedText(*value);
    text = name + " -> " + (value->empty() ? "\"\"" : redactedText(*value));
  }
  write("returns", text, fields);
}

void DemoOutput::callback(const std::string& name, const std::optional<std::string>& result) {
  // A callback adds to both counters, so happenings() includes what callbacks() counts.
  ++callbacks_;
  ++happenings_;
  named("callback", name, "result", result);
}

void DemoOutput::event(const nlohmann::ordered_json& event) {
  ++happenings_;
  Json shown = event;
  redact(shown);
  write("event", eventName(shown) + " " + dump(shown), {{"event", shown}});
}

void DemoOutput::partner(const nlohmann::json& record) {
  ++happenings_;
  const auto text = [&record](const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string("?");
  };
  // Copied into the ordered type that redact() takes, which also leaves the caller's record
  // unchanged; a record without "args" shows {}.
  Json args = record.contains("args") ? Json(record["args"]) : Json::object();
  redact(args);
  const std::string kit = text("kit"), call = text("call");
  write("partner", kit + " " + call + " " + dump(args),
        {{"kit", kit}, {"call", call}, {"args", args}});
}

void DemoOutput::opened(const std::string& url) {
  ++happenings_;
  write("opened", url, {{"url", url}});
}

void DemoOutput::skipped(int line, const std::string& reason) {
  write("skipped", "line " + std::to_string(line) + ": " + reason,
        {{"line", line}, {"error", reason}});
}

void DemoOutput::note(const std::string& text) { write("note", text, {{"text", text}}); }

void DemoOutput::waited(double seconds, bool settled) {
  char text[64];
  // 2.5 seconds with `settled` true reads "2.500s, settled".
  std::snprintf(text, sizeof text, "%.3fs, %s", seconds, settled ? "settled" : "time limit");
  write("waited", text, {{"seconds", std::round(seconds * 1000) / 1000}, {"settled", settled}});
}

void DemoOutput::page(const std::string& name, const std::vector<std::string>& texts) {
  ++happenings_;
  std::string text = name;
  // Each text is dumped as a JSON string, so its quotes show where one ends and the next begins.
  for (const auto& shown : texts) text += " " + dump(Json(shown));
  write("page", text, {{"name", name}, {"texts", texts}});
}

void DemoOutput::toast(const std::string& text) {
  ++happenings_;
  write("toast", text, {{"text", text}});
}

void DemoOutput::acted(const std::string& action, const std::string& target,
                       const std::optional<std::string>& typed) {
  Json fields = {{"action", action}, {"target", target}};
  std::string text = action + " " + target;
  if (typed) {
    fields["text"] = *typed;
    text += " " + dump(Json(*typed));
  }
  write("player", text, fields);
}

void DemoOutput::outline(const std::string& page, const std::string& outline) {
  std::vector<std::string> lines;
  // Empty lines are kept, but a final newline adds none: "a\n\nb\n" gives "a", "" and "b".
  for (std::size_t start = 0; start < outline.size();) {
    const auto end = outline.find('\n', start);
    lines.push_back(outline.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (format_ == Format::json) {
    write("outline", "", {{"page", page}, {"lines", lines}});
    return;
  }
  // The {} arguments are null rather than objects, which works because write() reads `fields` only
  // for JSON, and that format has returned above.
  write("outline", page, {});
  for (const auto& line : lines) write("outline", "  " + line, {});
}

void DemoOutput::picture(const std::string& page, const std::string& path) {
  write("picture", page + " " + path, {{"page", page}, {"path", path}});
}

}  // namespace VeskDemo
