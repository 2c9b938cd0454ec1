#pragma once

// Umbrella header: what a game or a plug-in module includes.
#include "VeskAPI/VeskExport.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/NetWorkType.h"
#include "VeskAPI/NetworkError.h"
#include "VeskAPI/PropertyListKeys.h"
#include "VeskAPI/Region.h"
#include "VeskAPI/UserAgent.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHTTPClientOptions.h"
#include "VeskAPI/VeskHUD.h"
#include "VeskAPI/VeskNetwork.h"
#include "VeskAPI/VeskShareType.h"
