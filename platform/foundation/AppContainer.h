#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform {

// The app's private root folder with the Documents, Library and Library/Caches folders under it.
// The host chooses the root before the first SDK call; until then it is $VESK_APP_ROOT, or
// "vesk-app" in the working folder. Folders are created on first use.
class VESKPLATFORM_EXPORT AppContainer {
 public:
  static void setRoot(const std::string& path);
  static std::string root();
  static std::string documentsDirectory();
  static std::string libraryDirectory();
  static std::string cachesDirectory();
};

}  // namespace VeskPlatform
