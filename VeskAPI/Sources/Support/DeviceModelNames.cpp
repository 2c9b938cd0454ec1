/*
 * Gives the model code back as the name, unchanged.
 */
#include "Support/DeviceModelNames.h"

namespace VeskAPI {

std::string marketingName(const std::string& modelCode) { return modelCode; }

}  // namespace VeskAPI
