// The requests the emulator's servers answer (configuration, Passport, SDK server, Global account
// and pay servers, data reporting, web pages), handed to its request handling as its HTTP server
// hands them over, without a socket. The bytes are one or more requests, each ended by a 0x1e
// byte: a first line "METHOD TARGET", header lines "Name: value", an empty line, then the body.
// The requests of one input meet one fresh emulator, so that a login can follow a registration.
// Every request is answered with a status, and a JSON reply is one JSON value. The same bytes are
// also read as a fault script, the emulator's other outside input.
#include <httplib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "EmulatorImpl.h"
#include "FuzzApp.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/JSONText.h"

namespace {

using VeskEmulator::Emulator;

// Reads one request; false when its first line has no method or no path.
bool readRequest(std::string_view text, httplib::Request& request) {
  auto line = [&text]() {
    const auto end = text.find('\n');
    std::string_view got = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!got.empty() && got.back() == '\r') got.remove_suffix(1);
    return got;
  };
  const std::string_view first = line();
  const auto space = first.find(' ');
  if (space == std::string_view::npos || space == 0 || space + 1 >= first.size()) return false;
  request.method = std::string(first.substr(0, space));
  request.target = std::string(first.substr(space + 1));
  const auto query = request.target.find('?');
  request.path = httplib::detail::decode_url(request.target.substr(0, query), false);
  // The server hands over only paths of the origin form ("/..."), never an empty one.
  if (request.path.empty() || request.path[0] != '/') return false;
  if (query != std::string::npos) {
    httplib::detail::parse_query_text(request.target.substr(query + 1), request.params);
  }
  for (std::string_view header = line(); !header.empty(); header = line()) {
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace(std::string(header.substr(0, colon)), std::string(value));
  }
  request.body = std::string(text);
  return true;
}

void serve(Emulator::Impl& emulator, httplib::Request& request) {
  httplib::Response response;
  if (request.method == "POST") {
    // As the server hands a POST over: the body is read through the request's reader.
    std::string body = std::move(request.body);
    request.body.clear();
    const httplib::ContentReader reader(
        [&body](const httplib::ContentReceiver& receive) {
          // In two pieces, as a body that arrives in parts.
          const std::size_t half = body.size() / 2;
          return receive(body.data(), half) && receive(body.data() + half, body.size() - half);
        },
        [](const httplib::MultipartContentHeader&, const httplib::ContentReceiver&) {
          return false;
        });
    emulator.handleWithBody(request, response, reader);
  } else {
    emulator.handle(request, response);
  }
  if (response.content_provider_) return;  // a reply that streams (none without faults)
  if (response.status < 100 || response.status > 599) std::abort();
  if (response.get_header_value("Content-Type").rfind("application/json", 0) == 0 &&
      VeskPlatform::JSONText::parse(response.body).is_discarded()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = VeskFuzz::asText(data, size);
  (void)VeskEmulator::parseFaultScript(std::string(rest));

  Emulator::Impl emulator{VeskEmulator::Options{}};
  while (!rest.empty()) {
    const auto end = rest.find('\x1e');
    httplib::Request request;
    if (readRequest(rest.substr(0, end), request)) serve(emulator, request);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return 0;
}
