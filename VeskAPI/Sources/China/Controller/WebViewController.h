#pragma once

// The SDK's web page is public: see VeskAPI/WebViewController.h.
#include "VeskAPI/WebViewController.h"
