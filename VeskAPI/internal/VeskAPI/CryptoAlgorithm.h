#pragma once

#include <cstddef>

#include "VeskAPI/VeskExport.h"

namespace VeskAPI {

// Digest algorithms of hmacSha1(). The system itself signs with SHA1 only.
enum class CryptoAlgorithm { MD5, SHA1, SHA224, SHA256, SHA384, SHA512 };

// Digest length in bytes.
std::size_t digestLength(CryptoAlgorithm algorithm);
// The platform HMAC algorithm identifier of each case (SHA1 0, MD5 1, SHA256 2, SHA384 3,
// SHA512 4, SHA224 5).
int HMACAlgorithm(CryptoAlgorithm algorithm);

}  // namespace VeskAPI
