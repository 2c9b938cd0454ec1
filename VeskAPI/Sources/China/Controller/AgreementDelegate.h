#pragma once

namespace VeskAPI {

// The login container as its tabs see it: the consent box of its agreement line. Held weakly by
// the tabs. Main thread only.
class AgreementDelegate {
 public:
  virtual ~AgreementDelegate() = default;
  // Whether the player ticked the consent box.
  virtual bool isAgreementSelected() = 0;
  // Ticks the consent box (the agreement prompt's agree step).
  virtual void selectAgreement() = 0;
};

}  // namespace VeskAPI
