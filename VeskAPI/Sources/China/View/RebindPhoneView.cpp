/*
 * Builds both steps of the rebind tab at once and switches between them by hiding rows instead of
 * rebuilding the layout. The safety-code row and the new-number row occupy the same place, and
 * everything else hangs below them. updateStep decides which rows show and what the button says.
 */
#include "China/View/RebindPhoneView.h"

#include "China/View/Base/ColumnLayout.h"
#include "China/View/Base/InputRow.h"
#include "China/View/Base/NoticeLabel.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;

using VeskPlatform::UIKeyboardType;

// Each notice entry pairs a sentence with phrases copied from it, so an edit to a sentence must
// keep its phrases in step.
RebindPhoneView::RebindPhoneView(VeskPlatform::CGRect frame)
    : UIView(frame),
      safeCaptchaView_(makeInputRow(TextFieldType::code, "safeCaptchaView", "请输入验证码",
                                    UIKeyboardType::phonePad, "安全验证")),
      phoneView_(makeInputRow(TextFieldType::normal, "phoneView", "请输入绑定手机号码",
                              UIKeyboardType::phonePad)),
      phoneCaptchaView_(makeInputRow(TextFieldType::code, "phoneCaptchaView", "请输入短信验证码",
                                     UIKeyboardType::phonePad)),
      submitBtn_(std::make_shared<CommonButton>(true)),
      tipLabel_(makeNoticeLabel(
          {{"使用一键登录、短信验证码、手机号码注册的用户、绑定手机号即为当前账号;\n",
            {"一键登录、短信验证码、手机号码"}},
           {"短信验证码登录、密码找回、注销时所需要的短信验证码将会发送至绑定手机上;\n",
            {"短信验证码登录、密码找回、注销", "绑定手机"}},
           {"邮箱及用户名账号绑定手机号码后，密码找回、注销账号所需的短信验证码将发送至绑定手机上"
            "。",
            {"邮箱", "用户名账号", "密码找回、注销账号"}}})) {
  submitBtn_->accessibilityIdentifier = "submitBtn";
  submitBtn_->setTitle("确认绑定");
  // The new number takes the place of the safety code; only one of the two shows.
  addColumn(*this, superviewTop(), {{safeCaptchaView_, 10, 40}});
  addSubview(phoneView_);
  const auto& safe = safeCaptchaView_;
  // All four attributes follow the safety row, so moving or resizing that row carries this one
  // along. The safety row must already be placed at this point.
  phoneView_->makeConstraints([&](ConstraintMaker& make) {
    make.attributes({LayoutAttribute::left, LayoutAttribute::right, LayoutAttribute::top,
                     LayoutAttribute::height})
        .equalTo(safe);
  });
  // The column hangs from the new-number row even while that row is hidden, because hiding a view
  // leaves its constraints active. The button therefore stays in the same place in both steps,
  // with the hidden code row's space above it in the safety step.
  addColumn(*this, phoneView_->anchor(LayoutAttribute::bottom),
            {{phoneCaptchaView_, 10, 40}, {submitBtn_, 10, 40}, {tipLabel_, 10, 0}});
  // Sets the starting visibility and replaces the button title given above with "下一步".
  updateStep(false);
}

// Only visibility and the title change. Nothing is checked here, so the caller must pass true only
// once the safety code has been accepted.
void RebindPhoneView::updateStep(bool isVerified) {
  safeCaptchaView_->hidden = isVerified;
  phoneView_->hidden = !isVerified;
  phoneCaptchaView_->hidden = !isVerified;
  submitBtn_->setTitle(isVerified ? "确认绑定" : "下一步");
}

void RebindPhoneView::layoutSubviews() {
  UIView::layoutSubviews();
  wrapNoticeAtWidthOf(*this, *tipLabel_);  // the notice wraps at the tab's width
}

}  // namespace VeskAPI
