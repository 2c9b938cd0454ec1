// vesk-icons: draws the small images of the SDK's account pages (close cross, consent box with and
// without its tick, the password eye open and closed, the drop-down chevrons, the web page's bar
// buttons) as PNG files into the resource folder that the pages load them from. The build runs it
// once; the pictures are the project's own, drawn here with cairo from a few lines and arcs.
//
//   vesk-icons OUTPUT_FOLDER
//
// Every image is square and drawn for twice its size in points (a 40 x 40 point button gets an
// 80 x 80 pixel image), with the margin its button leaves around the symbol already in it.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Colour {
  double red, green, blue;
};
// The pages' own colours: theme blue, grey text, light grey hint.
constexpr Colour kTheme{0x26 / 255.0, 0x7f / 255.0, 0xff / 255.0};
constexpr Colour kText{0x7c / 255.0, 0x81 / 255.0, 0x8c / 255.0};
constexpr Colour kHint{0xb5 / 255.0, 0xb5 / 255.0, 0xb5 / 255.0};
constexpr Colour kWhite{1, 1, 1};

void setColour(cairo_t* cr, const Colour& c) { cairo_set_source_rgb(cr, c.red, c.green, c.blue); }

void stroke(cairo_t* cr, const Colour& c, double width) {
  setColour(cr, c);
  cairo_set_line_width(cr, width);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void roundedSquare(cairo_t* cr, double x, double y, double side, double radius) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + side - radius, y + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x + side - radius, y + side - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x + radius, y + side - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A cross of two diagonals, `half` pixels from the centre each way.
void cross(cairo_t* cr, double size) {
  const double c = size / 2, half = size * 0.15;
  cairo_move_to(cr, c - half, c - half);
  cairo_line_to(cr, c + half, c + half);
  cairo_move_to(cr, c + half, c - half);
  cairo_line_to(cr, c - half, c + half);
  stroke(cr, kText, size * 0.05);
}

// The consent box: an outline, or filled in the theme colour with a white tick.
void box(cairo_t* cr, double size, bool ticked) {
  const double side = size * 0.7, at = (size - side) / 2;
  if (ticked) {
    roundedSquare(cr, at, at, side, size * 0.12);
    setColour(cr, kTheme);
    cairo_fill(cr);
    cairo_move_to(cr, size * 0.30, size * 0.50);
    cairo_line_to(cr, size * 0.44, size * 0.64);
    cairo_line_to(cr, size * 0.71, size * 0.36);
    stroke(cr, kWhite, size * 0.09);
  } else {
    const double line = size * 0.06;
    roundedSquare(cr, at + line / 2, at + line / 2, side - line, size * 0.10);
    stroke(cr, kHint, line);
  }
}

// The password eye: open (lids and the iris) or closed (the lower lid with lashes).
void eye(cairo_t* cr, double size, bool open) {
  const double c = size / 2, w = size * 0.26, lift = size * 0.16, line = size * 0.04;
  if (open) {
    cairo_move_to(cr, c - w, c);
    cairo_curve_to(cr, c - w / 2, c - lift, c + w / 2, c - lift, c + w, c);
    cairo_curve_to(cr, c + w / 2, c + lift, c - w / 2, c + lift, c - w, c);
    cairo_close_path(cr);
    stroke(cr, kText, line);
    cairo_arc(cr, c, c, size * 0.065, 0, 2 * M_PI);
    setColour(cr, kText);
    cairo_fill(cr);
  } else {
    cairo_move_to(cr, c - w, c - size * 0.03);
    cairo_curve_to(cr, c - w / 2, c + lift * 0.9, c + w / 2, c + lift * 0.9, c + w,
                   c - size * 0.03);
    stroke(cr, kHint, line);
    for (double x : {-0.55, 0.0, 0.55}) {
      const double from = c + x * w;
      cairo_move_to(cr, from, c + lift * 0.62);
      cairo_line_to(cr, from + x * size * 0.06, c + lift * 0.62 + size * 0.08);
    }
    stroke(cr, kHint, line);
  }
}

// A chevron pointing the way `angle` says (0: right, pi/2: down).
void chevron(cairo_t* cr, double size, double angle, const Colour& colour) {
  cairo_save(cr);
  cairo_translate(cr, size / 2, size / 2);
  cairo_rotate(cr, angle);
  const double reach = size * 0.08, spread = size * 0.14;
  cairo_move_to(cr, -reach, -spread);
  cairo_line_to(cr, reach, 0);
  cairo_line_to(cr, -reach, spread);
  cairo_restore(cr);
  stroke(cr, colour, size * 0.045);
}

// Reload: most of a circle with an arrow head at its end.
void reload(cairo_t* cr, double size) {
  const double c = size / 2, r = size * 0.17, line = size * 0.045;
  const double end = -M_PI / 6;
  cairo_arc(cr, c, c, r, M_PI / 6 - 2 * M_PI + M_PI / 3, end);
  stroke(cr, kText, line);
  const double x = c + r * std::cos(end), y = c + r * std::sin(end);
  cairo_move_to(cr, x - size * 0.09, y - size * 0.01);
  cairo_line_to(cr, x, y);
  cairo_line_to(cr, x + size * 0.01, y - size * 0.09);
  stroke(cr, kText, line);
}

struct Icon {
  const char* name;
  int pixels;
  std::function<void(cairo_t*, double)> draw;
};

bool write(const std::string& folder, const Icon& icon) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, icon.pixels, icon.pixels);
  cairo_t* cr = cairo_create(surface);
  icon.draw(cr, icon.pixels);
  const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
  cairo_destroy(cr);
  const std::string path = folder + "/" + icon.name + ".png";
  const bool written =
      drawn && cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  if (!written) std::fprintf(stderr, "vesk-icons: cannot write %s\n", path.c_str());
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk-icons OUTPUT_FOLDER\n");
    return 2;
  }
  const std::vector<Icon> icons = {
      {"china_login_close", 80, cross},
      {"china_login_unselected", 40, [](cairo_t* cr, double s) { box(cr, s, false); }},
      {"china_login_selected", 40, [](cairo_t* cr, double s) { box(cr, s, true); }},
      {"china_login_password1", 80, [](cairo_t* cr, double s) { eye(cr, s, true); }},
      {"china_login_password2", 80, [](cairo_t* cr, double s) { eye(cr, s, false); }},
      {"china_login_down", 80, [](cairo_t* cr, double s) { chevron(cr, s, M_PI / 2, kText); }},
      {"china_login_arrow", 80, [](cairo_t* cr, double s) { chevron(cr, s, -M_PI / 2, kText); }},
      {"barItem_back_normal", 80, [](cairo_t* cr, double s) { chevron(cr, s, M_PI, kText); }},
      {"back_normal", 80, [](cairo_t* cr, double s) { chevron(cr, s, M_PI, kText); }},
      {"next_btn", 80, [](cairo_t* cr, double s) { chevron(cr, s, 0, kText); }},
      {"reload_btn", 80, reload},
  };
  bool ok = true;
  for (const auto& icon : icons) ok = write(argv[1], icon) && ok;
  cairo_debug_reset_static_data();
  return ok ? 0 : 1;
}
