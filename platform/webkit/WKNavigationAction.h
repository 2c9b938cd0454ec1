#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "VeskPlatform/webkit/WKFrameInfo.h"

namespace VeskPlatform {

enum class WKNavigationType {
  linkActivated,
  formSubmitted,
  backForward,
  reload,
  formResubmitted,
  other
};
enum class WKNavigationActionPolicy { cancel, allow };

// One navigation of a web view's main frame, from its provisional start to its finish or failure.
// The same id reaches every delegate call about that navigation.
struct VESKPLATFORM_EXPORT WKNavigation {
  std::uint64_t id = 0;
};

// What is about to be loaded and where: `targetFrame` is absent for a request for a new window
// (window.open, a link with a blank target).
struct VESKPLATFORM_EXPORT WKNavigationAction {
  URLRequest request;
  std::optional<WKFrameInfo> targetFrame;
  std::optional<WKFrameInfo> sourceFrame;
  WKNavigationType navigationType = WKNavigationType::other;

  bool isMainFrame() const { return targetFrame && targetFrame->isMainFrame; }
};

// What a page asked of a new window.
struct VESKPLATFORM_EXPORT WKWindowFeatures {
  std::optional<double> x, y, width, height;
  std::string text;  // the features text as the page gave it ("width=300,height=200")
};

}  // namespace VeskPlatform
