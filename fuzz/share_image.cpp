// Images a game hands to the share module: the bytes of a file or a download, decoded as PNG or
// JPEG and, for a LINE share, encoded again as JPEG. Whatever the bytes, decoding gives an image
// whose pixels match its size, or nothing; it never crashes or reads past the input.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ShareImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto image = VeskShare::ShareImage::fromData(bytes);
  if (!image) return 0;
  if (image->width <= 0 || image->height <= 0) std::abort();
  if (static_cast<std::int64_t>(image->width) * image->height > VeskShare::ShareImage::kMaxPixels) {
    std::abort();
  }
  if (image->rgb.size() != static_cast<std::size_t>(image->width) * image->height * 3) std::abort();
  // Small images only: encoding a large one again would spend the run's time in the encoder.
  if (static_cast<std::int64_t>(image->width) * image->height <= 4096) {
    const auto jpeg = image->jpegRepresentation(0.9);
    if (!jpeg || !VeskShare::ShareImage::fromData(*jpeg)) std::abort();
  }
  return 0;
}
