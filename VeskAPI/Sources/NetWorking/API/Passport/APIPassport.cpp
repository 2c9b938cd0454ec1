/*
 * Sends Passport calls as GET requests and delivers each outcome to the caller's completion as a
 * Result holding a value or an error. The named functions choose a call word, parameters, an
 * indicator mode and a reply type; send decodes the reply into that type, and exchange handles the
 * network step, the loading indicator and the toast. config goes to exchange directly, because its
 * reply stays raw JSON. The HTTP session and config model must exist before a call is made, or it
 * ends in an error with nothing sent.
 */
#include <memory>
#include <utility>

#include "NetWorking/API/Passport/APIPassportCalls.h"
#include "VeskAPI/ConfigModel.h"
#include "VeskAPI/NetworkError.h"
#include "VeskAPI/UtilPassport.h"
#include "VeskAPI/VeskHTTPClient.h"
#include "VeskAPI/VeskHUD.h"
#include "platform/foundation/MainQueue.h"

// Every Passport call is one signed GET whose parameters travel in the address. Calls are made on
// the main thread; the session completes on the main queue, where the reply is handled. Nothing
// here logs: the address carries the signed query, tokens and personal fields.
namespace VeskAPI::API::Passport {

namespace {

using nlohmann::json;

const char* const kNetworkErrorToast = "网络错误";

// What a call does with the shared loading indicator.
enum class Indicator {
  showAndHide,  // shown before sending, hidden by the reply
  hideOnly,     // not shown (captcha step skipped), but the reply hides whatever is up
  untouched,    // neither shown nor hidden
};

// With a captcha answer the call shows the indicator itself; without one it shows nothing but
// still hides it on the reply. Only presence counts, so an empty string is an answer too.
Indicator onCaptcha(const std::optional<std::string>& captchaResult) {
  return captchaResult ? Indicator::showAndHide : Indicator::hideOnly;
}

// Sends the GET for `word` and hands the parsed reply to `onReply`, or the error to `onFailure`,
// on the main queue. A failed exchange shows the network toast; the indicator is hidden first
// unless the call leaves it alone.
void exchange(const std::string& word, const json& params, Indicator indicator,
              std::function<void(const json&)> onReply, std::function<void(APIError)> onFailure) {
  // Shown before the checks below, so the early exit has to take it down again.
  if (indicator == Indicator::showAndHide) VeskHUD::showLoading();

  auto session = VeskHTTPClient::session();
  std::optional<std::string> url;
  std::string unavailable;
  // If either is missing, no address is built and url stays empty, which is what the test below
  // looks at. Both ways of leaving url empty also fill in the error text.
  if (!session || !configModel()) {
    unavailable = "The Passport service is not initialised";
  } else {
    url = Util::passportURL(word, params);
    if (!url) unavailable = "The Passport request could not be formed";
  }
  if (!url) {
    // Nothing is sent; the caller still hears back once, on the main queue.
    if (indicator == Indicator::showAndHide) VeskHUD::dismiss();
    // Posting instead of calling directly keeps the completion from running inside the caller's
    // own call, so the caller's next statements run first, as with a real reply. No toast is shown
    // on this path.
    VeskPlatform::MainQueue::shared().async(
        [onFailure = std::move(onFailure), unavailable] { onFailure(APIError{unavailable}); });
    return;
  }

  VeskPlatform::HTTPRequest request;
  request.url = std::move(*url);
  request.method = VeskPlatform::HTTPMethod::get;
  request.acceptableStatus = VeskPlatform::StatusRange{200, 299};
  // The handler below reads response.json, so parsing has to be requested here; without a parsed
  // body it takes the failure branch.
  request.parseJSON = true;
  // Both callbacks move into the handler because it outlives this function. A response leads to
  // exactly one of them.
  session->request(std::move(request),
                   [indicator, onReply = std::move(onReply),
                    onFailure = std::move(onFailure)](const VeskPlatform::HTTPResponse& response) {
                     // Hidden before the result is examined, so it is down on success and failure
                     // alike. A completion that starts another call can then show the indicator
                     // again without this line hiding it.
                     if (indicator != Indicator::untouched) VeskHUD::dismiss();
                     // Both tests are needed: an exchange can succeed without a parsed body, and
                     // response.json is dereferenced below.
                     if (!response.succeeded() || !response.json) {
                       VeskHUD::toast(kNetworkErrorToast);
                       // NetworkError::from would say "Unknown error." for a response without an
                       // error, so that case gets its own text.
                       std::string description = response.error
                                                     ? NetworkError::from(response).description()
                                                     : "No reply body";
                       onFailure(APIError{std::move(description)});
                       return;
                     }
                     onReply(*response.json);
                   });
}

// A call whose reply decodes into `Record`; a reply that does not decode fails without a toast.
template <class Record>
void send(const std::string& word, const json& params, Indicator indicator,
          Completion<Record> completion, const char* recordName) {
  // The reply handler and the failure handler both need the completion, though only one of them
  // will run. A shared holder avoids copying the caller's function and whatever it captured.
  auto done = std::make_shared<Completion<Record>>(std::move(completion));
  exchange(
      word, params, indicator,
      [done, recordName](const json& reply) {
        // A reply of the wrong shape gives an empty optional and an error such as "The reply does
        // not fit PassportResponse". recordName is kept as a bare pointer until the reply arrives,
        // so pass a string literal.
        auto record = Record::fromJSON(reply);
        if (!record) {
          (*done)(Result<Record>{std::nullopt,
                                 APIError{std::string("The reply does not fit ") + recordName}});
          return;
        }
        (*done)(Result<Record>{std::move(record), std::nullopt});
      },
      [done](APIError error) {
        (*done)(Result<Record>{std::nullopt, std::move(error)});
      });
}

}  // namespace

// The single pair in double braces becomes a JSON object with one token member, not an array.
void loginByToken(const std::string& token, Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("loginByToken", {{"token", token}}, Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

void loginBySms(const PhoneLoginRequest& request, Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("loginBySms", request.toJSON(), Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

void login(const AccountLoginRequest& request, Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("login", request.toJSON(), onCaptcha(request.captchaResult),
                         std::move(completionHandler), "PassportResponse");
}

void loginByThirdparty(const ThirdpartyLoginRequest& request,
                       Completion<PassportResponse> completionHandler) {
  // The call word has a capital P, unlike the function name, and is passed on exactly as written.
  send<PassportResponse>("loginByThirdParty", request.toJSON(), Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

void oneClickLogin(const OneClickLoginRequest& request,
                   Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("oneClickLogin", request.toJSON(), Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

void forgotPassword(const ForgotPasswordRequest& request,
                    Completion<CodeMessageResponse> completionHandler) {
  // A Result with a value means only that the reply decoded. code and msg are passed on
  // unexamined, so the caller must read them to learn the outcome.
  send<CodeMessageResponse>("forgotPassword", request.toJSON(), onCaptcha(request.captchaResult),
                            std::move(completionHandler), "CodeMessageResponse");
}

void changePassword(const ChangePasswordRequest& request,
                    Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("changePassword", request.toJSON(), Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

// The underscore is there because register is a reserved word in C++; the call word has none.
void register_(const RegistAccountRequest& request,
               Completion<PassportResponse> completionHandler) {
  send<PassportResponse>("register", request.toJSON(), Indicator::showAndHide,
                         std::move(completionHandler), "PassportResponse");
}

void loginCaptcha(const LoginCaptchaRequest& request,
                  Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("loginCaptcha", request.toJSON(), onCaptcha(request.captchaResult),
                            std::move(completionHandler), "CodeMessageResponse");
}

// The call word comes from the caller and is not checked here, so one function serves more than
// one captcha call.
void sendCaptcha(const std::string& name, const RegistCaptchaRequest& request,
                 Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>(name, request.toJSON(), onCaptcha(request.captchaResult),
                            std::move(completionHandler), "CodeMessageResponse");
}

void passport(const std::string& passportId, Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("passport", {{"passportId", passportId}}, Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void bindPhoneCaptcha(const BindingPhoneCaptchaRequest& request,
                      Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("bindPhoneCaptcha", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void verifyCaptcha(const ValidateCaptchaRequest& request,
                   Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("verifyCaptcha", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void bindPhone(const BindPhoneRequest& request, Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("bindPhone", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void verifyCardId(const VerifyCardIDRequest& request,
                  Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("verifyCardId", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void getDeletionAccountUrl(const std::string& token,
                           Completion<DeletionAccountUrlResponse> completionHandler) {
  send<DeletionAccountUrlResponse>("getDeletionAccountUrl", {{"token", token}},
                                   Indicator::showAndHide, std::move(completionHandler),
                                   "DeletionAccountUrlResponse");
}

void sendSafeCaptcha(const SendSafeCaptchaRequest& request,
                     Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("sendSafeCaptcha", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void verifySafeCaptcha(const VerifySafeCaptchaRequest& request,
                       Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("verifySafeCaptcha", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void sendSafeBindPhoneCaptcha(const BindPhoneSafeCaptchaRequest& request,
                              Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("sendSafeBindPhoneCaptcha", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

// Takes the same request type as bindPhone and differs only in the call word, so a change to
// BindPhoneRequest affects both calls.
void safeBindPhone(const BindPhoneRequest& request,
                   Completion<CodeMessageResponse> completionHandler) {
  send<CodeMessageResponse>("safeBindPhone", request.toJSON(), Indicator::showAndHide,
                            std::move(completionHandler), "CodeMessageResponse");
}

void createCaptcha(const CreateCaptchaRequest& request,
                   Completion<CreateCaptchaResponse> completionHandler) {
  // An indicator raised by another call stays as it is; a failed exchange still shows the toast.
  send<CreateCaptchaResponse>("createCaptcha", request.toJSON(), Indicator::untouched,
                              std::move(completionHandler), "CreateCaptchaResponse");
}

// The value is itself optional, which gives three outcomes: an object, an empty value without an
// error when the reply is other JSON such as [1], or an error. Callers should test the error,
// since an empty value alone does not mean failure.
void config(Completion<std::optional<json>> completionHandler) {
  using Reply = std::optional<json>;
  auto done = std::make_shared<Completion<Reply>>(std::move(completionHandler));
  exchange(
      "config", json::object(), Indicator::untouched,
      [done](const json& reply) {
        Reply dictionary;
        if (reply.is_object()) dictionary = reply;
        (*done)(Result<Reply>{Reply(std::move(dictionary)), std::nullopt});
      },
      [done](APIError error) {
        (*done)(Result<Reply>{std::nullopt, std::move(error)});
      });
}

}  // namespace VeskAPI::API::Passport
