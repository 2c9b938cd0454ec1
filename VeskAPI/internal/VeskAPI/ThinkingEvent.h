#pragma once

#include <cstdint>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// One analytics step: its numeric code and its name, sent as the event's step code and step name.
struct ThinkingStep {
  std::int64_t code = 0;
  std::string eventID;
};

// The pay-failure step, whose name member is called evenID; usable wherever a ThinkingStep is.
struct ThinkingPayFailStep {
  std::int64_t code = 0;
  std::string evenID;
  operator ThinkingStep() const { return {code, evenID}; }  // NOLINT: implicit by design
};

// The steps tracked by the facade, the callback senders and the analytics driver itself. Codes
// below 2000 go under ThinkingEventType::LOGIN_PROCESS_EVENT, the others under PAY_PROCESS_EVENT.
struct ThinkingEvent {
  ThinkingEvent() = delete;

  static ThinkingStep INIT_START();                   // 1001 "init_start"
  static ThinkingStep INIT_SUCCESS();                 // 1002 "init_success"
  static ThinkingStep INIT_FAIL();                    // 1003 "init_fail"
  static ThinkingStep LOGIN_START();                  // 1011 "login_start"
  static ThinkingStep LOGIN_SUCCESS();                // 1012 "login_success"
  static ThinkingStep LOGIN_FAIL();                   // 1013 "login_fail"
  static ThinkingStep LOGIN_CANCEL();                 // 1014 "login_cancel"
  static ThinkingStep ROLE_LOGIN_SUCCESS();           // 1062 "role_login_success"
  static ThinkingStep PAY_START();                    // 2001 "pay_start"
  static ThinkingPayFailStep PAY_FAIL();              // 2013 "pay_fail_channel"
  static ThinkingStep PAY_CANCEL();                   // 2014 "pay_cancel_channel"
  static ThinkingStep PAY_FINISH_DELIVERY_SUCCESS();  // 2032 "delivery_success"
};

}  // namespace VeskAPI
