#include "platform/network/JSONReply.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

// Ends an excerpt that was cut.
constexpr std::string_view kCutMark = "…";

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first `room` bytes of `text`, less the start of a character that the cut would split.
std::string_view wholeCharacters(std::string_view text, std::size_t room) {
  if (room >= text.size()) return text;
  std::size_t end = room;
  for (int back = 0; back < 3 && end > 0 && isContinuationByte(text[end]); ++back) --end;
  return text.substr(0, end);
}

// Length of the piece of an escaped string that starts at `at`: an escape sequence, or one
// character (the escaped text is well-formed UTF-8).
std::size_t escapedPieceLength(std::string_view escaped, std::size_t at) {
  const auto lead = static_cast<unsigned char>(escaped[at]);
  std::size_t length = 1;
  if (lead == '\\') {
    length = at + 1 < escaped.size() && escaped[at + 1] == 'u' ? 6 : 2;
  } else if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return std::min(length, escaped.size() - at);
}

// Writes the compact text of a value as JSONText::dump does, piece by piece, while the text stays
// within its bound. A piece is a bracket, a comma or colon, a number or literal, a quote, or one
// character of a string as written (an escape sequence whole): none is ever split. A text that
// does not fit whole goes back to the last piece that leaves room for kCutMark, which ends it.
class ExcerptWriter {
 public:
  explicit ExcerptWriter(std::size_t maxBytes)
      : max_(maxBytes), markFrom_(maxBytes > kCutMark.size() ? maxBytes - kCutMark.size() : 0) {}

  void write(const nlohmann::json& value) {
    if (value.is_object()) {
      if (!put("{")) return;
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first && !put(",")) return;
        first = false;
        if (!writeString(it.key()) || !put(":")) return;
        write(it.value());
        if (cut_) return;
      }
      put("}");
    } else if (value.is_array()) {
      if (!put("[")) return;
      bool first = true;
      for (const auto& element : value) {
        if (!first && !put(",")) return;
        first = false;
        write(element);
        if (cut_) return;
      }
      put("]");
    } else if (value.is_string()) {
      writeString(value.get_ref<const std::string&>());
    } else {
      put(JSONText::dump(value));  // a number, a Boolean or null: a few bytes
    }
  }

  std::string finish() && {
    if (cut_) {
      out_.resize(kept_);
      out_ += kCutMark;
    }
    return std::move(out_);
  }

 private:
  // Appends `piece` when all of it fits; otherwise the text is cut and nothing more is written.
  bool put(std::string_view piece) {
    if (cut_ || piece.size() > max_ - out_.size()) {
      cut_ = true;
      return false;
    }
    out_ += piece;
    if (out_.size() <= markFrom_) kept_ = out_.size();
    return true;
  }

  bool writeString(const std::string& text) {
    if (!put("\"")) return false;
    // Writing never makes a character shorter, so no more of the text than there is room for
    // needs writing: the cost stays within the bound however long the text is.
    const std::string_view head = wholeCharacters(text, max_ - out_.size());
    const std::string written = JSONText::dump(nlohmann::json(JSONText::validUtf8(head)));
    const std::string_view inner = std::string_view(written).substr(1, written.size() - 2);
    for (std::size_t at = 0; at < inner.size();) {
      const std::size_t length = escapedPieceLength(inner, at);
      if (!put(inner.substr(at, length))) return false;
      at += length;
    }
    if (head.size() < text.size()) {
      cut_ = true;
      return false;
    }
    return put("\"");
  }

  std::size_t max_;
  std::size_t markFrom_;  // the longest text that still leaves room for kCutMark
  std::string out_;
  std::size_t kept_ = 0;  // where a cut text ends: the last piece boundary up to markFrom_
  bool cut_ = false;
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
  if (body.size() <= maxBytes) return JSONText::validUtf8(body);
  return JSONText::validUtf8(body.substr(0, maxBytes)) + "… (" + std::to_string(body.size()) +
         " bytes)";
}

}  // namespace VeskPlatform
