#include "platform/uikit/UIFont.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/ForkSafety.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/uikit/PangoText.h"
#include "platform/uikit/UIFontTesting.h"

namespace VeskPlatform {

namespace {

constexpr double kDefaultFontSize = 17;  // a font without a size is drawn at the labels' default
constexpr double kMaxFontSize = 1000;
// A line holding Latin and Chinese characters: as high as the taller of the two faces.
constexpr const char* kLineSample = "Ag\xE4\xB8\xAD";
// Measured sizes kept for the texts seen; a layout measures the same texts on every pass. Past
// this many the store starts afresh, so odd inputs cannot grow it without bound.
constexpr std::size_t kMaxRemembered = 4096;

double usableSize(double size) {
  return std::isfinite(size) && size > 0 ? std::min(size, kMaxFontSize) : kDefaultFontSize;
}

// Valid UTF-8 only reaches pango (it refuses anything else): every byte that does not start a
// well-formed character becomes U+FFFD.
std::string validUtf8(const std::string& text) {
  const gchar* end = nullptr;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), &end)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

// The lock of the process's one text measure. A child forked while another thread measured gets it
// free, with the measure whole.
std::mutex& measureMutex() {
  static NeverDestroyed<std::mutex> mutex;
  return *mutex;
}

// The ids of this process's threads, read through one descriptor of /proc/self/task that is kept
// open (a forked child opens its own). A measure lists them twice for each text it lays out, so
// this reads the folder with one call where the directory stream would take five.
class ThreadList {
 public:
  std::vector<pid_t> ids() {
    const pid_t self = ::getpid();
    if (owner_ != self) {
      if (folder_ >= 0) ::close(folder_);
      folder_ = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      owner_ = self;
    }
    std::vector<pid_t> ids;
    if (folder_ < 0 || ::lseek(folder_, 0, SEEK_SET) != 0) return ids;
    alignas(dirent64) char entries[4096];
    for (ssize_t got; (got = ::getdents64(folder_, entries, sizeof entries)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
        if (entry->d_name[0] != '.') ids.push_back(static_cast<pid_t>(std::atol(entry->d_name)));
        at += entry->d_reclen;
      }
    }
    return ids;
  }

 private:
  int folder_ = -1;
  pid_t owner_ = 0;
};

// Pango matches and sorts the faces of each font it meets for the first time on threads of its
// own. It waits for their results, but each thread goes on a little after it handed them over:
// it lets fontconfig's and GLib's objects go, under their locks, and hands its caches back as it
// ends. A child forked at that moment finds those locks held for ever, and pango's next call
// there waits on them. So the measure records the threads that each of its pango calls started
// and that still run, and a fork waits (under measureMutex(), so no call starts more) until they
// have ended. Guarded by measureMutex().
struct PangoHelpers {
  ThreadList threads;
  std::vector<pid_t> running;

  // Runs `work`, a pango call, and records the threads it started that still run.
  template <typename Work>
  auto watch(Work&& work) {
    const std::vector<pid_t> before = threads.ids();
    auto result = work();
    const std::vector<pid_t> after = threads.ids();
    forgetThoseNotIn(after);
    for (const pid_t id : after) {
      if (!listed(before, id) && !listed(running, id)) running.push_back(id);
    }
    return result;
  }

  // Waits, at most `bound`, until every recorded thread has ended.
  void waitForThemToEnd(std::chrono::milliseconds bound) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!running.empty()) {
      forgetThoseNotIn(threads.ids());
      if (running.empty() || std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

 private:
  static bool listed(const std::vector<pid_t>& ids, pid_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  // Drops the recorded threads that have ended (that `now`, the process's threads, lacks).
  void forgetThoseNotIn(const std::vector<pid_t>& now) {
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&](pid_t id) { return !listed(now, id); }),
                  running.end());
  }
};
PangoHelpers& pangoHelpers() {
  static NeverDestroyed<PangoHelpers> helpers;
  return *helpers;
}

// A fork takes the measure's lock, so that no pango call is under way, and waits for pango's
// threads; the parent and the child then both go on with the lock free.
void waitForPangoHelpers() { pangoHelpers().waitForThemToEnd(std::chrono::seconds(2)); }
const bool kMeasureWholeAcrossFork = keepFreeAcrossFork<measureMutex, waitForPangoHelpers>();

// Measures texts with pango in the fonts the pictures draw them with. One font map and context
// for the process, used under measureMutex(); made on first use and never destroyed, so nothing of
// it runs at exit.
class TextMeasure {
 public:
  // For a caller that holds measureMutex(): the measure is made under it.
  static TextMeasure& shared() {
    static TextMeasure* measure = new TextMeasure();
    return *measure;
  }

  static CGSize size(const std::string& text, const UIFont& font, int maxLines, double maxWidth) {
    std::lock_guard<std::mutex> lock(measureMutex());
    return shared().sizeLocked(text, font, maxLines, maxWidth);
  }

  // Has fontconfig set up and the faces of `font` loaded, the Latin and the Chinese one of the
  // line sample, without laying anything out. For a caller that holds measureMutex().
  void loadFacesLocked(const UIFont& font) {
    PangoFontDescription* description = newFontDescription(font);
    pangoHelpers().watch([&] {
      PangoFontset* fontset = pango_font_map_load_fontset(map_, context_, description,
                                                          pango_context_get_language(context_));
      if (fontset != nullptr) {
        for (const gunichar character : {gunichar{'A'}, gunichar{0x4E2D}}) {
          if (PangoFont* face = pango_fontset_get_font(fontset, character)) g_object_unref(face);
        }
        g_object_unref(fontset);
      }
      return 0;
    });
    pango_font_description_free(description);
  }

  // The same, for a caller that holds measureMutex().
  CGSize sizeLocked(const std::string& text, const UIFont& font, int maxLines, double maxWidth) {
    const std::string key = std::to_string(font.pointSize) + (font.bold ? "b" : "r") + "/" +
                            std::to_string(maxLines) + "/" + std::to_string(maxWidth) + "/" + text;
    if (auto it = remembered_.find(key); it != remembered_.end()) return it->second;
    const CGSize measured =
        pangoHelpers().watch([&] { return layOut(validUtf8(text), font, maxLines, maxWidth); });
    if (remembered_.size() >= kMaxRemembered) remembered_.clear();
    remembered_.emplace(key, measured);
    return measured;
  }

 private:
  // Pango sets fontconfig up on a thread of its own as the map is made.
  TextMeasure() {
    map_ = pangoHelpers().watch([] { return pango_cairo_font_map_new(); });
    context_ = pango_font_map_create_context(map_);
    prepareTextContext(context_);
  }

  CGSize layOut(const std::string& text, const UIFont& font, int maxLines, double maxWidth) {
    PangoLayout* layout = pango_layout_new(context_);
    PangoFontDescription* description = newFontDescription(font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    if (std::isfinite(maxWidth) && maxWidth > 0) {
      pango_layout_set_width(layout, static_cast<int>(std::min(maxWidth, 1e6) * PANGO_SCALE));
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    }
    const int count = pango_layout_get_line_count(layout);
    const int shown = maxLines > 0 ? std::min(count, maxLines) : count;
    double width = 0, height = 0;
    for (int i = 0; i < shown; ++i) {
      PangoRectangle logical{};
      pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, i), nullptr, &logical);
      width = std::max(width, static_cast<double>(logical.width) / PANGO_SCALE);
      height += std::ceil(static_cast<double>(logical.height) / PANGO_SCALE - 1e-6);
    }
    g_object_unref(layout);
    // Whole points up (each line's height too): a frame of this size holds the text however its
    // edges fall on pixels.
    return {std::ceil(width - 1e-6), height};
  }

  PangoFontMap* map_ = nullptr;
  PangoContext* context_ = nullptr;
  std::unordered_map<std::string, CGSize> remembered_;
};

// The warm-up's thread, joined by the first fork after it started. A thread that used GLib hands
// its slice caches back to GLib's shared allocator as it ends, under GLib's own locks, after it
// let the measure's lock go: a child forked at that moment would find those locks held for ever.
// So a fork waits for the thread to be gone before it copies the process. `mutex` guards `thread`
// and is held across the fork.
struct WarmUpThread {
  std::mutex mutex;
  std::thread thread;
};
WarmUpThread& warmUpThread() {
  static NeverDestroyed<WarmUpThread> warmUp;
  return *warmUp;
}

std::function<void()>& warmUpThreadEnding() {
  static NeverDestroyed<std::function<void()>> ending;
  return *ending;
}

void joinWarmUpThreadLocked() {
  if (warmUpThread().thread.joinable()) warmUpThread().thread.join();
}

// Registered as the warm-up starts, after the measure's lock was (at load): a fork runs this
// first, so the warm-up ends, with its use of the measure's lock, before the fork takes that lock.
// The process's end joins the thread too (waiting out a warm-up that still runs), so that its stack
// is never left behind unjoined.
void endWarmUpBeforeForkAndExit() {
  ::pthread_atfork(
      [] {
        warmUpThread().mutex.lock();
        joinWarmUpThreadLocked();
      },
      [] { warmUpThread().mutex.unlock(); }, [] { warmUpThread().mutex.unlock(); });
  std::atexit([] {
    std::lock_guard<std::mutex> lock(warmUpThread().mutex);
    joinWarmUpThreadLocked();
  });
}

}  // namespace

std::shared_future<void> warmUpTextMeasure() {
  static NeverDestroyed<std::shared_future<void>> loaded;
  static std::once_flag started;
  std::call_once(started, [] {
    auto done = std::make_shared<std::promise<void>>();
    *loaded = done->get_future().share();
    // Before the thread exists, and with no lock of ours held: a fork in progress holds the C
    // library's handler list while it runs the handlers.
    endWarmUpBeforeForkAndExit();
    std::lock_guard<std::mutex> lock(warmUpThread().mutex);
    warmUpThread().thread = std::thread([done] {
      {
        // All of it under the measure's lock, the making of the font map included: pango sets
        // fontconfig up on a thread of its own and the first use waits for it, so a child forked
        // meanwhile would wait for a thread it does not have. A fork waits for the lock instead.
        std::lock_guard<std::mutex> lock(measureMutex());
        auto& measure = TextMeasure::shared();
        // The faces only, no layout: shaping a text sets up harfbuzz's tables, which it frees in
        // exit handlers of its own. A process may end while this thread runs, and this thread
        // would then read what those handlers freed.
        for (const bool bold : {false, true}) {
          measure.loadFacesLocked(UIFont{kDefaultFontSize, bold});
        }
      }
      done->set_value();
      if (warmUpThreadEnding()) warmUpThreadEnding()();
    });
  });
  return *loaded;
}

void UIFontTesting::setWarmUpThreadEnding(std::function<void()> ending) {
  warmUpThreadEnding() = std::move(ending);
}

PangoFontDescription* newFontDescription(const UIFont& font) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family_static(description, UIFont::family);
  pango_font_description_set_weight(description,
                                    font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_absolute_size(description, usableSize(font.pointSize) * PANGO_SCALE);
  return description;
}

void prepareTextContext(PangoContext* context) {
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, options);
  cairo_font_options_destroy(options);
  pango_context_set_round_glyph_positions(context, FALSE);
}

double UIFont::lineHeight() const {
  return TextMeasure::size(kLineSample, *this, 1, 0).height;
}

double UIFont::widthOfLine(const std::string& text) const {
  if (text.empty()) return 0;
  return TextMeasure::size(text, *this, 1, 0).width;
}

CGSize UIFont::sizeOfText(const std::string& text, int maxLines, double maxWidth) const {
  if (text.empty()) return {0, 0};
  return TextMeasure::size(text, *this, maxLines, maxWidth);
}

}  // namespace VeskPlatform
