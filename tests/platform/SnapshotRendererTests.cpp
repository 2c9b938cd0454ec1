#include <cairo.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/FileIO.h"
#include "platform/uikit/SnapshotRenderer.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UITextView.h"
#include "support/TestApp.h"
#include <pango/pangocairo.h>

using namespace VeskPlatform;
using Colour = ViewSnapshot::Colour;

namespace {

struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;

struct Pixel {
  int r, g, b, a;
};

// A decoded picture with its pixels read back as straight (not premultiplied) RGBA.
class Picture {
 public:
  explicit Picture(cairo_surface_t* surface) : surface_(surface) { cairo_surface_flush(surface); }
  static Picture fromFile(const std::string& path) {
    return Picture(cairo_image_surface_create_from_png(path.c_str()));
  }
  static Picture fromBytes(const std::string& png) {
    struct Reader {
      const std::string* bytes;
      size_t offset = 0;
    } reader{&png};
    auto read = [](void* closure, unsigned char* data, unsigned int length) {
      auto* r = static_cast<Reader*>(closure);
      if (r->bytes->size() - r->offset < length) return CAIRO_STATUS_READ_ERROR;
      std::copy_n(r->bytes->data() + r->offset, length, data);
      r->offset += length;
      return CAIRO_STATUS_SUCCESS;
    };
    return Picture(cairo_image_surface_create_from_png_stream(read, &reader));
  }

  bool ok() const { return cairo_surface_status(surface_.get()) == CAIRO_STATUS_SUCCESS; }
  int width() const { return cairo_image_surface_get_width(surface_.get()); }
  int height() const { return cairo_image_surface_get_height(surface_.get()); }

  Pixel at(int x, int y) const {
    const unsigned char* row = cairo_image_surface_get_data(surface_.get()) +
                               y * cairo_image_surface_get_stride(surface_.get());
    const uint32_t p = reinterpret_cast<const uint32_t*>(row)[x];
    const int a = static_cast<int>(p >> 24);
    auto straight = [a](uint32_t c) { return a == 0 ? 0 : static_cast<int>((c & 0xff) * 255 / a); };
    return {straight(p >> 16), straight(p >> 8), straight(p), a};
  }

  // The pixel bounds of what is darker than `threshold` (any channel) in the pixel rectangle
  // [x0, x1) x [y0, y1): {minX, minY, maxX, maxY}, all -1 when nothing is.
  std::vector<int> inkBounds(int x0, int y0, int x1, int y1, int threshold = 128) const {
    std::vector<int> b{-1, -1, -1, -1};
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Pixel p = at(x, y);
        if (p.a < 128 || std::min({p.r, p.g, p.b}) >= threshold) continue;
        if (b[0] < 0 || x < b[0]) b[0] = x;
        if (b[1] < 0 || y < b[1]) b[1] = y;
        b[2] = std::max(b[2], x);
        b[3] = std::max(b[3], y);
      }
    }
    return b;
  }

 private:
  Surface surface_;
};

ViewSnapshot node(std::string kind, double x, double y, double w, double h) {
  ViewSnapshot v;
  v.kind = std::move(kind);
  v.frame = {x, y, w, h};
  return v;
}

constexpr Colour kWhite{1, 1, 1, 1};
constexpr Colour kBlue{0, 0.48, 1, 1};
constexpr Colour kRed{1, 0, 0, 1};
constexpr Colour kDark{0.1, 0.1, 0.1, 1};

// A small login card: a white rounded panel holding a Chinese title, a blue button, a field
// showing its placeholder, an image that is missing, a solid red image, a green PNG image and a
// half-transparent black strip.
ViewSnapshot card(const std::string& greenPng) {
  ViewSnapshot panel = node("UIView", 0, 0, 200, 120);
  panel.backgroundColor = kWhite;
  panel.cornerRadius = 16;

  ViewSnapshot title = node("UILabel", 16, 8, 168, 28);
  title.text = "欢迎回来，玩家";
  title.textColor = kDark;
  title.fontSize = 16;
  title.boldFont = true;
  title.alignment = ViewSnapshot::Alignment::centre;

  ViewSnapshot button = node("CommonButton", 16, 44, 80, 32);
  button.backgroundColor = kBlue;
  button.cornerRadius = 6;
  button.text = "登录";
  button.textColor = kWhite;
  button.fontSize = 15;
  button.alignment = ViewSnapshot::Alignment::centre;

  ViewSnapshot field = node("UITextField", 104, 44, 80, 32);
  field.backgroundColor = kWhite;
  field.borderWidth = 1;
  field.borderColor = Colour{0.6, 0.6, 0.6, 1};
  field.cornerRadius = 4;
  field.placeholder = "请输入账号";
  field.textColor = kDark;  // the typed text's colour, not the placeholder's
  field.fontSize = 14;

  ViewSnapshot missing = node("UIImageView", 16, 84, 24, 24);
  missing.imagePath = "/nonexistent/folder/logo.png";
  ViewSnapshot solid = node("UIImageView", 48, 84, 24, 24);
  solid.imageColour = kRed;
  ViewSnapshot picture = node("UIImageView", 80, 84, 24, 24);
  picture.imagePath = greenPng;
  ViewSnapshot strip = node("UIView", 112, 84, 72, 24);
  strip.backgroundColor = Colour{0, 0, 0, 1};
  strip.alpha = 0.5;

  panel.children = {title, button, field, missing, solid, picture, strip};
  return panel;
}

std::string writeGreenPng(const std::string& folder) {
  const std::string path = folder + "/green.png";
  Surface s(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2));
  cairo_t* cr = cairo_create(s.get());
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  EXPECT_EQ(cairo_surface_write_to_png(s.get(), path.c_str()), CAIRO_STATUS_SUCCESS);
  return path;
}

class SnapshotRendererTest : public VeskTesting::AppTest {};

}  // namespace

TEST_F(SnapshotRendererTest, DrawsACardWithShapesTextsAndImagesToAPngFile) {
  const std::string path = app.folder() + "/card.png";
  std::string error;
  ASSERT_TRUE(renderPng(card(writeGreenPng(app.folder())), path, 2.0, &error)) << error;

  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  for (const auto& entry : std::filesystem::directory_iterator(app.folder())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << "temporary copy left: " << entry.path();
  }

  const Picture picture = Picture::fromFile(path);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture.width(), 400);
  EXPECT_EQ(picture.height(), 240);

  struct Sample {
    const char* what;
    double x, y;  // points
    Pixel expected;
  };
  const Sample samples[] = {
      {"outside the panel's rounded corner", 1, 1, {0, 0, 0, 0}},
      {"outside the panel's lower right corner", 199, 119, {0, 0, 0, 0}},
      {"panel background", 100, 40, {255, 255, 255, 255}},
      {"button fill, left of its title", 20, 60, {0, 122, 255, 255}},
      {"panel just outside the button's rounded corner", 16.5, 44.5, {255, 255, 255, 255}},
      {"field border", 104.25, 60, {153, 153, 153, 255}},
      {"missing image: nothing drawn", 28, 96, {255, 255, 255, 255}},
      {"solid-colour image", 60, 96, {255, 0, 0, 255}},
      {"PNG image scaled to its frame", 92, 96, {0, 255, 0, 255}},
      {"half-transparent black over white", 148, 96, {128, 128, 128, 255}},
  };
  for (const Sample& s : samples) {
    const Pixel p = picture.at(static_cast<int>(s.x * 2), static_cast<int>(s.y * 2));
    EXPECT_NEAR(p.a, s.expected.a, 3) << s.what;
    if (s.expected.a == 0) continue;
    EXPECT_NEAR(p.r, s.expected.r, 3) << s.what;
    EXPECT_NEAR(p.g, s.expected.g, 3) << s.what;
    EXPECT_NEAR(p.b, s.expected.b, 3) << s.what;
  }

  // The title's glyphs are drawn in its dark colour, centred in its frame.
  const auto title = picture.inkBounds(32, 16, 368, 72, 64);
  ASSERT_GE(title[0], 0) << "no title text drawn";
  EXPECT_NEAR((title[0] + title[2]) / 2.0, 200, 6);
  EXPECT_NEAR((title[1] + title[3]) / 2.0, 44, 6);
  // The button's white title sits on the blue fill.
  int whiteInButton = 0;
  for (int y = 90; y < 150; ++y) {
    for (int x = 34; x < 190; ++x) whiteInButton += picture.at(x, y).r > 200;
  }
  EXPECT_GT(whiteInButton, 40);
  // The field shows its placeholder in a light grey: ink, but nothing as dark as the text colour.
  const auto placeholderInk = picture.inkBounds(212, 92, 364, 148, 245);
  EXPECT_GE(placeholderInk[0], 0) << "no placeholder drawn";
  EXPECT_EQ(picture.inkBounds(212, 92, 364, 148, 150)[0], -1) << "placeholder drawn too dark";

  // The installed fonts have every Chinese character of the card (no missing-glyph boxes).
  PangoFontMap* fontMap = pango_cairo_font_map_new();
  PangoContext* context = pango_font_map_create_context(fontMap);
  PangoLayout* layout = pango_layout_new(context);
  pango_layout_set_text(layout, "欢迎回来，玩家登录请输入账号", -1);
  EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
  g_object_unref(layout);
  g_object_unref(context);
  g_object_unref(fontMap);
}

TEST_F(SnapshotRendererTest, TextIsAlignedAndWrapsOnlyWhenTheFrameHasRoomForTwoLines) {
  const std::string longText = "这是一段很长的说明文字，放不进一行，所以需要换行或者省略";
  struct Case {
    const char* what;
    ViewSnapshot::Alignment alignment;
    std::string text;
    double height;
    double expectedCentreX;  // pixels, -1 when not checked
    bool expectWrapped;
  };
  const Case cases[] = {
      {"left", ViewSnapshot::Alignment::left, "左对齐", 30, -1, false},
      {"natural reads left", ViewSnapshot::Alignment::natural, "左对齐", 30, -1, false},
      {"centre", ViewSnapshot::Alignment::centre, "居中", 30, 200, false},
      {"right", ViewSnapshot::Alignment::right, "右对齐", 30, -1, false},
      {"long text in one line's height: one line", ViewSnapshot::Alignment::left, longText, 30, -1,
       false},
      {"long text in a tall frame: wrapped", ViewSnapshot::Alignment::left, longText, 100, -1,
       true},
  };
  for (const Case& c : cases) {
    ViewSnapshot root = node("UIView", 0, 0, 200, c.height);
    root.backgroundColor = kWhite;
    ViewSnapshot label = node("UILabel", 0, 0, 200, c.height);
    label.text = c.text;
    label.fontSize = 16;
    label.alignment = c.alignment;
    root.children.push_back(label);

    std::string error;
    const auto png = renderPngData(root, 2.0, &error);
    ASSERT_TRUE(png) << c.what << ": " << error;
    const Picture picture = Picture::fromBytes(*png);
    ASSERT_TRUE(picture.ok()) << c.what;
    const int h = static_cast<int>(c.height * 2);
    const auto ink = picture.inkBounds(0, 0, 400, h);
    ASSERT_GE(ink[0], 0) << c.what << ": no text drawn";

    if (c.alignment == ViewSnapshot::Alignment::right) {
      EXPECT_GT(ink[2], 390) << c.what;
      EXPECT_GT(ink[0], 200) << c.what;
    } else if (c.expectedCentreX >= 0) {
      EXPECT_NEAR((ink[0] + ink[2]) / 2.0, c.expectedCentreX, 6) << c.what;
    } else {
      EXPECT_LT(ink[0], 10) << c.what;
    }
    // Vertically centred in the frame.
    EXPECT_NEAR((ink[1] + ink[3]) / 2.0, h / 2.0, 8) << c.what;
    const int inkHeight = ink[3] - ink[1];
    if (c.expectWrapped) {
      EXPECT_GT(inkHeight, 2 * 32) << c.what << ": expected more than one line";
    } else {
      EXPECT_LT(inkHeight, 44) << c.what << ": expected a single line";
    }
  }
}

TEST_F(SnapshotRendererTest, RefusesWhatItCannotDrawOrWriteWithAReason) {
  ViewSnapshot good = node("UIView", 0, 0, 10, 10);
  good.backgroundColor = kWhite;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    ViewSnapshot root;
    std::string path;
    double scale;
    const char* errorMentions;
  };
  const std::string folder = app.folder();
  const Case cases[] = {
      {"missing folder", good, folder + "/no/such/folder/page.png", 2, "no such folder"},
      {"path is a folder", good, folder, 2, "cannot write"},
      {"zero-size root", node("UIView", 0, 0, 0, 10), folder + "/a.png", 2, "size"},
      {"negative root", node("UIView", 0, 0, -5, 10), folder + "/b.png", 2, "size"},
      {"NaN root", node("UIView", 0, 0, nan, 10), folder + "/c.png", 2, "size"},
      {"scale zero", good, folder + "/d.png", 0, "scale"},
      {"scale NaN", good, folder + "/e.png", nan, "scale"},
      {"canvas too large", node("UIView", 0, 0, 100000, 100000), folder + "/f.png", 2, "too large"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(renderPng(c.root, c.path, c.scale, &error)) << c.what;
    EXPECT_NE(error.find(c.errorMentions), std::string::npos) << c.what << ": " << error;
    if (c.path != folder) {
      EXPECT_FALSE(std::filesystem::exists(c.path)) << c.what;
    }
    EXPECT_FALSE(renderPng(c.root, c.path, c.scale)) << c.what << " (no error text wanted)";
  }
  // Nothing was left behind in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);
  }
}

TEST_F(SnapshotRendererTest, OddNodesAndDeepTreesAreDrawnWithoutCrashing) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  ViewSnapshot root = node("UIView", 10, 20, 100, 50);  // the root need not sit at the origin
  root.backgroundColor = kWhite;

  std::vector<ViewSnapshot> odd;
  odd.push_back(node("UIView", 5, 5, 0, 0));
  odd.push_back(node("UIView", 5, 5, -20, -3));
  odd.push_back(node("UIView", nan, 5, 10, 10));
  odd.push_back(node("UIView", 5, 5, inf, 10));
  odd.push_back(node("UIView", -1e12, 5, 2e12, 10));
  ViewSnapshot fat = node("UIView", 20, 30, 10, 10);
  fat.borderWidth = 1e9;
  fat.cornerRadius = 1e9;
  odd.push_back(fat);
  ViewSnapshot nanColours = node("UILabel", 20, 30, 10, 10);
  nanColours.backgroundColor = Colour{nan, -3, 7, inf};
  nanColours.alpha = nan;
  odd.push_back(nanColours);
  ViewSnapshot badText = node("UILabel", 20, 30, 40, 10);
  badText.text = std::string("ok\xff\xfe\xc3 bad \0 zero", 17);
  badText.fontSize = 1e9;
  odd.push_back(badText);
  ViewSnapshot tiny = node("UILabel", 20, 30, 0.01, 0.01);
  tiny.text = "字";
  odd.push_back(tiny);
  ViewSnapshot directory = node("UIImageView", 20, 30, 10, 10);
  directory.imagePath = app.folder();  // a folder, not an image
  odd.push_back(directory);
  ViewSnapshot notPng = node("UIImageView", 20, 30, 10, 10);
  VeskPlatform::FileIO::writeFileAtomically(app.folder() + "/fake.png", "not a picture", 0644);
  notPng.imagePath = app.folder() + "/fake.png";
  odd.push_back(notPng);
  // Children of an empty parent are still drawn (their frames are in page coordinates).
  ViewSnapshot emptyParent = node("UIView", 0, 0, 0, 0);
  ViewSnapshot visibleChild = node("UIView", 60, 40, 20, 20);
  visibleChild.backgroundColor = kRed;
  emptyParent.children.push_back(visibleChild);
  odd.push_back(emptyParent);
  root.children = odd;

  // A chain thousands of views deep.
  ViewSnapshot* tip = &root.children.back();
  for (int i = 0; i < 5000; ++i) {
    tip->children.push_back(node("UIView", 20, 30, 10, 10));
    tip = &tip->children.back();
  }
  tip->backgroundColor = kBlue;

  std::string error;
  const auto png = renderPngData(root, 1.0, &error);
  ASSERT_TRUE(png) << error;
  const Picture picture = Picture::fromBytes(*png);
  ASSERT_TRUE(picture.ok());
  EXPECT_EQ(picture.width(), 100);
  EXPECT_EQ(picture.height(), 50);
  const Pixel child = picture.at(60, 30);  // page (70, 50) is canvas (60, 30)
  EXPECT_EQ(child.r, 255);
  EXPECT_EQ(child.g, 0);
  const Pixel deepest = picture.at(15, 15);  // page (25, 35)
  EXPECT_NEAR(deepest.b, 255, 3) << "the deepest view was not drawn on top";
}

namespace {

constexpr Colour kTheme{0x26 / 255.0, 0x7f / 255.0, 1, 1};

// A white strip `canvas` points wide holding one view at its top left.
std::string drawAlone(const std::shared_ptr<UIView>& view, double canvas, double height) {
  auto strip = std::make_shared<UIView>(CGRect{0, 0, canvas, height});
  strip->backgroundColor = UIColor{1, 1, 1, 1};
  strip->addSubview(view);
  std::string error;
  auto png = renderPngData(strip->snapshot(), 2.0, &error);
  EXPECT_TRUE(png.has_value()) << error;
  return png.value_or("");
}

}  // namespace

// A label as wide as its text says it is shows the whole text: drawn in that frame it looks exactly
// as in a frame three times as wide (no "…", nothing cut), for Chinese, digits, wide Latin letters
// and mixed lines in the pages' fonts.
TEST_F(SnapshotRendererTest, ALabelSizedByItsTextDrawsAllOfIt) {
  const struct {
    const char* text;
    UIFont font;
  } cases[] = {
      {"欢迎回来:13800138010", UIFont::boldSystemFont(16)},
      {"13800138010", UIFont::boldSystemFont(14)},
      {"player@example.com", UIFont::systemFont(10)},
      {"VARLOSK通行证", UIFont::boldSystemFont(18)},
      {"我已阅读并同意 VARLOSK通行证 用户使用协议和隐私政策", UIFont::systemFont(10)},
      {"WMWMW mmm @@@", UIFont::systemFont(15)},
      {"5.2.0", UIFont::systemFont(10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto make = [&](double width, double height) {
      auto label = std::make_shared<UILabel>(CGRect{0, 0, width, height});
      label->font = c.font;
      label->textColor = UIColor{0, 0, 0, 1};
      label->setText(c.text);
      return label;
    };
    const CGSize size = *make(0, 0)->intrinsicContentSize();
    ASSERT_GT(size.width, 0);
    ASSERT_GE(size.height, c.font.pointSize);
    const Picture fitted =
        Picture::fromBytes(drawAlone(make(size.width, size.height), size.width * 3, size.height));
    const Picture wide = Picture::fromBytes(
        drawAlone(make(size.width * 3, size.height), size.width * 3, size.height));
    ASSERT_TRUE(fitted.ok() && wide.ok());
    int differing = 0;
    for (int y = 0; y < fitted.height(); ++y) {
      for (int x = 0; x < fitted.width(); ++x) {
        const Pixel a = fitted.at(x, y), b = wide.at(x, y);
        differing += a.r != b.r || a.g != b.g || a.b != b.b;
      }
    }
    EXPECT_EQ(differing, 0) << "the text is cut in a frame of " << size.width << " points";
    // The ink reaches the frame's right part: the width is the text's, not a generous guess.
    const auto ink = wide.inkBounds(0, 0, wide.width(), wide.height(), 160);
    EXPECT_GT(ink[2], static_cast<int>(size.width * 2) - 12) << "frame wider than the text";
  }
}

// A text field draws its text, or its placeholder, between the views at its sides: after a left
// view (the pages' 13-point inset) and before a right one, never under them; without side views
// (or with one not shown) from its own edge. Drawn at twice the size, in a field 20 points in.
TEST_F(SnapshotRendererTest, ATextFieldDrawsItsTextBetweenItsSideViews) {
  const struct {
    const char* what;
    const char* text;
    const char* placeholder;
    double left, right;  // side view widths, 0 for none
    UITextFieldViewMode leftMode;
    double inkFrom, inkBefore;  // points of the field where its ink may start and must end
  } cases[] = {
      {"text after the inset", "13800138010", "", 13, 0, UITextFieldViewMode::always, 13, 150},
      {"placeholder after the inset", "", "请输入密码", 13, 0, UITextFieldViewMode::always, 13,
       150},
      {"text between two side views", "WWWWWWWWWWWWWWWWWWWWWWWW", "", 13, 40,
       UITextFieldViewMode::always, 13, 110},
      {"a left view shown only while editing", "13800138010", "", 13, 0,
       UITextFieldViewMode::whileEditing, 0, 150},
      {"no side views", "13800138010", "", 0, 0, UITextFieldViewMode::always, 0, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto strip = std::make_shared<UIView>(CGRect{0, 0, 200, 35});
    strip->backgroundColor = UIColor{1, 1, 1, 1};
    auto field = std::make_shared<UITextField>(CGRect{20, 0, 150, 35});
    field->font = UIFont::boldSystemFont(14);
    field->setText(c.text);
    field->placeholder = c.placeholder;
    if (c.left > 0)
      field->setLeftView(std::make_shared<UIView>(CGRect{0, 0, c.left, 35}), c.leftMode);
    if (c.right > 0) field->setRightView(std::make_shared<UIView>(CGRect{0, 0, c.right, 35}));
    strip->addSubview(field);
    strip->layoutIfNeeded();
    std::string error;
    const auto png = renderPngData(strip->snapshot(), 2.0, &error);
    ASSERT_TRUE(png.has_value()) << error;
    const Picture picture = Picture::fromBytes(*png);
    ASSERT_TRUE(picture.ok());
    // The placeholder is light: anything not white is ink.
    const auto ink = picture.inkBounds(0, 0, picture.width(), picture.height(), 250);
    ASSERT_GE(ink[0], 0) << "nothing drawn";
    EXPECT_GE(ink[0], static_cast<int>(2 * (20 + c.inkFrom)));
    EXPECT_LT(ink[2], static_cast<int>(2 * (20 + c.inkBefore)));
    // A field without an inset starts its text at its edge, not further in.
    if (c.inkFrom == 0) {
      EXPECT_LT(ink[0], 2 * (20 + 13));
    }
  }
}

// An attributed text draws each coloured range in its colour: the agreement line's link words are
// in the theme blue, the words before them grey.
TEST_F(SnapshotRendererTest, AnAttributedTextDrawsEachRunInItsOwnColour) {
  const std::string lead = "我已阅读并同意 ";
  const std::string link = "隐私政策";
  const UIFont font = UIFont::systemFont(20);
  auto text = std::make_shared<UITextView>(CGRect{0, 0, 300, 30});
  text->font = font;
  text->textAlignment = NSTextAlignment::left;
  AttributedString attributed;
  attributed.string = lead + link;
  attributed.foregroundColors.push_back(
      {0, attributed.string.size(), UIColor{0.71, 0.71, 0.71, 1}});
  attributed.foregroundColors.push_back(
      {lead.size(), link.size(), UIColor{kTheme.red, kTheme.green, kTheme.blue, 1}});
  attributed.links.push_back({lead.size(), link.size(), "https://example.com/privacy"});
  text->setAttributedText(attributed);

  const Picture picture = Picture::fromBytes(drawAlone(text, 300, 30));
  ASSERT_TRUE(picture.ok());
  const int boundary = static_cast<int>(font.widthOfLine(lead) * 2);
  const int end = static_cast<int>(font.widthOfLine(lead + link) * 2);
  int grey = 0, blueBefore = 0, blue = 0, other = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < std::min(end + 4, picture.width()); ++x) {
      const Pixel p = picture.at(x, y);
      if (std::min({p.r, p.g, p.b}) > 225) continue;  // the white behind
      const bool bluish = p.b - p.r > 60;
      if (x < boundary - 2) {
        (bluish ? blueBefore : grey) += 1;
      } else if (x > boundary + 2) {
        (bluish ? blue : other) += 1;
      }
    }
  }
  EXPECT_GT(grey, 50);
  EXPECT_EQ(blueBefore, 0);
  EXPECT_GT(blue, 50);
  EXPECT_LT(other, blue / 4) << "the link's ink is not the theme colour";
}

// A button sized by its title has the platform's padding above and below the title; one that
// shows only an image is as big as its image.
TEST_F(SnapshotRendererTest, AButtonSizedByItsTitleKeepsTheTitlePaddingAboveAndBelow) {
  for (const UIFont& font : {UIFont::boldSystemFont(14), UIFont::systemFont(15)}) {
    UIButton button;
    button.titleFont = font;
    button.setTitle("登录");
    UILabel label;
    label.font = font;
    label.setText("登录");
    const CGSize title = *label.intrinsicContentSize();
    const CGSize size = *button.intrinsicContentSize();
    EXPECT_EQ(size.width, title.width);
    EXPECT_EQ(size.height, title.height + 12);
    EXPECT_GE(size.height, 28) << "a tappable height";
  }
  UIButton image;
  image.setImage(UIImage::filled(UIColor{0, 0, 0, 1}, 20, 20));
  EXPECT_EQ(image.intrinsicContentSize()->height, 20);
}

// The images of the account pages ship with the SDK: each one the pages name is a PNG in the
// resource folder that draws something, and the images of a control's two states differ.
TEST(PageImages, EveryImageThePagesNameIsDrawnAndStatesDiffer) {
  const std::string folder = std::string(VESK_RESOURCE_FRAMEWORK_DIR) + "/DaduDIDResource.bundle/";
  const auto ink = [&](const std::string& name) {
    const Picture picture = Picture::fromFile(folder + name + ".png");
    EXPECT_TRUE(picture.ok()) << name;
    std::vector<int> pixels;
    if (!picture.ok()) return pixels;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < picture.width(); ++x) {
        const Pixel p = picture.at(x, y);
        pixels.push_back(p.a < 64 ? -1 : (p.r << 16 | p.g << 8 | p.b));
      }
    }
    const auto drawn = std::count_if(pixels.begin(), pixels.end(), [](int v) { return v >= 0; });
    EXPECT_GT(drawn, static_cast<long>(pixels.size() / 50)) << name << " is (nearly) empty";
    EXPECT_LT(drawn, static_cast<long>(pixels.size() * 3 / 4)) << name << " is a filled square";
    return pixels;
  };
  for (const char* name :
       {"china_login_close", "barItem_back_normal", "back_normal", "next_btn", "reload_btn"}) {
    SCOPED_TRACE(name);
    ink(name);
  }
  const std::pair<const char*, const char*> states[] = {
      {"china_login_unselected", "china_login_selected"},  // the consent box, ticked
      {"china_login_password2", "china_login_password1"},  // the eye, closed and open
      {"china_login_down", "china_login_arrow"},           // the list closed and open
  };
  for (const auto& [normal, selected] : states) {
    SCOPED_TRACE(std::string(normal) + " / " + selected);
    EXPECT_NE(ink(normal), ink(selected));
  }
}
