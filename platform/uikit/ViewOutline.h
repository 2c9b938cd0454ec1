#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/uikit/ViewSnapshot.h"

namespace VeskPlatform {

// The text outline of a laid-out page: one line per view of the snapshot, depth first, children
// indented two spaces below their parent:
//
//   <kind>[#<name>] (<x>,<y> <width>x<height>)[ "<text>"][ placeholder "<placeholder>"]
//       [ image <file name>][ selected][ disabled]
//
// Frames are rounded to whole points; texts are written as they are shown (a secure field's
// text only as "•", one per character), with newlines as "\n" and quotes as \". A placeholder
// appears only when the field is empty. Only visible views are in a snapshot, so only they are
// outlined. Each line ends with "\n".
VESKPLATFORM_EXPORT std::string outline(const ViewSnapshot& snapshot);

}  // namespace VeskPlatform
