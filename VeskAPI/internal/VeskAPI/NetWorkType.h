#pragma once

namespace VeskAPI {

// Kind of a VeskNetwork request, as its callers name it. The request operations take it and do not
// look at it.
enum class NetWorkType { Request, upload, download };

}  // namespace VeskAPI
