/*
 * Builds the JSON object for the parameter-group query from the request's own fields.
 */
#include "VeskAPI/GetParameterGroupRequest.h"

namespace VeskAPI {

nlohmann::json GetParameterGroupRequest::toJSON() const {
  return {{"sdk_version", passportVersion},
          {"client_plat", platform},
          {"app_id", appId},
          {"cp_uid", cpUid}};
}

}  // namespace VeskAPI
