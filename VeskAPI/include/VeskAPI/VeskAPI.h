#pragma once

// Umbrella header: what a game or a plug-in module includes.
#include "VeskAPI/VeskExport.h"
#include "VeskAPI/Constants.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/CryptoAlgorithm.h"
#include "VeskAPI/OCTool.h"
#include "VeskAPI/PropertyListKeys.h"
#include "VeskAPI/Region.h"
#include "VeskAPI/StringExtensions.h"
#include "VeskAPI/UtilDevice.h"
#include "VeskAPI/UtilPassport.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/UtilSigning.h"
#include "VeskAPI/Version.h"
#include "VeskAPI/VeskCode.h"
#include "VeskAPI/VeskRSAEncryptor.h"
#include "VeskAPI/VeskShareType.h"
