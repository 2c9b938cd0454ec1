#pragma once

#include <string>

#include <nlohmann/json.hpp>

// The simulated store's signed transaction records, written by tests the way the store writes
// them, so that the server emulator can verify purchases a test makes up:
// <folder>/<transactionId>.json = {"payload": "<compact JSON>", "signature": "<Base64
// RSA-SHA256>"}.
namespace VeskTesting::StoreRecords {

// A payload as the store writes it: "transactionId", "productId", "bundleId", "appAccountToken"
// ("" when none), "storefront", "purchaseDateMs", "price", "currency".
nlohmann::json payload(const std::string& transactionId, const std::string& productId,
                       const std::string& appAccountToken = "", const std::string& price = "6.00",
                       const std::string& currency = "CNY");

// Base64 of the RSA-SHA256 (PKCS#1 v1.5) signature of `text` with the PEM private key at
// `keyPath` (the development store key when empty).
std::string sign(const std::string& text, const std::string& keyPath = "");

// Writes <folder>/<fileName>.json holding `payloadText` and `signature` as given (for forged
// records); the folder is created when missing.
void writeRaw(const std::string& folder, const std::string& fileName,
              const std::string& payloadText, const std::string& signature);
// Writes the record of `payload` signed with the development store key, named by its
// "transactionId".
void write(const std::string& folder, const nlohmann::json& payload);

}  // namespace VeskTesting::StoreRecords
