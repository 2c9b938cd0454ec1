#pragma once

#include <string>

#include "VeskPlatform/VeskPlatformExport.h"

namespace VeskPlatform::StoreKit {

// An error as the store hands it out: a domain, a numeric code and a text for people.
//   kSKErrorDomain        failures of the transaction-observer interface (codes: SKErrorCode)
//   kStoreKitErrorDomain  failures of the asynchronous interface's lookups and purchases
//   kVerificationErrorDomain  a transaction whose signature the device could not verify
//                         (codes: VerificationErrorKind)
struct VESKPLATFORM_EXPORT Error {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};

inline constexpr const char* kSKErrorDomain = "SKErrorDomain";
inline constexpr const char* kStoreKitErrorDomain = "StoreKitError";
inline constexpr const char* kVerificationErrorDomain = "VerificationError";

// Codes of kSKErrorDomain (the values the store's clients compare against).
enum class SKErrorCode : long {
  unknown = 0,
  clientInvalid = 1,
  paymentCancelled = 2,
  paymentInvalid = 3,
  paymentNotAllowed = 4,
  storeProductNotAvailable = 5,
  cloudServiceNetworkConnectionFailed = 7,
};

// Codes of kStoreKitErrorDomain.
enum class StoreKitErrorCode : long {
  unknown = 0,
  networkError = 1,
  systemError = 2,
  notAvailableInStorefront = 3,
  notEntitled = 4,
};

// Why a transaction failed the device's verification (codes of kVerificationErrorDomain).
enum class VerificationErrorKind : long {
  revokedCertificate = 0,
  invalidCertificateChain = 1,
  invalidDeviceVerification = 2,
  invalidEncoding = 3,
  invalidSignature = 4,
  missingRequiredProperties = 5,
  other = 6,  // a kind this stand-in does not name
};

}  // namespace VeskPlatform::StoreKit
