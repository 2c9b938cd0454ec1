#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VeskDemo {

// Prints what happens in the demo as it happens, one line each: readable text, or JSON lines for
// tools. Every line carries the seconds since the demo started. Tokens and signatures inside the
// JSON texts shown are replaced by "<redacted>"; readable lines show control characters escaped.
// Thread-safe: the SDK calls its delegate on whatever thread produced the outcome.
class DemoOutput {
 public:
  enum class Format { text, json };
  explicit DemoOutput(Format format, std::FILE* out = stdout);

  void info(const std::string& text);  // facts about the demo itself
  void call(const std::string& name, const std::optional<std::string>& arg);
  void returned(const std::string& name, const std::optional<std::string>& value);
  void callback(const std::string& name, const std::optional<std::string>& result = {});
  // One tracked analytics event, as read through JSONText (so its nesting is bounded).
  void event(const nlohmann::ordered_json& event);
  void opened(const std::string& url);  // an address the app opened outside itself
  // One call a partner kit received, as the kit recorded it ({"kit", "call", "args", ...}):
  // readable "<kit> <call> <args>", JSON the kit, call and args (redacted like events).
  void partner(const nlohmann::json& record);
  void skipped(int line, const std::string& reason);
  void note(const std::string& text);
  void waited(double seconds, bool settled);
  // The page now shown on the game's screen (an SDK page, a prompt over it, or the game's own
  // screen again) with the texts it shows, in drawing order.
  void page(const std::string& name, const std::vector<std::string>& texts);
  // A toast of the SDK's status overlay.
  void toast(const std::string& text);
  // A player's tap on a control, or text typed into a field (`typed`: as the field shows it, so
  // a password field's text is bullets).
  void acted(const std::string& action, const std::string& target,
             const std::optional<std::string>& typed = std::nullopt);
  // The outline of the page shown: readable output gives one line per view, JSON one line with
  // the outline's lines.
  void outline(const std::string& page, const std::string& outline);
  // A picture of the page shown, written to `path`.
  void picture(const std::string& page, const std::string& path);

  // Delegate callbacks printed so far; callbacks, events, partner calls, opened addresses, pages
  // and toasts printed so far.
  std::uint64_t callbacks() const { return callbacks_.load(); }
  std::uint64_t happenings() const { return happenings_.load(); }

 private:
  void write(const char* kind, const std::string& text, const nlohmann::ordered_json& fields);
  // A line of `kind` naming `name`, with the value (redacted) under `member` when there is one.
  void named(const char* kind, const std::string& name, const char* member,
             const std::optional<std::string>& value);

  const Format format_;
  std::FILE* const out_;
  const std::chrono::steady_clock::time_point start_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> callbacks_{0};
  std::atomic<std::uint64_t> happenings_{0};
};

// The text with the values under secret-bearing keys ("token", "sign", "password", "secret", in
// any letter case, at any depth) replaced, when it is a JSON object or array holding such keys;
// otherwise (not JSON, nested too deep to read, no such key) the text unchanged.
std::string redactedText(const std::string& text);

}  // namespace VeskDemo
