#pragma once

// Umbrella header: what a game or a plug-in module includes.
#include "VeskAPI/VeskExport.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/MobileProvision.h"
#include "VeskAPI/PropertyListKeys.h"
#include "VeskAPI/Region.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskShareType.h"
