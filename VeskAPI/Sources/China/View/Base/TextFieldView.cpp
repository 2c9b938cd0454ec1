/*
 * Builds an input row and runs the waiting period of its code button. The constructor for a kind
 * first delegates to the bare one, then adds the accessory and constrains the field to end where
 * that begins. For a count-down, startCountDown() moves the repeating timer's fire date to now,
 * each fire passes through tick() to updateCounting(), and the last one restores title and count
 * and parks the timer in the distant future.
 */
#include "China/View/Base/TextFieldView.h"

#include <utility>

#include "China/View/Base/PageColors.h"
#include "VeskAPI/UtilDevice.h"
#include "platform/foundation/Clock.h"

namespace VeskAPI {

using VeskPlatform::ConstraintMaker;
using VeskPlatform::LayoutAttribute;
using VeskPlatform::UIControlState;
using VeskPlatform::UIFont;

namespace {

const char* const kResourceBundle = "DaduDIDResource.bundle";
const VeskPlatform::UIColor kWhite{1, 1, 1, 1};

}  // namespace

TextFieldView::TextFieldView(VeskPlatform::CGRect frame)
    : UIView(frame), textField_(std::make_shared<VeskPlatform::UITextField>()) {
  textField_->textColor = kTextColor();
  textField_->font = UIFont::boldSystemFont(14);
  // A transparent left view keeps the text off the row's left edge.
  textField_->setLeftView(std::make_shared<UIView>(VeskPlatform::CGRect{0, 0, 13, 35}),
                          VeskPlatform::UITextFieldViewMode::always);
  backgroundColor = kFieldBackgroundColor();
  cornerRadius = 3;
  addSubview(textField_);
}

TextFieldView::TextFieldView(TextFieldType type, std::string btnTitle)
    : TextFieldView(VeskPlatform::CGRect{}) {
  switch (type) {
    case TextFieldType::normal:
      textField_->makeConstraints([](ConstraintMaker& make) { make.edges().equalToSuperview(); });
      break;
    case TextFieldType::code: {
      // Must come before codeBtn(), which reads btnTitle_ when it creates the button; set later,
      // the title would not appear until a count-down ended.
      btnTitle_ = std::move(btnTitle);
      const auto& button = codeBtn();
      addSubview(button);
      button->makeConstraints([](ConstraintMaker& make) {
        make.attributes({LayoutAttribute::right, LayoutAttribute::height, LayoutAttribute::centerY})
            .equalToSuperview();
        make.width().equalTo(110);
      });
      // A white gap between the field and the code button.
      auto gap = std::make_shared<UIView>();
      gap->backgroundColor = kWhite;
      addSubview(gap);
      gap->makeConstraints([&](ConstraintMaker& make) {
        make.right().equalTo(button->anchor(LayoutAttribute::left));
        make.attributes({LayoutAttribute::top, LayoutAttribute::bottom}).equalToSuperview();
        make.width().equalTo(10);
      });
      textField_->makeConstraints([&](ConstraintMaker& make) {
        make.attributes({LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::bottom})
            .equalToSuperview();
        make.right().equalTo(gap->anchor(LayoutAttribute::left));
      });
      break;
    }
    case TextFieldType::select:
    case TextFieldType::password: {
      // Both kinds share one layout and differ only in their images; the button's selected state
      // chooses which of the two is shown.
      const bool select = type == TextFieldType::select;
      const auto& button = rightBtn();
      button->setImage(
          Util::getImage(kResourceBundle, select ? "china_login_down" : "china_login_password2"));
      button->setImage(
          Util::getImage(kResourceBundle, select ? "china_login_arrow" : "china_login_password1"),
          UIControlState::selected);
      addSubview(button);
      button->makeConstraints([](ConstraintMaker& make) {
        make.size(40, 40);
        make.attributes({LayoutAttribute::centerY, LayoutAttribute::right}).equalToSuperview();
      });
      textField_->makeConstraints([&](ConstraintMaker& make) {
        make.attributes({LayoutAttribute::left, LayoutAttribute::top, LayoutAttribute::bottom})
            .equalToSuperview();
        make.right().equalTo(button->anchor(LayoutAttribute::left));
      });
      break;
    }
  }
}

TextFieldView::~TextFieldView() {
  // Tests the field rather than calling timer(), which would try to create a timer for a row that
  // never had one, and shared_from_this() throws during destruction.
  if (timer_) timer_->invalidate();
}

const std::shared_ptr<VeskPlatform::UIButton>& TextFieldView::codeBtn() {
  if (!codeBtn_) {
    codeBtn_ = std::make_shared<VeskPlatform::UIButton>();
    codeBtn_->setTitle(btnTitle_);
    codeBtn_->setBackgroundImage(Util::creatImageWithColor(kThemeColor()));
    codeBtn_->setBackgroundImage(Util::creatImageWithColor(kHintColor()), UIControlState::disabled);
    codeBtn_->setTitleColor(kWhite);
    codeBtn_->titleFont = UIFont::boldSystemFont(14);
    codeBtn_->cornerRadius = 3;
    codeBtn_->clipsToBounds = true;
  }
  return codeBtn_;
}

const std::shared_ptr<VeskPlatform::UIButton>& TextFieldView::rightBtn() {
  if (!rightBtn_) rightBtn_ = std::make_shared<VeskPlatform::UIButton>();
  return rightBtn_;
}

const std::shared_ptr<VeskPlatform::Timer>& TextFieldView::timer() {
  if (!timer_) {
    // shared_from_this() throws std::bad_weak_ptr unless a shared_ptr already owns the row, so
    // timer() cannot be called from a constructor. The weak pointer keeps row and timer from
    // owning each other.
    const std::weak_ptr<TextFieldView> row =
        std::static_pointer_cast<TextFieldView>(shared_from_this());
    timer_ = VeskPlatform::Timer::scheduled(1, true, row, &TextFieldView::tick);
  }
  return timer_;
}

void TextFieldView::setPlaceholder(std::optional<std::string> placeholder) {
  placeholder_ = std::move(placeholder);
  if (!placeholder_) {
    textField_->placeholder.clear();
    textField_->attributedPlaceholder.reset();
    return;
  }
  VeskPlatform::AttributedString text;
  text.string = *placeholder_;
  // Both ranges span the whole text and are counted in bytes: three Chinese characters in UTF-8
  // give a length of 9.
  text.foregroundColors.push_back({0, text.string.size(), kHintColor()});
  text.fonts.push_back({0, text.string.size(), UIFont::boldSystemFont(14)});
  textField_->placeholder = *placeholder_;
  textField_->attributedPlaceholder = std::move(text);
}

void TextFieldView::startCountDown() {
  // Serves a new timer and a parked one alike. The count needs no reset here because the final
  // tick has already put it back to 60.
  timer()->setFireDate(VeskPlatform::Clock::current()->now());
}

void TextFieldView::tick(VeskPlatform::Timer&) { updateCounting(); }

// Computes the new value before storing it, so count_ never holds zero. From 60 the first tick
// shows and stores 59; from 1 the result is 0, and the same call replaces that title with the idle
// one and sets the count back to 60.
void TextFieldView::updateCounting() {
  const int left = count_ - 1;
  const auto& button = codeBtn();
  button->setTitle(std::to_string(left) + "秒");
  // The button is disabled here, by the tick, and not by startCountDown() itself.
  button->setEnabled(false);
  if (left > 0) {
    count_ = left;
    return;
  }
  button->setTitle(btnTitle_);
  button->setEnabled(true);
  count_ = kCountDownSeconds;
  // Paused, not removed: the next start moves the fire date again.
  timer()->setFireDate(VeskPlatform::Timer::distantFuture());
}

}  // namespace VeskAPI
