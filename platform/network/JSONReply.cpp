#include "platform/network/JSONReply.h"

#include <string_view>
#include <utility>

#include "platform/logging/JSONEscape.h"
#include "platform/logging/LogExcerpt.h"

namespace VeskPlatform {

namespace {

void timedOut(HTTPResponse& response) {
  response = HTTPResponse();
  response.error = HTTPError{HTTPError::Kind::timedOut, "The request timed out."};
}

// Counts the values of a document and its depth as the parser reads it, and stops the reading (by
// answering false) as soon as either passes its bound. Builds nothing.
class BoundCounter {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(number_integer_t) { return value(); }
  bool number_unsigned(number_unsigned_t) { return value(); }
  bool number_float(number_float_t, const string_t&) { return value(); }
  bool string(string_t&) { return value(); }
  bool binary(binary_t&) { return value(); }
  bool start_object(std::size_t) { return open(); }
  bool key(string_t&) { return true; }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool value() { return ++values_ <= kMaxReplyValues; }
  bool open() { return value() && ++depth_ <= kMaxReplyDepth; }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t values_ = 0;
  std::size_t depth_ = 0;
};

// Writes the compact text of a value as JSONText::dump does, piece by piece into a log excerpt:
// a piece is a bracket, a comma or colon, a number or literal, a quote, or one character of a
// string as written (an escape sequence whole).
class ExcerptWriter {
 public:
  explicit ExcerptWriter(std::size_t maxBytes) : excerpt_(maxBytes) {}

  void write(const nlohmann::json& value) {
    if (value.is_object()) {
      if (!put("{")) return;
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first && !put(",")) return;
        first = false;
        if (!writeString(it.key()) || !put(":")) return;
        write(it.value());
        if (excerpt_.isCut()) return;
      }
      put("}");
    } else if (value.is_array()) {
      if (!put("[")) return;
      bool first = true;
      for (const auto& element : value) {
        if (!first && !put(",")) return;
        first = false;
        write(element);
        if (excerpt_.isCut()) return;
      }
      put("]");
    } else if (value.is_string()) {
      writeString(value.get_ref<const std::string&>());
    } else {
      put(JSONText::dump(value));  // a number, a Boolean or null: a few bytes
    }
  }

  std::string finish() && { return std::move(excerpt_).finish(); }

 private:
  bool put(std::string_view piece) { return excerpt_.put(piece); }

  // A string's characters are written as JSONText::dump writes them (JSONEscape writes the same
  // escapes), so the excerpt is the beginning of the dumped text.
  bool writeString(const std::string& text) {
    return put("\"") && excerpt_.putText(text, &JSONEscape::appendContent) && put("\"");
  }

  LogExcerpt excerpt_;
};

}  // namespace

nlohmann::json parseJSONReply(std::string_view body) {
  BoundCounter counter;
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &counter,
                                 nlohmann::json::input_format_t::json, true)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return JSONText::parse(body);
}

void readJSONReply(HTTPResponse& response, std::chrono::steady_clock::time_point deadline,
                   const std::function<std::chrono::steady_clock::time_point()>& now) {
  if (now() >= deadline) return timedOut(response);
  const int status = response.statusCode.value_or(0);
  if (response.body.empty() && (status == 204 || status == 205)) {
    response.json = nlohmann::json();  // no content: null
    return;
  }
  auto value = parseJSONReply(response.body);
  if (now() > deadline) return timedOut(response);
  if (value.is_discarded()) {
    response.error =
        HTTPError{HTTPError::Kind::responseNotJSON,
                  response.body.empty() ? "The response body is empty."
                                        : "The response body could not be read as JSON, or holds "
                                          "more than a reply may."};
  } else {
    response.json = std::move(value);
  }
}

std::string replyExcerpt(const nlohmann::json& value, std::size_t maxBytes) {
  ExcerptWriter writer(maxBytes);
  writer.write(value);
  return std::move(writer).finish();
}

std::string bodyExcerpt(std::string_view body, std::size_t maxBytes) {
  LogExcerpt excerpt(maxBytes, "… (" + std::to_string(body.size()) + " bytes)");
  // The system log writes a line as it is: only an ill-formed sequence grows, into U+FFFD.
  excerpt.putText(body, [](std::string& out, std::string_view character) { out += character; });
  return std::move(excerpt).finish();
}

}  // namespace VeskPlatform
