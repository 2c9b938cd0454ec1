#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// What a game's event handlers and the plug-in modules may read of the China flavour's signed-in
// player: the account and session fields, read-only. Every event carries the account service's
// record through this view (UserEvent::user); only the core fills, saves and clears the record.
// Each read is atomic; the core writes the record on the main thread only, so a reader on another
// thread that needs several fields at once takes them one by one.
class VESKAPI_EXPORT CHUserRecord {
 public:
  virtual ~CHUserRecord();

  // Passport login token; not empty means a saved login.
  virtual std::string token() const = 0;
  // Passport account: account name, phone number or e-mail address.
  virtual std::string passportID() const = 0;
  // The bound phone number, masked.
  virtual std::string bindMobile() const = 0;
  // Passport user id.
  virtual std::string uid() const = 0;
  // Whether the account must bind a phone before play; absent until a Passport reply.
  virtual std::optional<bool> forceBindPhone() const = 0;
  virtual std::optional<bool> hasBindedPhone() const = 0;
  // Whether the player must pass real-name verification; absent until a Passport reply.
  virtual std::optional<bool> needVerifyIdCard() const = 0;
  // Game-side user id, from the session verification.
  virtual std::string cpUid() const = 0;
  // Session signature and its time, from the session verification.
  virtual std::string verifySign() const = 0;
  virtual std::int64_t verifyTimestamp() const = 0;
  // SDK-side user id, from the session verification.
  virtual std::string qjUid() const = 0;

 protected:
  CHUserRecord() = default;
  CHUserRecord(const CHUserRecord&) = default;
  CHUserRecord& operator=(const CHUserRecord&) = default;
};

}  // namespace VeskAPI
