#include "platform/network/JSONReply.h"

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

// Writes the compact text of a value until the text reaches its bound, then stops.
class ExcerptWriter {
 public:
  explicit ExcerptWriter(std::size_t maxBytes) : max_(maxBytes) {}

  void write(const nlohmann::json& value) {
    if (!room()) return;
    if (value.is_object()) {
      out_ += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!room()) return;
        if (!first) out_ += ',';
        first = false;
        writeString(it.key());
        if (!room()) return;
        out_ += ':';
        write(it.value());
      }
      if (room()) out_ += '}';
    } else if (value.is_array()) {
      out_ += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!room()) return;
        if (!first) out_ += ',';
        first = false;
        write(element);
      }
      if (room()) out_ += ']';
    } else if (value.is_string()) {
      writeString(value.get_ref<const std::string&>());
    } else {
      out_ += JSONText::dump(value);  // a number, a Boolean or null: a few bytes
    }
  }

  std::string finish() && {
    if (cut_) out_ += "…";
    return std::move(out_);
  }

 private:
  bool room() {
    if (out_.size() >= max_) cut_ = true;
    return !cut_;
  }
  void writeString(const std::string& text) {
    const std::size_t left = max_ - out_.size();
    if (text.size() <= left) {
      out_ += JSONText::dump(nlohmann::json(text));
      return;
    }
    std::string shown = JSONText::dump(nlohmann::json(JSONText::validUtf8(text.substr(0, left))));
    shown.pop_back();  // the closing quote: the text goes on
    out_ += shown;
    cut_ = true;
  }

  std::size_t max_;
  std::string out_;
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
