// Replies of the Passport server, the SDK server and the Global account server: the bytes of one
// reply body go through the reply handler of the account and pay services and through every
// record decoder. A record that decodes must decode again from its own JSON form to the same form.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "China/GlobalPassportConfig.h"
#include "FuzzApp.h"
#include "Global/GBAccount.h"
#include "NetWorking/API/JSONCoding.h"
#include "VeskAPI/CancelOrderResponse.h"
#include "VeskAPI/CodeMessageResponse.h"
#include "VeskAPI/CreateCaptchaResponse.h"
#include "VeskAPI/CreateOrderResponse.h"
#include "VeskAPI/DeletionAccountUrlResponse.h"
#include "VeskAPI/GetParameterGroupResponse.h"
#include "VeskAPI/NetworkError.h"
#include "VeskAPI/PassportResponse.h"
#include "VeskAPI/UtilResults.h"
#include "VeskAPI/VerifyOrderResponse.h"
#include "VeskAPI/VerifySessionResponse.h"
#include "VeskAPI/VeskNetwork.h"
#include "platform/foundation/JSONText.h"
#include "platform/network/JSONReply.h"

using namespace VeskAPI;
namespace JSONText = VeskPlatform::JSONText;

namespace {

// Decodes `value` as T; a decoded record's JSON form decodes to the same form.
template <class T>
void roundTrip(const nlohmann::json& value) {
  auto record = T::fromJSON(value);
  if (!record) return;
  const nlohmann::json form = record->toJSON();
  auto again = T::fromJSON(form);
  if (!again || again->toJSON() != form) std::abort();
}

template <class T>
void decodeOnly(const nlohmann::json& value) {
  (void)T::fromJSON(value);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  VeskFuzz::setUpApp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(VeskFuzz::asText(data, size));

  // The account and pay services' reply handler reads the body itself; exactly one completion.
  VeskPlatform::HTTPResponse response;
  response.statusCode = 200;
  response.body = body;
  int calls = 0;
  VeskNetwork::shared().handleResponse(
      response, [&](const nlohmann::json& dictionary) { calls += dictionary.is_object() ? 1 : 2; },
      [&](const NetworkError&) { ++calls; });
  if (calls != 1) std::abort();

  // A reply the session could not read as JSON keeps its body in the error.
  VeskPlatform::HTTPResponse unreadable = response;
  unreadable.error = VeskPlatform::HTTPError{VeskPlatform::HTTPError::Kind::responseNotJSON,
                                             "The response body could not be read as JSON."};
  (void)NetworkError::from(unreadable);
  (void)Util::getErrorCodeinResult(body);

  // A reply within its bounds reads as it would without them.
  const auto bounded = VeskPlatform::parseJSONReply(body);
  const auto value = JSONText::parse(body);
  if (!bounded.is_discarded() && bounded != value) std::abort();
  if (value.is_discarded()) return 0;
  // A log line shows the reply's written text whole, or a beginning of it cut within the bound
  // where a character ends, followed by "…".
  const std::string written = JSONText::dump(value);
  const std::string shown = VeskPlatform::replyExcerpt(value, 256);
  if (written.size() <= 256) {
    if (shown != written) std::abort();
  } else {
    const std::string mark = "…";
    if (shown.size() > 256 || shown.size() < mark.size() ||
        shown.compare(shown.size() - mark.size(), mark.size(), mark) != 0) {
      std::abort();
    }
    const std::string head = shown.substr(0, shown.size() - mark.size());
    if (written.compare(0, head.size(), head) != 0 || JSONText::validUtf8(head) != head) {
      std::abort();
    }
  }

  roundTrip<PassportResponse>(value);
  roundTrip<CodeMessageResponse>(value);
  roundTrip<CreateCaptchaResponse>(value);
  roundTrip<VerifySessionResponse>(value);
  decodeOnly<DeletionAccountUrlResponse>(value);
  decodeOnly<GetParameterGroupResponse>(value);
  decodeOnly<CancelOrderResponse>(value);
  decodeOnly<CreateOrderResponse>(value);
  decodeOnly<VerifyOrderResponse>(value);
  if (auto group = GetParameterGroupResponse::fromJSON(value)) {
    (void)group->result.sentryEnabled();
    (void)group->result.douyinUOPEnabled();
  }

  (void)decodeJSONDictionary(value);
  (void)decodeJSONArray(value);
  try {
    (void)decodeJSONDictionaryIfPresent(value, "result");
  } catch (const JSONCodingError&) {
    // The documented answer for a member that is not an object.
  }

  // The Global account record from a login or bind reply.
  for (bool deviceLogin : {true, false}) {
    (void)GBAccount::shared().update(value, deviceLogin);
    (void)GBAccount::shared().token();
    GBAccount::shared().clear();
  }

  // The Passport configuration reply: exactly one answer.
  int answers = 0;
  GlobalPassportConfig::update(Result<std::optional<nlohmann::json>>{value, std::nullopt},
                               [&](bool) { ++answers; });
  if (answers != 1) std::abort();
  (void)GlobalPassportConfig::captchaH5Url();

  VeskFuzz::finishInput();
  return 0;
}
