#include "DemoScript.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/foundation/JSONText.h"

namespace VeskDemo {

namespace {

using Json = nlohmann::ordered_json;

// How a call takes its "arg".
enum class ArgKind {
  none,          // no "arg"
  jsonText,      // a JSON object (sent as its compact text) or a text; "{}" when absent
  shareOptions,  // an object {"platform": integer, "text": text, "url": text}, all optional
  seconds,       // a number of seconds, 0 to kMaxWaitSeconds
  text,          // a text
  control,       // a control's name: a text, not empty
  typing,        // an object {"field": name, "text": text}, both required, the name not empty
  smsCode,       // an object {"field": name, "phone": text}, both required and not empty
};

struct CallSpec {
  const char* name;
  ArgKind arg;
};

// The facade operations a script can call, then the demo's own directives.
constexpr CallSpec kCalls[] = {
    {"accountLogin", ArgKind::jsonText},
    {"getUserInfo", ArgKind::none},
    {"accountLogout", ArgKind::none},
    {"pay", ArgKind::jsonText},
    {"accountBind", ArgKind::jsonText},
    {"accountDelete", ArgKind::jsonText},
    {"socialShare", ArgKind::jsonText},
    {"socialShareWithOptions", ArgKind::shareOptions},
    {"openBrowser", ArgKind::jsonText},
    {"onEnterGame", ArgKind::jsonText},
    {"onCreateRole", ArgKind::jsonText},
    {"statisticsGameShippedFinish", ArgKind::jsonText},
    {"statisticsPaidReportWithVolume", ArgKind::jsonText},
    {"updateUserInfo", ArgKind::none},
    {"openURL", ArgKind::text},  // the application's open-URL event
    {"wait", ArgKind::seconds},
    {"note", ArgKind::text},
    {"shareDialog", ArgKind::text},  // "post" or "cancel": the player's answer in the dialog
    {"captcha", ArgKind::text},  // "on" or "off": the servers guard logins with a captcha
    // The player's hands on the screen shown.
    {"tap", ArgKind::control},
    {"type", ArgKind::typing},
    {"show", ArgKind::none},
    // The player reads the SMS code the servers last sent to a phone and types it.
    {"typeSmsCode", ArgKind::smsCode},
};

const CallSpec* findCall(const std::string& name) {
  for (const auto& spec : kCalls) {
    if (name == spec.name) return &spec;
  }
  return nullptr;
}

std::string quoted(const std::string& text) { return VeskPlatform::JSONText::dump(Json(text)); }

// Fills the share options from the "arg" object; an error text when a member is unknown or of the
// wrong type.
std::optional<std::string> readShareOptions(const Json& arg, ScriptCall& call) {
  const std::string usage =
      R"("socialShareWithOptions" takes {"platform": integer, "text": text, "url": text} as "arg")";
  if (arg.is_null()) return std::nullopt;
  if (!arg.is_object()) return usage;
  for (auto it = arg.begin(); it != arg.end(); ++it) {
    const auto& value = it.value();
    if (it.key() == "platform" && value.is_number_integer()) {
      if (value.is_number_unsigned() &&
          value.get<std::uint64_t>() >
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return usage;
      }
      call.sharePlatform = value.get<std::int64_t>();
    } else if (it.key() == "text" && value.is_string()) {
      call.shareText = value.get<std::string>();
    } else if (it.key() == "url" && value.is_string()) {
      call.shareUrl = value.get<std::string>();
    } else {
      return usage;
    }
  }
  return std::nullopt;
}

// Fills the field (call.target) and the text under `key` (call.text) from an object of exactly
// those two texts, the field's name not empty (nor the text, unless `emptyText`); false when the
// object is not such a one.
bool readFieldAnd(const Json& arg, const char* key, bool emptyText, ScriptCall& call) {
  if (!arg.is_object() || arg.size() != 2) return false;
  auto field = arg.find("field");
  auto text = arg.find(key);
  if (field == arg.end() || !field->is_string() || field->get<std::string>().empty() ||
      text == arg.end() || !text->is_string() || (!emptyText && text->get<std::string>().empty())) {
    return false;
  }
  call.target = field->get<std::string>();
  call.text = text->get<std::string>();
  return true;
}

// Fills the call's argument from "arg" (null when the line has none); an error text when it does
// not fit the call.
std::optional<std::string> readArg(const CallSpec& spec, const Json& arg, ScriptCall& call) {
  const std::string name = quoted(spec.name);
  switch (spec.arg) {
    case ArgKind::none:
      if (arg.is_null()) return std::nullopt;
      return name + " takes no \"arg\"";
    case ArgKind::jsonText:
      if (arg.is_null()) {
        call.text = "{}";
      } else if (arg.is_object()) {
        call.text = VeskPlatform::JSONText::dump(arg);
      } else if (arg.is_string()) {
        call.text = arg.get<std::string>();
      } else {
        return name + " takes a JSON object or a text as \"arg\"";
      }
      return std::nullopt;
    case ArgKind::shareOptions:
      return readShareOptions(arg, call);
    case ArgKind::seconds:
      if (arg.is_null()) {
        call.seconds = kDefaultWaitSeconds;
        return std::nullopt;
      }
      if (arg.is_number() && std::isfinite(arg.get<double>()) && arg.get<double>() >= 0 &&
          arg.get<double>() <= kMaxWaitSeconds) {
        call.seconds = arg.get<double>();
        return std::nullopt;
      }
      return name + " takes a number of seconds from 0 to 600 as \"arg\"";
    case ArgKind::text:
      if (arg.is_string()) {
        call.text = arg.get<std::string>();
        return std::nullopt;
      }
      return name + " takes a text as \"arg\"";
    case ArgKind::control:
      if (arg.is_string() && !arg.get<std::string>().empty()) {
        call.target = arg.get<std::string>();
        return std::nullopt;
      }
      return name + " takes a control's name or title as \"arg\"";
    case ArgKind::typing:
      if (readFieldAnd(arg, "text", true, call)) return std::nullopt;
      return name + R"( takes {"field": name, "text": text} as "arg")";
    case ArgKind::smsCode:
      if (readFieldAnd(arg, "phone", false, call)) return std::nullopt;
      return name + R"( takes {"field": name, "phone": number} as "arg")";
  }
  return name + " cannot be read";
}

// Why a line that did not parse is not a script line: nested too deep, or where the JSON breaks.
std::string whyNotJson(const std::string& body) {
  const auto depth = VeskPlatform::JSONText::nestingDepth(body);
  if (depth > VeskPlatform::JSONText::kMaxDepth) {
    return "not valid JSON (nested deeper than " +
           std::to_string(VeskPlatform::JSONText::kMaxDepth) + " levels)";
  }
  try {
    const Json parsed = Json::parse(body);  // within the bound: find the byte where it breaks
  } catch (const Json::parse_error& error) {
    return "not valid JSON (at byte " + std::to_string(error.byte) + ")";
  } catch (const Json::exception&) {
  }
  return "not valid JSON";
}

}  // namespace

ScriptLine readScriptLine(const std::string& text, int line) {
  ScriptLine result;
  result.line = line;

  std::string body = text;
  if (!body.empty() && body.back() == '\r') body.pop_back();  // CRLF scripts
  const auto first = body.find_first_not_of(" \t");
  if (first == std::string::npos || body[first] == '#') return result;

  Json value = VeskPlatform::JSONText::parseOrdered(body);
  if (value.is_discarded()) {
    result.error = whyNotJson(body);
    return result;
  }
  if (!value.is_object()) {
    result.error = "not a JSON object";
    return result;
  }
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (it.key() != "call" && it.key() != "arg") {
      result.error = "unknown member " + quoted(it.key()) + " (a line has \"call\" and \"arg\")";
      return result;
    }
  }
  auto call = value.find("call");
  if (call == value.end() || !call->is_string()) {
    result.error = "no \"call\" text";
    return result;
  }
  const CallSpec* spec = findCall(call->get<std::string>());
  if (!spec) {
    result.error = "unknown call " + quoted(call->get<std::string>());
    return result;
  }

  ScriptCall parsed;
  parsed.line = line;
  parsed.call = spec->name;
  auto arg = value.find("arg");
  if (auto error = readArg(*spec, arg == value.end() ? Json() : *arg, parsed)) {
    result.error = *error;
    return result;
  }
  result.call = std::move(parsed);
  return result;
}

std::optional<ScriptLine> ScriptReader::next() {
  std::string text;
  while (std::getline(in_, text)) {
    ++line_;
    if (line_ == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);  // byte-order mark
    ScriptLine read = readScriptLine(text, line_);
    if (read.call || read.error) return read;
  }
  return std::nullopt;
}

}  // namespace VeskDemo
