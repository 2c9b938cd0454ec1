/*
 * Reuses the account, code and password card, changing only the account placeholder.
 */
#include "China/View/ForgetPwdView.h"

namespace VeskAPI {

ForgetPwdView::ForgetPwdView(VeskPlatform::CGRect frame) : AccountCodePasswordView(frame) {
  accountField()->setPlaceholder("请输入需要找回账号(手机号/邮箱)");
}

}  // namespace VeskAPI
