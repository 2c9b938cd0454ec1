#pragma once

#include <string>

#include <curl/curl.h>

#include "platform/foundation/ServerAddress.h"

namespace VeskPlatform {

// Sets the address of a libcurl transfer, and the proxy it goes through: every transfer of the SDK
// and its modules sets its address here. A transfer to this device's loopback host (a local server
// in development, the emulator) connects straight to it: curl would otherwise send it, the
// player's tokens and purchases in plain http included, to a proxy the environment names
// (http_proxy, all_proxy), which then fails it. An empty CURLOPT_PROXY is libcurl's way to use no
// proxy whatever the environment says. Every other transfer leaves CURLOPT_PROXY and
// CURLOPT_NOPROXY unset, so it keeps the environment's proxy and no_proxy as libcurl reads them (a
// CURLOPT_NOPROXY of our own would replace no_proxy for every host). The decision holds for the
// whole transfer, redirects included. Inline: the reporting module, a library of its own, calls it
// too.
inline void setTransferAddress(CURL* easy, const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  if (ServerAddress::connectsToLoopback(url)) curl_easy_setopt(easy, CURLOPT_PROXY, "");
}

}  // namespace VeskPlatform
