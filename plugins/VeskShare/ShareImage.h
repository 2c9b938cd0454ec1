#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace VeskShare {

// An image made from the bytes of a PNG or JPEG file: its pixels, 8-bit RGB, row by row.
struct ShareImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;

  // Nothing when the bytes are no PNG or JPEG image, or one larger than kMaxPixels.
  static std::optional<ShareImage> fromData(const std::string& bytes);
  // The image as a JPEG file at `quality` (0 to 1); nothing when it cannot be encoded.
  std::optional<std::string> jpegRepresentation(double quality) const;

  static constexpr std::int64_t kMaxPixels = 40'000'000;
};

// Where the bytes of a shared image come from. An http(s) address is fetched (TLS verified, bounded
// in time and size, on the session's own thread); any other text names a file (or a file: address)
// that must lie inside the app's root or bundle folder, after symbolic links and ".." are resolved.
class ImageSource {
 public:
  static constexpr std::size_t kMaxBytes = std::size_t{10} * 1024 * 1024;
  static constexpr int kTimeoutSeconds = 20;

  enum class Failure { badAddress, outsideApp, unreadable, transport };
  struct Result {
    std::optional<std::string> bytes;
    Failure failure = Failure::unreadable;  // when bytes is empty
  };
  using Completion = std::function<void(Result)>;

  // Main thread. A fetched image completes on the main queue; a file (or an address that does not
  // parse) completes before load returns.
  static void load(const std::string& address, Completion completion);
  static const char* describe(Failure failure);
};

}  // namespace VeskShare
