#pragma once

#include <memory>

#include "VeskAPI/VeskExport.h"
#include "VeskAPI/VeskHTTPClientOptions.h"
#include "platform/network/HTTPHeaders.h"
#include "platform/network/HTTPSession.h"

namespace VeskAPI {

// Owner of the process-wide HTTP session of the Passport, SDK-server and configuration calls.
struct VeskHTTPClient {
  VeskHTTPClient() = delete;

  // Builds a new session (time-out from the options, headers() as default headers, no cache)
  // and puts it in the slot, releasing the previous one; requests still in flight on the released
  // session complete with a cancelled error unless a caller keeps that session alive. Called by
  // the start-ups on the main thread.
  static void initSession(const VeskHTTPClientOptions& options);
  // The session in the slot, or null before initSession(). Any thread; the caller keeps the
  // session it got for as long as it holds it.
  static std::shared_ptr<VeskPlatform::HTTPSession> session();
  // "Content-Type" form type with charset, "Cache-Control" "no-cache", "User-Agent"
  // UserAgent::get(). Built on first use.
  static const VeskPlatform::HTTPHeaders& headers();
};

}  // namespace VeskAPI
