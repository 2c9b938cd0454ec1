#pragma once

#include <string>

#include "China/View/AccountCodePasswordView.h"

namespace VeskAPI {

// The card of the forgotten-password page: the account, code and new-password card asking for
// the account to recover ("请输入需要找回账号(手机号/邮箱)"). Made in code only, with
// std::make_shared. Main thread only.
class ForgetPwdView : public AccountCodePasswordView {
 public:
  explicit ForgetPwdView(VeskPlatform::CGRect frame = {});
  std::string typeName() const override { return "ForgetPwdView"; }
};

}  // namespace VeskAPI
