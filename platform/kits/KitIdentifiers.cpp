#include "platform/kits/KitIdentifiers.h"

#include <sys/random.h>

#include <random>


namespace VeskPlatform::KitIdentifiers {

std::string randomHex128() {
  unsigned char bytes[16];
  // Straight from the kernel's random source: no generator to set up on first use.
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // The system's random source failed: identifiers only need to be unlikely to repeat.
    std::random_device device;
    for (auto& byte : bytes) byte = static_cast<unsigned char>(device());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

std::string randomUUID() {
  const std::string hex = randomHex128();
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace VeskPlatform::KitIdentifiers
