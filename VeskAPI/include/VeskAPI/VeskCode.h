#pragma once

#include <cstdint>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Result codes carried in every result text handed to the game. 0 and three-digit codes are
// general, 1000xx initialisation and account, 2000xx payment, 3000xx sharing. Plug-in modules
// read these too and pass them back in their completion closures.
struct VESKAPI_EXPORT VeskCode {
  static constexpr int64_t Success = 0;
  static constexpr int64_t NetError = 400;
  static constexpr int64_t UnknonwError = 500;
  static constexpr int64_t Null = 999;  // "no code": channel code without a partner code
  static constexpr int64_t InitFailed = 100000;
  static constexpr int64_t LoginFailed = 100010;
  static constexpr int64_t LogoutFailed = 100020;
  static constexpr int64_t AccountCancel = 100090;
  static constexpr int64_t PaySuccess = 200000;
  static constexpr int64_t PayNotifyFailed = 200002;
  static constexpr int64_t PayCancel = 200010;
  static constexpr int64_t PayForeign = 200020;
  static constexpr int64_t PayFailed = 200050;
  static constexpr int64_t CreateOrderFailed = 200053;
  static constexpr int64_t ShareFailed = 300010;
  static constexpr int64_t ShareCancel = 300011;
};

}  // namespace VeskAPI
