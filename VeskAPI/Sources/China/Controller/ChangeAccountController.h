#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "China/Controller/BaseController.h"
#include "China/View/Base/BaseView.h"
#include "China/View/Base/CommonButton.h"
#include "China/View/Base/HistoryListView.h"
#include "China/View/Base/HistoryListViewDelegate.h"
#include "China/View/Base/TextFieldView.h"
#include "VeskAPI/CHUserModel.h"
#include "platform/uikit/UIButton.h"

namespace VeskAPI {

// The account-switching page, pushed by the auto-login banner's "切换账号": the player picks one
// of the accounts remembered on this device from a drop-down list (and may delete entries), ticks
// the agreement box and logs in again with the picked account's saved token. The token login then
// goes on as any token login: the next page on success, the failure report and the login pages
// otherwise. The back button leaves for a fresh login page; nothing is reported to the game.
//
// The account field only shows the pick: the player cannot type into it. Make it with
// std::make_shared; controls and the list reach it weakly. Main thread only.
class ChangeAccountController : public BaseController, public HistoryListViewDelegate {
 public:
  std::string typeName() const override { return "ChangeAccountController"; }

  // The history entry the player picked; null until a row is chosen. Deleting it from the
  // history leaves it picked.
  const std::shared_ptr<CHUserModel>& selectUser() const { return selectUser_; }

  // The card: subtitle "切换账号", back button, agreement line.
  const std::shared_ptr<BaseView>& sdkView();
  // The drop-down row showing the picked account; its arrow opens and closes the list.
  const std::shared_ptr<TextFieldView>& selectField();
  // The remembered accounts, under the field; hidden until the arrow opens it.
  const std::shared_ptr<HistoryListView>& listView();
  // "登录".
  const std::shared_ptr<CommonButton>& loginBtn();

  // Tracks the page's opening and lays out the card and its controls.
  void viewDidLoad() override;

  // The arrow: opens or closes the list, sized to the history as it is now.
  void clickHistoryListActionWithBtn(VeskPlatform::UIButton& btn);
  // Picks the history entry of the row and closes the list. A row past the history does nothing.
  void didSelectRowAtIndexWithIndex(std::size_t index) override;
  // Removes the history entry of the row from the list and from storage. A row past the history
  // does nothing.
  void deleteOneAtIndexWithIndex(std::size_t index) override;
  // Checks the pick and the agreement box, then logs in with the picked account's token.
  void loginAction(VeskPlatform::UIButton& sender);
  // Closes the SDK's pages and shows a new login page.
  void backToLogin(VeskPlatform::UIButton& sender);

 private:
  std::shared_ptr<CHUserModel> selectUser_;
  std::shared_ptr<BaseView> sdkView_;
  std::shared_ptr<TextFieldView> selectField_;
  std::shared_ptr<HistoryListView> listView_;
  std::shared_ptr<CommonButton> loginBtn_;
};

}  // namespace VeskAPI
