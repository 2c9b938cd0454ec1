#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "NetWorking/API/Passport/PassportLoginRequests.h"
#include "VeskAPI/APIPassport.h"
#include "VeskAPI/CodeMessageResponse.h"
#include "VeskAPI/CreateCaptchaResponse.h"
#include "VeskAPI/DeletionAccountUrlResponse.h"

// The Passport calls used only inside the core (account services and China screens). Same rules
// as the public ones in VeskAPI/APIPassport.h. The calls that take a captcha answer (login,
// forgotPassword, loginCaptcha, sendCaptcha) show the loading indicator only when the request
// carries captchaResult, yet their reply always hides it. createCaptcha and config neither show
// nor hide it.
namespace VeskAPI::API::Passport {

template <class T>
using Completion = std::function<void(Result<T>)>;

void loginBySms(const PhoneLoginRequest& request, Completion<PassportResponse> completionHandler);
void login(const AccountLoginRequest& request, Completion<PassportResponse> completionHandler);
void oneClickLogin(const OneClickLoginRequest& request,
                   Completion<PassportResponse> completionHandler);
void forgotPassword(const ForgotPasswordRequest& request,
                    Completion<CodeMessageResponse> completionHandler);
void changePassword(const ChangePasswordRequest& request,
                    Completion<PassportResponse> completionHandler);
void register_(const RegistAccountRequest& request, Completion<PassportResponse> completionHandler);
void loginCaptcha(const LoginCaptchaRequest& request,
                  Completion<CodeMessageResponse> completionHandler);
// `name` is the call word: "sendSmsCaptcha" or "sendEmailCaptcha".
void sendCaptcha(const std::string& name, const RegistCaptchaRequest& request,
                 Completion<CodeMessageResponse> completionHandler);
void passport(const std::string& passportId, Completion<CodeMessageResponse> completionHandler);
void bindPhoneCaptcha(const BindingPhoneCaptchaRequest& request,
                      Completion<CodeMessageResponse> completionHandler);
void verifyCaptcha(const ValidateCaptchaRequest& request,
                   Completion<CodeMessageResponse> completionHandler);
void bindPhone(const BindPhoneRequest& request, Completion<CodeMessageResponse> completionHandler);
void verifyCardId(const VerifyCardIDRequest& request,
                  Completion<CodeMessageResponse> completionHandler);
void getDeletionAccountUrl(const std::string& token,
                           Completion<DeletionAccountUrlResponse> completionHandler);
void sendSafeCaptcha(const SendSafeCaptchaRequest& request,
                     Completion<CodeMessageResponse> completionHandler);
void verifySafeCaptcha(const VerifySafeCaptchaRequest& request,
                       Completion<CodeMessageResponse> completionHandler);
void sendSafeBindPhoneCaptcha(const BindPhoneSafeCaptchaRequest& request,
                              Completion<CodeMessageResponse> completionHandler);
void safeBindPhone(const BindPhoneRequest& request,
                   Completion<CodeMessageResponse> completionHandler);
void createCaptcha(const CreateCaptchaRequest& request,
                   Completion<CreateCaptchaResponse> completionHandler);
// The Passport configuration: on success the reply object, or nothing when the reply is JSON but
// not an object.
void config(Completion<std::optional<nlohmann::json>> completionHandler);

}  // namespace VeskAPI::API::Passport
