#pragma once

// The web page's delegate is public: see VeskAPI/WebControllerDelegate.h.
#include "VeskAPI/WebControllerDelegate.h"
