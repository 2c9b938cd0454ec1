#pragma once

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/uikit/UIGeometry.h"

namespace VeskPlatform {

// The device's screen: the size pages lay out in, and the status bar above them. A host chooses
// them before pages are made (a landscape phone, 844 x 390, with a 0-point status bar by
// default). Main thread only.
class VESKPLATFORM_EXPORT UIScreen {
 public:
  static CGRect mainBounds();
  static void setMainBounds(CGSize size);
  static double statusBarHeight();
  static void setStatusBarHeight(double height);
};

}  // namespace VeskPlatform
