// A program written the way a game or a plug-in module is: it includes only the umbrella header and
// links only the shared core library. It takes the address of every free function and every static
// member function that the public headers declare, so that a declaration without an exported
// definition fails the build at link time, and calls the ones that need no app set-up.
#include <cstdio>
#include <string>
#include <vector>

#include "VeskAPI/VeskAPI.h"

using namespace VeskAPI;

namespace {

using AnyFunction = void (*)();
std::vector<AnyFunction> gAddresses;
std::vector<const void*> gObjects;

template <typename F>
void keep(F* function) {
  gAddresses.push_back(reinterpret_cast<AnyFunction>(function));
}

int gPassed = 0;
int gFailed = 0;

void check(bool ok, const char* what) {
  if (ok) {
    ++gPassed;
  } else {
    ++gFailed;
    std::printf("FAILED: %s\n", what);
  }
}
#define CHECK(condition) check((condition), #condition)

void keepFreeFunctions() {
  keep(&API::Passport::loginByToken);
  keep(&API::Passport::loginByThirdparty);
  keep(&API::getParameterGroup);
  keep(&API::cancelOrder);
  keep(&API::verifySession);
  keep(&configModel);
  keep(&setConfigModel);
  keep(&kDeviceIdentifierID);
  keep(&digestLength);
  keep(&HMACAlgorithm);
  keep(&sdkDelegate);
  keep(&setSdkDelegate);
  keep(&daduDIDPlatformTypeFromRaw);
  keep(&daduDIDShareTypeFromRaw);
  keep(&toMilliseconds);
  keep(&toISO8601);
  keep(static_cast<const char* (*)(PropertyListKeys)>(&rawValue));
  keep(&propertyListKeysFromRaw);
  keep(static_cast<const char* (*)(Region)>(&rawValue));
  keep(&regionFromRaw);
  keep(static_cast<const char* (*)(ThinkingEventType)>(&rawValue));
  keep(&thinkingEventTypeFromRaw);
  keep(static_cast<const char* (*)(VeskLogCategory)>(&rawValue));
  keep(&veskLogCategoryFromRaw);
  keep(static_cast<const char* (*)(VeskModuleName)>(&rawValue));
  keep(&veskModuleNameFromRaw);
  keep(&frameworkName);
  keep(&veskShareTypeFromRaw);
  keep(&md5);
  keep(&colorWithHex);
  keep(&hmacSha1);
  keep(&urlEncode);
  keep(&containsWhitespace);
  keep(&toDict);
  keep(&addAttribute);
  keep(&toMetadata);
  keep(&info);
  keep(&warning);
  keep(&error);
  keep(&Util::deviceID);
  keep(&Util::keychain);
  keep(&Util::initActiveStatus);
  keep(&Util::isFirstActive);
  keep(&Util::setFirstActive);
  keep(&Util::getUUID);
  keep(&Util::getIDFV);
  keep(&Util::getOSName);
  keep(&Util::getOSVersion);
  keep(&Util::deviceBrand);
  keep(&Util::deviceModel);
  keep(&Util::getDeviceModelCode);
  keep(&Util::getDeviceModel);
  keep(&Util::getPrimarySystemLanguage);
  keep(&Util::getAppDistro);
  keep(&Util::appVersion);
  keep(&Util::getBundleInFramwork);
  keep(&Util::getImage);
  keep(&Util::getFilePath);
  keep(&Util::creatImageWithColor);
  keep(&Util::getConfigFileDict);
  keep(&Util::getSchemeWithKey);
  keep(&Util::passportURL);
  keep(&Util::commonCallbackJson);
  keep(&Util::paySuccessOrFailJson);
  keep(&Util::payCancelJson);
  keep(&Util::getErrorCodeinResult);
  keep(&Util::jsonData);
  keep(&Util::serialStrWithDict);
  keep(static_cast<std::string (*)(const nlohmann::json&)>(&Util::getSignStringWithDict));
  keep(&Util::addHmacSign);
  keep(&Util::hmacSignedQuery);
  keep(&Util::clientInfoJson);
  keep(&Util::signedParams);
  keep(&Util::base64Encoded);
}

void keepStaticMembers() {
  keep(&CancelOrderResponse::fromJSON);
  keep(&CodeMessageResponse::fromJSON);
  keep(&CreateCaptchaResponse::CaptchaConfig::fromJSON);
  keep(&CreateCaptchaResponse::fromJSON);
  keep(&CreateOrderResponse::Data::CustomInfo::fromJSON);
  keep(&CreateOrderResponse::Data::fromJSON);
  keep(&CreateOrderResponse::fromJSON);
  keep(&DaduDID::shared);
  keep(&DaduDIDShareOptions::platformFromRaw);
  keep(&DeletionAccountUrlResponse::fromJSON);
  keep(&EventDispatcher::shared);
  keep(&EventDispatcher::setShared);
  keep(&FileError::isNotFile);
  keep(&FileError::invalidPermission);
  keep(&FileError::creatingDirectoryFailed);
  keep(&FileError::creatingFileFailed);
  keep(&FileError::openingForWritingFailed);
  keep(&FileError::deletingFailed);
  keep(&FileError::locationText);
  keep(&FileRotationLogHandler::ascArchivedFileURLs);
  keep(&FileRotationLogHandler::removeExtraArchivedFiles);
  keep(&FileRotationLogHandler::fileSize);
  keep(&FileRotationLogHandler::validatePermission);
  keep(&GetParameterGroupResponse::Result::fromJSON);
  keep(&GetParameterGroupResponse::fromJSON);
  keep(&MobileProvision::read);
  keep(&MobileProvision::decode);
  keep(&ModuleRegistry::registerClass);
  keep(&ModuleRegistry::make);
  keep(&NetworkError::from);
  keep(&OCTool::signEncode);
  keep(&OCTool::base64EncodedStringWithNSData);
  keep(&OSLogHandler::logType);
  keep(&OneClickLoginRequest::fromJSON);
  keep(&PassportResponse::fromJSON);
  keep(&Product::fromJSON);
  keep(&RouterManager::facebookLogin);
  keep(&RouterManager::naverLogin);
  keep(&RouterManager::lineLogin);
  keep(&RouterManager::initThirdPart);
  keep(&RouterManager::shareWith);
  keep(static_cast<void (*)(VeskPlatform::UIApplication&, const std::optional<nlohmann::json>&)>(
      &RouterManager::application));
  keep(static_cast<void (*)(VeskPlatform::UIApplication&, const VeskPlatform::URL&,
                            const nlohmann::json&)>(&RouterManager::application));
  keep(&RouterManager::moduleClass);
  keep(&SentryUtils::startSentry);
  keep(&SentryUtils::capture);
  keep(&ThinkingDataManager::initThinking);
  keep(&ThinkingDataManager::onEventWith);
  keep(&ThinkingDataManager::getThinkingDistinctID);
  keep(&ThinkingDataManager::onEnterGame);
  keep(&ThinkingDataManager::onCreateRole);
  keep(&ThinkingDataManager::onLogout);
  keep(&ThinkingDataManager::eventKeys);
  keep(&ThinkingDataManager::superProperties);
  keep(&ThinkingDataManager::dynamicSuperProperties);
  keep(&ThinkingDataManager::currentRole);
  keep(&ThinkingDataManager::sdkInstance);
  keep(&ThinkingDataManager::gameInstance);
  keep(&ThinkingDataModel::withCpUid);
  keep(&ThinkingDataModel::withCustomDict);
  keep(&ThinkingDataModel::buildDataModel);
  keep(&ThinkingEvent::INIT_START);
  keep(&ThinkingEvent::INIT_SUCCESS);
  keep(&ThinkingEvent::INIT_FAIL);
  keep(&ThinkingEvent::LOGIN_START);
  keep(&ThinkingEvent::LOGIN_SUCCESS);
  keep(&ThinkingEvent::LOGIN_FAIL);
  keep(&ThinkingEvent::LOGIN_CANCEL);
  keep(&ThinkingEvent::ROLE_LOGIN_SUCCESS);
  keep(&ThinkingEvent::PAY_START);
  keep(&ThinkingEvent::PAY_FAIL);
  keep(&ThinkingEvent::PAY_CANCEL);
  keep(&ThinkingEvent::PAY_FINISH_DELIVERY_SUCCESS);
  keep(&UserAgent::get);
  keep(&VerifyOrderResponse::Data::fromJSON);
  keep(&VerifyOrderResponse::fromJSON);
  keep(&VerifySessionResponse::Result::AccessToken::fromJSON);
  keep(&VerifySessionResponse::Result::UserInfo::fromJSON);
  keep(&VerifySessionResponse::Result::fromJSON);
  keep(&VerifySessionResponse::fromJSON);
  keep(&VeskHTTPClient::initSession);
  keep(&VeskHTTPClient::session);
  keep(&VeskHTTPClient::headers);
  keep(&VeskHUD::configureStyle);
  keep(&VeskHUD::runOnMain);
  keep(&VeskHUD::showLoading);
  keep(&VeskHUD::dismiss);
  keep(&VeskHUD::showInfo);
  keep(static_cast<void (*)(const std::string&)>(&VeskHUD::toast));
  keep(static_cast<void (*)(const std::string&, double)>(&VeskHUD::toast));
  keep(&VeskHUD::toastIfEnabled);
  keep(&VeskLogger::defaultLogger);
  keep(&VeskLogger::login);
  keep(&VeskLogger::payment);
  keep(&VeskLogger::tracking);
  keep(&VeskLogger::initHandlers);
  keep(&VeskLogger::updateConfig);
  keep(&VeskLogger::makeHandler);
  keep(&VeskLogger::options);
  keep(&VeskNetwork::shared);
  keep(&VeskRSAEncryptor::addPublicKey);
  keep(&VeskRSAEncryptor::stripPublicKeyHeader);
  gObjects.push_back(&VeskHUD::toastEnabled);
  gObjects.push_back(&VeskHUD::toastDurationSeconds);
}

// Functions that need no app root, bundle or main queue.
void callPureFunctions() {
  CHECK(std::string(rawValue(PropertyListKeys::daduDIDRegion)) == "DaduDIDRegion");
  CHECK(propertyListKeysFromRaw("DaduDIDPlanId") == PropertyListKeys::daduDIDPlanId);
  CHECK(!propertyListKeysFromRaw("daduDIDPlanId").has_value());
  CHECK(std::string(rawValue(Region::domestic)) == "domestic");
  CHECK(regionFromRaw("oversea") == Region::oversea);
  CHECK(!regionFromRaw("global").has_value());
  CHECK(veskShareTypeFromRaw(2) == VeskShareType::line);
  CHECK(daduDIDPlatformTypeFromRaw(54) == DaduDIDPlatformType::NAVER);
  CHECK(daduDIDShareTypeFromRaw(1).has_value());
  CHECK(DaduDIDShareOptions::platformFromRaw(1) == DaduDIDShareOptions::Platform::system);
  CHECK(!DaduDIDShareOptions::platformFromRaw(2).has_value());
  CHECK(thinkingEventTypeFromRaw(rawValue(ThinkingEventType::PAY_PROCESS_EVENT)) ==
        ThinkingEventType::PAY_PROCESS_EVENT);
  CHECK(veskLogCategoryFromRaw(rawValue(VeskLogCategory::Login)) == VeskLogCategory::Login);
  CHECK(veskModuleNameFromRaw(rawValue(VeskModuleName::bdaSignal)) == VeskModuleName::bdaSignal);
  CHECK(!frameworkName(VeskModuleName::bdaSignal).empty());
  CHECK(md5("") == "d41d8cd98f00b204e9800998ecf8427e");
  CHECK(colorWithHex("#00f", 0.5) == (VeskPlatform::UIColor{0, 0, 1, 0.5}));
  CHECK(urlEncode("a b") != "a b");
  CHECK(containsWhitespace("a b"));
  CHECK(toDict(R"({"a":1})").has_value());
  CHECK(digestLength(CryptoAlgorithm::SHA256) == 32);
  CHECK(toMilliseconds(std::chrono::system_clock::time_point(std::chrono::seconds(1))) == 1000);
  CHECK(!toISO8601(std::chrono::system_clock::time_point()).empty());
  CHECK(Util::getErrorCodeinResult(Util::commonCallbackJson(VeskCode::ShareFailed)) ==
        VeskCode::ShareFailed);
  CHECK(Util::jsonData(nlohmann::json::object()).has_value());
  CHECK(Util::base64Encoded("a") == "YQ==");
  CHECK(OCTool::signEncode(std::nullopt) == std::nullopt);
  CHECK(ThinkingEvent::INIT_START().code == 1001);
  CHECK(!FileError::isNotFile("/x").description().empty());
  CHECK(!CodeMessageResponse::fromJSON(nlohmann::json::array()).has_value());
  CHECK(ThinkingDataModel::buildDataModel("{}") != nullptr);
  CHECK(VeskHTTPClientOptions::defaultVeskHTTPClientOptions().requestTimeoutSeconds == 15);
  CHECK(std::string(PARAMETERKEY::bdaEnabled) == "com.zorvit.dadudid.bda_enabled");
  CHECK(std::string(kSDKVersionGB) == "2.0");
}

}  // namespace

int main() {
  keepFreeFunctions();
  keepStaticMembers();
  CHECK(gAddresses.size() > 150);
  for (const auto function : gAddresses) CHECK(function != nullptr);
  CHECK(gObjects.size() == 2);
  callPureFunctions();
  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
