/*
 * Turns an address into image bytes, and image bytes into RGB pixels or a JPEG file. Loading and
 * decoding are separate steps: ImageSource::load hands raw bytes or a failure to its completion,
 * and the caller passes the bytes to ShareImage::fromData, which picks a decoder by signature.
 * Both decoders check the size in the header before they allocate pixels, so a small file that
 * declares a huge picture is refused early. The file path is synchronous, while the http path
 * answers later through one session kept for the process.
 */
#include "ShareImage.h"

#include <cairo.h>
#include <jpeglib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/URL.h"
#include "platform/network/HTTPSession.h"

namespace VeskShare {

namespace fs = std::filesystem;

namespace {

// Ignores case in `text` only, so `prefix` must be given in lower case: "HTTP:" matches "http:",
// but a prefix written "HTTP:" would match nothing.
bool startsWith(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Each byte is widened to 32 unsigned bits before its shift, as a shifted int could run into the
// sign bit. The bytes 00 00 04 00 give 1024.
std::uint32_t bigEndian32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

// Divides instead of multiplying: a header's sizes (up to 2^32 - 1 each) would overflow a product.
bool tooLarge(std::int64_t width, std::int64_t height) {
  // With a height of 5000 the limit is 40,000,000 / 5000 = 8000, so a width of 8000 passes and
  // 8001 does not. The zero test comes first and also guards the division.
  return width <= 0 || height <= 0 || width > ShareImage::kMaxPixels / height;
}

// PNG through cairo, after the size in the header was checked.
std::optional<ShareImage> decodePNG(const std::string& bytes) {
  const auto* head = reinterpret_cast<const unsigned char*>(bytes.data());
  // A PNG starts with an 8-byte signature, then the first chunk's 4-byte length and its type at
  // offset 12. Width and height follow at 16 and 20, so 24 bytes are needed before any of them is
  // read.
  if (bytes.size() < 24 || std::memcmp(head + 12, "IHDR", 4) != 0) return std::nullopt;
  if (tooLarge(bigEndian32(head + 16), bigEndian32(head + 20))) return std::nullopt;
  struct Reader {
    const std::string* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  // Captures nothing, so that it converts to the plain function pointer cairo takes; the position
  // travels in `closure` instead. `at` never passes the size, which keeps the subtraction from
  // wrapping, and a file cut short becomes a read error.
  auto read = [](void* closure, unsigned char* data, unsigned int length) -> cairo_status_t {
    auto* r = static_cast<Reader*>(closure);
    if (r->bytes->size() - r->at < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->at, length);
    r->at += length;
    return CAIRO_STATUS_SUCCESS;
  };
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create_from_png_stream(read, &reader), &cairo_surface_destroy);
  // Cairo returns an error surface rather than null when decoding fails, so the status is what
  // tells success, and the surface is destroyed either way.
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Cairo requires a flush before its pixel memory is read directly.
  cairo_surface_flush(surface.get());
  ShareImage image;
  image.width = cairo_image_surface_get_width(surface.get());
  image.height = cairo_image_surface_get_height(surface.get());
  const int stride = cairo_image_surface_get_stride(surface.get());
  const auto format = cairo_image_surface_get_format(surface.get());
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  if (!data || tooLarge(image.width, image.height)) return std::nullopt;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  std::size_t out = 0;
  for (int y = 0; y < image.height; ++y) {
    // The stride counts bytes and may include padding after the last pixel, so each row start is
    // computed from it and not from the width.
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = row[x];
      // Only ARGB32 has a meaningful top byte; otherwise the pixel counts as opaque.
      unsigned alpha = format == CAIRO_FORMAT_ARGB32 ? (pixel >> 24) & 0xFF : 0xFF;
      // Premultiplied colours, laid on white as a JPEG has no transparency.
      for (int shift : {16, 8, 0}) {
        const unsigned channel = (pixel >> shift) & 0xFF;
        // White shows through by 255 - alpha. Half-transparent red with alpha 128 is stored as red
        // 128, green 0, and becomes red 128 + 127 = 255, green 127.
        image.rgb[out++] = static_cast<std::uint8_t>(std::min(255u, channel + (255u - alpha)));
      }
    }
  }
  return image;
}

// libjpeg reports errors through a jump back to the function that started the work. The two
// functions below hold only libjpeg's records in their own frame and write through pointers to
// objects of their caller, so nothing in the jumped-over frames needs destroying and no local
// changed after setjmp is read after the jump.
struct JpegErrors {
  // Must stay the first member: onJpegError turns a pointer to it back into a pointer to the whole
  // record.
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's error_exit must not return to its caller, and the default one ends the process. The
// jump target has to be set before libjpeg's first call, and the function that set it must still
// be running.
void onJpegError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1);
}

void silence(j_common_ptr, int) {}

// The error handling of a libjpeg record: failures jump back to `errors.jump`, warnings stay quiet.
jpeg_error_mgr* jumpingErrors(JpegErrors& errors) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
  manager->error_exit = onJpegError;
  manager->emit_message = silence;
  return manager;
}

// On false `image` may be partly filled, so the caller has to discard it.
bool decodeJPEGInto(const std::string& bytes, ShareImage* image) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jumpingErrors(errors);
  // Set before the record is created, so an error during creation lands here too; the zeroed
  // record can then be destroyed even when nothing was allocated in it.
  if (setjmp(errors.jump) != 0) {  // NOLINT(cert-err52-cpp): libjpeg's error protocol
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  // libjpeg reads straight from `bytes` without copying, so the string must stay unchanged until
  // decoding ends.
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
      tooLarge(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  // Has to follow the header read, which fills in the default. It makes greyscale files come out
  // as three bytes a pixel as well, which the buffer size and row offsets below count on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image->width = static_cast<int>(info.output_width);
  image->height = static_cast<int>(info.output_height);
  image->rgb.resize(static_cast<std::size_t>(image->width) * image->height * 3);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out afresh
  // on each pass.
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        image->rgb.data() + static_cast<std::size_t>(info.output_scanline) * image->width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

struct JpegOutput {
  // Starting as null makes libjpeg allocate the buffer and enlarge it as needed.
  unsigned char* buffer = nullptr;  // libjpeg's, freed by the caller
  unsigned long size = 0;
};

bool encodeJPEGInto(const ShareImage& image, int quality, JpegOutput* out) {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = jumpingErrors(errors);
  if (setjmp(errors.jump) != 0) {  // NOLINT(cert-err52-cpp): libjpeg's error protocol
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out->buffer, &out->size);
  // The size, component count and colour space must be set before jpeg_set_defaults, which chooses
  // the file's own colour space from them; the quality comes after, as the defaults would
  // overwrite it.
  info.image_width = static_cast<JDIMENSION>(image.width);
  info.image_height = static_cast<JDIMENSION>(image.height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg only reads the rows it is given.
    auto* row = const_cast<JSAMPLE*>(  // NOLINT(cppcoreguidelines-pro-type-const-cast)
        image.rgb.data() + static_cast<std::size_t>(info.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  // Writes out what is still held back and sets the final buffer address and size in `out`, which
  // are not to be relied on before this call.
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

// The folder `path` resolves into, when it is one of `roots` (both resolved).
bool inside(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots) {
    // Compares whole path components, not characters: /data/app2 is not inside /data/app, though
    // its text begins the same. Reaching the root's end means that all its components matched.
    auto [rootEnd, pathAt] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    if (rootEnd == root.end()) return true;
  }
  return false;
}

// Answers unreadable for a path that does not resolve and outsideApp only for one that exists
// elsewhere.
ImageSource::Result readFile(const std::string& text) {
  std::string path = text;
  if (startsWith(path, "file://")) path = path.substr(7);
  if (path.empty()) return {std::nullopt, ImageSource::Failure::unreadable};
  std::error_code ec;
  std::vector<std::string> folders = {VeskPlatform::AppContainer::root()};
  if (auto bundle = VeskPlatform::Bundle::main()) folders.push_back(bundle->bundlePath());
  std::vector<fs::path> roots;
  for (const auto& folder : folders) {
    // A folder that does not resolve is left out rather than failing the load. Success clears
    // `ec`, so an earlier failure does not carry over.
    auto resolved = fs::canonical(folder, ec);
    if (!ec) roots.push_back(resolved);
  }
  fs::path given(path);
  if (given.is_relative()) given = fs::path(VeskPlatform::AppContainer::root()) / given;
  // The containment test needs this resolved form, since a link or ".." in the given text could
  // lead out of a folder it seems to lie in.
  const auto resolved = fs::canonical(given, ec);
  if (ec) return {std::nullopt, ImageSource::Failure::unreadable};
  if (!inside(resolved, roots)) return {std::nullopt, ImageSource::Failure::outsideApp};
  // A folder or other special file is refused before its size is asked for. Exactly kMaxBytes is
  // still accepted.
  if (!fs::is_regular_file(resolved, ec) || fs::file_size(resolved, ec) > ImageSource::kMaxBytes ||
      ec) {
    return {std::nullopt, ImageSource::Failure::unreadable};
  }
  std::ifstream in(resolved, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that could not be opened. An empty one passes with no bytes and is turned down
  // later by fromData.
  if (!in.good() && !in.eof()) return {std::nullopt, ImageSource::Failure::unreadable};
  return {std::move(bytes), ImageSource::Failure::unreadable};
}

// The session that fetches shared images, made on first use and kept for the process.
VeskPlatform::HTTPSession& imageSession() {
  static auto* session = new VeskPlatform::HTTPSession(VeskPlatform::HTTPSessionConfiguration{
      std::chrono::seconds(ImageSource::kTimeoutSeconds), {}});
  return *session;
}

}  // namespace

std::optional<ShareImage> ShareImage::fromData(const std::string& bytes) {
  static const unsigned char kPNG[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kPNG, 8) == 0) return decodePNG(bytes);
  // The casts matter where char is signed: there a raw 0xFF byte reads as -1 and would not equal
  // 0xFF.
  if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xD8 &&
      static_cast<unsigned char>(bytes[2]) == 0xFF) {
    ShareImage image;
    if (!decodeJPEGInto(bytes, &image)) return std::nullopt;
    return image;
  }
  return std::nullopt;
}

std::optional<std::string> ShareImage::jpegRepresentation(double quality) const {
  // The encoder walks the pixels through raw pointers, so a buffer that does not match the size
  // would be read past its end.
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<std::size_t>(width) * height * 3) {
    return std::nullopt;
  }
  JpegOutput out;
  // Maps 0..1 to libjpeg's 0..100 scale, clamped first: 0.9 gives 90 and 1.7 gives 100.
  const bool encoded = encodeJPEGInto(
      *this, static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100)), &out);
  std::optional<std::string> jpeg;
  if (encoded && out.buffer) jpeg.emplace(reinterpret_cast<const char*>(out.buffer), out.size);
  // The bytes were copied into `jpeg` above. The buffer comes from malloc, so delete would not do.
  std::free(out.buffer);  // NOLINT(cppcoreguidelines-no-malloc): libjpeg's buffer
  return jpeg;
}

void ImageSource::load(const std::string& address, Completion completion) {
  if (!startsWith(address, "http:") && !startsWith(address, "https:")) {
    completion(readFile(address));
    return;
  }
  if (!VeskPlatform::URL::make(address)) {
    completion({std::nullopt, Failure::badAddress});
    return;
  }
  VeskPlatform::HTTPRequest request;
  request.url = address;
  request.acceptableStatus = VeskPlatform::StatusRange{};
  // The same limit as for files, so neither source can hand over more.
  request.maxBodyBytes = kMaxBytes;
  imageSession().request(std::move(request), [completion = std::move(completion)](
                                                 const VeskPlatform::HTTPResponse& reply) {
    if (!reply.succeeded()) {
      completion({std::nullopt, Failure::transport});
    } else {
      // The failure value means nothing here, as bytes are present.
      completion({reply.body, Failure::transport});
    }
  });
}

const char* ImageSource::describe(Failure failure) {
  switch (failure) {
    case Failure::badAddress:
      return "the image address does not parse";
    case Failure::outsideApp:
      return "the image file lies outside the app's folders";
    case Failure::unreadable:
      return "no image file to read";
    case Failure::transport:
      return "the image could not be fetched";
  }
  // Reached only by a value outside the enumeration; the switch has no default, so compilers can
  // warn about a case left out.
  return "no image";
}

}  // namespace VeskShare
