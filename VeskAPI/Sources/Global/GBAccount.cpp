#include "Global/GBAccount.h"

namespace VeskAPI {

GBAccount& GBAccount::shared() {
  static GBAccount* const account = new GBAccount();  // lives for the process
  return *account;
}

void GBAccount::clear() {
  fields_.update([](Fields& fields) {
    const int loginType = fields.loginType;
    fields = Fields{};
    fields.loginType = loginType;
  });
}

}  // namespace VeskAPI
