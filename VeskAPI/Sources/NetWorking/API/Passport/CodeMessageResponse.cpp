/*
 * Converts the code and msg pair to JSON and back.
 */
#include "VeskAPI/CodeMessageResponse.h"

#include "NetWorking/API/Passport/PassportJSONFields.h"

namespace VeskAPI {

using nlohmann::json;
using PassportJSON::readRequired;

json CodeMessageResponse::toJSON() const { return {{"code", code}, {"msg", msg}}; }

std::optional<CodeMessageResponse> CodeMessageResponse::fromJSON(const json& object) {
  // Decoding is all or nothing: a non-object, or a code or msg that cannot be read, gives no
  // record.
  if (!object.is_object()) return std::nullopt;
  CodeMessageResponse r;
  if (!readRequired(object, "code", r.code) || !readRequired(object, "msg", r.msg)) {
    return std::nullopt;
  }
  return r;
}

}  // namespace VeskAPI
