#include "platform/uikit/SnapshotRenderer.h"

#include <cairo.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "platform/foundation/FileIO.h"
#include "platform/foundation/JSONText.h"
#include "platform/uikit/PangoText.h"

namespace VeskPlatform {

namespace {

using Colour = ViewSnapshot::Colour;
using Rect = ViewSnapshot::Rect;

// The largest canvas drawn: a page at any sensible scale fits, a runaway frame does not take the
// machine's memory (4 bytes a pixel).
constexpr double kMaxCanvasSide = 16384;
constexpr double kMaxCanvasPixels = 40.0 * 1024 * 1024;
// Frames beyond this (points, either way) are not drawn: cairo's fixed-point coordinates overflow
// far out, and no page puts anything there.
constexpr double kMaxCoordinate = 1e6;
constexpr Colour kDefaultTextColour{0, 0, 0, 1};
constexpr Colour kPlaceholderColour{0.78, 0.78, 0.80, 1};  // lighter than any text
constexpr Colour kDefaultBorderColour{0, 0, 0, 1};         // a layer's border is black by default

struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Context = std::unique_ptr<cairo_t, CairoDeleter>;
using Surface = std::unique_ptr<cairo_surface_t, CairoDeleter>;

struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;
using FontMap = std::unique_ptr<PangoFontMap, GObjectDeleter>;
using PangoContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;

double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

void setColour(cairo_t* cr, const Colour& c, double alpha) {
  cairo_set_source_rgba(cr, unit(c.red), unit(c.green), unit(c.blue), unit(c.alpha) * alpha);
}

bool drawable(const Rect& f) {
  for (double v : {f.x, f.y, f.width, f.height}) {
    if (!std::isfinite(v) || std::fabs(v) > kMaxCoordinate) return false;
  }
  return f.width > 0 && f.height > 0;
}

// A rectangle with its corners rounded by `radius`, at most half the shorter side.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double radius) {
  double r = std::isfinite(radius) ? std::min(radius, std::min(w, h) / 2) : 0;
  if (r <= 0) {
    cairo_rectangle(cr, x, y, w, h);
    return;
  }
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The image file scaled to fill the frame (already clipped); a file that is missing or no PNG
// image is skipped.
void drawImageFile(cairo_t* cr, const std::string& path, const Rect& f, double alpha) {
  if (!isRegularFile(path)) return;  // also keeps a named pipe from blocking the reader
  Surface image(cairo_image_surface_create_from_png(path.c_str()));
  if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return;
  const int width = cairo_image_surface_get_width(image.get());
  const int height = cairo_image_surface_get_height(image.get());
  if (width <= 0 || height <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, f.x, f.y);
  cairo_scale(cr, f.width / width, f.height / height);
  cairo_set_source_surface(cr, image.get(), 0, 0);
  cairo_paint_with_alpha(cr, alpha);
  cairo_restore(cr);
}

PangoAlignment pangoAlignment(ViewSnapshot::Alignment alignment) {
  switch (alignment) {
    case ViewSnapshot::Alignment::centre:
      return PANGO_ALIGN_CENTER;
    case ViewSnapshot::Alignment::right:
      return PANGO_ALIGN_RIGHT;
    case ViewSnapshot::Alignment::natural:
    case ViewSnapshot::Alignment::left:
      break;
  }
  return PANGO_ALIGN_LEFT;
}

// Each coloured run of the node's text in its own colour (the rest takes the drawing colour).
void setRunColours(PangoLayout* layout, const ViewSnapshot& node, std::size_t textSize) {
  if (node.textRuns.empty()) return;
  const auto channel = [](double v) { return static_cast<guint16>(std::lround(unit(v) * 65535)); };
  PangoAttrList* attributes = pango_attr_list_new();
  for (const auto& run : node.textRuns) {
    if (run.location >= textSize || run.length == 0) continue;
    const auto start = static_cast<guint>(run.location);
    const auto end =
        static_cast<guint>(std::min(textSize, run.location + std::min(run.length, textSize)));
    PangoAttribute* colour = pango_attr_foreground_new(
        channel(run.colour.red), channel(run.colour.green), channel(run.colour.blue));
    PangoAttribute* alpha = pango_attr_foreground_alpha_new(
        std::max<guint16>(1, channel(unit(run.colour.alpha) * unit(node.alpha))));
    for (PangoAttribute* attribute : {colour, alpha}) {
      attribute->start_index = start;
      attribute->end_index = end;
      pango_attr_list_insert(attributes, attribute);
    }
  }
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
}

// The node's text, or its placeholder in a lighter colour, aligned in `f` and centred
// vertically: one line cut with an ellipsis, or wrapped lines (the last one cut) when the frame is
// at least two lines high.
void drawText(cairo_t* cr, PangoContext* fonts, const ViewSnapshot& node, const Rect& f) {
  const bool placeholder = node.text.empty();
  const std::string text = JSONText::validUtf8(placeholder ? node.placeholder : node.text);
  if (text.empty()) return;

  pango_cairo_update_context(cr, fonts);  // this node's transformation
  Layout layout(pango_layout_new(fonts));
  // The font the layouts measured the text with (a node without a size gets the default).
  PangoFontDescription* font = newFontDescription(UIFont{node.fontSize, node.boldFont});
  pango_layout_set_font_description(layout.get(), font);
  pango_font_description_free(font);

  pango_layout_set_text(layout.get(), text.data(), static_cast<int>(text.size()));
  pango_layout_set_alignment(layout.get(), pangoAlignment(node.alignment));
  pango_layout_set_width(layout.get(), static_cast<int>(f.width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  if (!placeholder) setRunColours(layout.get(), node, text.size());

  PangoRectangle logical{};
  pango_layout_get_extents(layout.get(), nullptr, &logical);
  const double lineHeight = static_cast<double>(logical.height) / PANGO_SCALE;
  if (lineHeight > 0 && f.height >= 2 * lineHeight) {
    pango_layout_set_single_paragraph_mode(layout.get(), FALSE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_height(layout.get(), static_cast<int>(f.height * PANGO_SCALE));
    pango_layout_get_extents(layout.get(), nullptr, &logical);
  }

  const Colour colour =
      placeholder ? kPlaceholderColour : node.textColor.value_or(kDefaultTextColour);
  setColour(cr, colour, node.alpha);
  const double height = static_cast<double>(logical.height) / PANGO_SCALE;
  cairo_move_to(cr, f.x,
                f.y + (f.height - height) / 2 - static_cast<double>(logical.y) / PANGO_SCALE);
  pango_cairo_show_layout(cr, layout.get());
}

// The node's own content, clipped to its rounded frame: background, image, text (in the node's
// text frame when it has one).
void drawContent(cairo_t* cr, PangoContext* fonts, const ViewSnapshot& node) {
  const Rect& f = node.frame;
  cairo_save(cr);
  roundedRect(cr, f.x, f.y, f.width, f.height, node.cornerRadius);
  cairo_clip(cr);
  if (node.backgroundColor) {
    setColour(cr, *node.backgroundColor, node.alpha);
    cairo_paint(cr);
  }
  if (node.imageColour) {
    setColour(cr, *node.imageColour, node.alpha);
    cairo_paint(cr);
  }
  if (!node.imagePath.empty()) drawImageFile(cr, node.imagePath, f, node.alpha);
  drawText(cr, fonts, node, node.textFrame.value_or(f));
  cairo_restore(cr);
}

// The border, inside the frame and above the node's children, as a layer draws it.
void drawBorder(cairo_t* cr, const ViewSnapshot& node) {
  const Rect& f = node.frame;
  const double width = std::min(node.borderWidth, std::min(f.width, f.height) / 2);
  cairo_save(cr);
  setColour(cr, node.borderColor.value_or(kDefaultBorderColour), node.alpha);
  cairo_set_line_width(cr, width);
  roundedRect(cr, f.x + width / 2, f.y + width / 2, f.width - width, f.height - width,
              node.cornerRadius - width / 2);
  cairo_stroke(cr);
  cairo_restore(cr);
}

bool hasBorder(const ViewSnapshot& node) {
  return std::isfinite(node.borderWidth) && node.borderWidth > 0;
}

// Draws the tree back to front without recursion, so a deep tree cannot exhaust the stack: each
// node's content, then its children in order, then its border.
void drawTree(cairo_t* cr, PangoContext* fonts, const ViewSnapshot& root) {
  struct Step {
    const ViewSnapshot* node;
    bool border;
  };
  std::vector<Step> steps{{&root, false}};
  while (!steps.empty()) {
    const Step step = steps.back();
    steps.pop_back();
    const ViewSnapshot& node = *step.node;
    if (step.border) {
      drawBorder(cr, node);
      continue;
    }
    if (drawable(node.frame) && std::isfinite(node.alpha) && node.alpha > 0) {
      drawContent(cr, fonts, node);
      if (hasBorder(node)) steps.push_back({&node, true});
    }
    // Children lie in page coordinates, so they are drawn even under an empty parent.
    for (auto child = node.children.rbegin(); child != node.children.rend(); ++child) {
      steps.push_back({&*child, false});
    }
  }
}

cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  } catch (...) {
    return CAIRO_STATUS_WRITE_ERROR;
  }
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

std::optional<std::string> render(const ViewSnapshot& root, double scale, std::string* error) {
  if (!std::isfinite(scale) || scale <= 0) {
    setError(error, "the scale must be a positive number");
    return std::nullopt;
  }
  if (!drawable(root.frame)) {
    setError(error, "the root view has no drawable size");
    return std::nullopt;
  }
  const double width = std::ceil(root.frame.width * scale - 1e-9);
  const double height = std::ceil(root.frame.height * scale - 1e-9);
  if (width > kMaxCanvasSide || height > kMaxCanvasSide || width * height > kMaxCanvasPixels) {
    setError(error, "the picture would be too large (" + std::to_string(static_cast<long>(width)) +
                        " x " + std::to_string(static_cast<long>(height)) + " pixels)");
    return std::nullopt;
  }

  Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                             static_cast<int>(height)));
  Context cr(cairo_create(surface.get()));
  cairo_scale(cr.get(), scale, scale);
  cairo_translate(cr.get(), -root.frame.x, -root.frame.y);
  // A font map of this drawing's own, released with it: the shared per-thread map would keep
  // every font it matched until the thread ends (and past the process's end for the main thread).
  FontMap fontMap(pango_cairo_font_map_new());
  PangoContextPtr fonts(pango_font_map_create_context(fontMap.get()));
  prepareTextContext(fonts.get());
  drawTree(cr.get(), fonts.get(), root);
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) {
    setError(error,
             std::string("drawing failed: ") + cairo_status_to_string(cairo_status(cr.get())));
    return std::nullopt;
  }
  cr.reset();
  cairo_surface_flush(surface.get());

  std::string png;
  const cairo_status_t written =
      cairo_surface_write_to_png_stream(surface.get(), appendToString, &png);
  if (written != CAIRO_STATUS_SUCCESS) {
    setError(error, std::string("encoding the PNG failed: ") + cairo_status_to_string(written));
    return std::nullopt;
  }
  return png;
}

}  // namespace

std::optional<std::string> renderPngData(const ViewSnapshot& root, double scale,
                                         std::string* error) {
  try {
    return render(root, scale, error);
  } catch (const std::exception& e) {
    setError(error, std::string("drawing failed: ") + e.what());
  } catch (...) {
    setError(error, "drawing failed");
  }
  return std::nullopt;
}

bool renderPng(const ViewSnapshot& root, const std::string& path, double scale,
               std::string* error) {
  try {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty()) folder = ".";
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
      setError(error, "no such folder: " + folder);
      return false;
    }
    const std::optional<std::string> png = renderPngData(root, scale, error);
    if (!png) return false;
    if (!FileIO::writeFileAtomically(path, *png, 0644)) {
      setError(error, "cannot write " + path + ": " + std::strerror(errno));
      return false;
    }
    return true;
  } catch (...) {
    setError(error, "cannot write " + path);
    return false;
  }
}

}  // namespace VeskPlatform
