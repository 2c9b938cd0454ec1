#include "platform/uikit/UIFont.h"

#include <dirent.h>
#include <fcntl.h>
#include <hb.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/foundation/ForkSafety.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/OSLog.h"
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
// The fonts the warm-up lays a line out in, so that their first layout on the main thread finds
// their metrics and glyphs ready: those of the dialogs and pages shown first (the share dialog's
// title, link and quote; the pages' most used texts).
constexpr struct {
  double size;
  bool bold;
} kWarmFonts[] = {{kDefaultFontSize, true},  {13, false}, {15, false},
                  {kDefaultFontSize, false}, {10, false}, {14, true}};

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
// open (a forked child opens its own): one call reads the folder where the directory stream would
// take five. A read of the folder ends early when a thread it has just listed ends during the read,
// and then leaves out every thread after that one. So the folder is read again until two reads in a
// row agree (each of them whole, unless a thread ended during both), and every id seen is kept: one
// that has ended since is dropped by whoever looks at it.
class ThreadList {
 public:
  std::vector<pid_t> ids() {
    std::vector<pid_t> last = readOnce();
    std::vector<pid_t> seen = last;
    for (int read = 1; read < kMostReads; ++read) {
      std::vector<pid_t> again = readOnce();
      // With the read before, not with every id seen: one that has ended is in no read again.
      if (again == last) break;
      std::vector<pid_t> both;
      std::set_union(seen.begin(), seen.end(), again.begin(), again.end(),
                     std::back_inserter(both));
      seen = std::move(both);
      last = std::move(again);
    }
    return seen;
  }

  // UIFontTesting::setThreadListing.
  std::function<std::vector<int>(std::vector<int>)> listing;

 private:
  // Reads until two in a row agree, at most this many times: threads that end all the while can
  // keep them apart, and then the ids of every read are taken.
  static constexpr int kMostReads = 6;

  // One read of the folder, in order.
  std::vector<pid_t> readOnce() {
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
    if (listing) {
      std::vector<int> shown(ids.begin(), ids.end());
      shown = listing(std::move(shown));
      ids.assign(shown.begin(), shown.end());
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  int folder_ = -1;
  pid_t owner_ = 0;
};

// How long a fork waits, at most, for the threads the text library started to end. Pango's own end
// within milliseconds of their work; a busy machine takes longer.
constexpr std::chrono::milliseconds kForkWaitBound{2000};

// A set of signals as /proc shows a thread's: bit n - 1 stands for signal n.
using SignalBits = std::uint64_t;

constexpr SignalBits bitOf(int signal) { return SignalBits{1} << (signal - 1); }

SignalBits bitsOf(const sigset_t& set) {
  SignalBits bits = 0;
  for (int signal = 1; signal <= 64; ++signal) {
    if (::sigismember(&set, signal) == 1) bits |= bitOf(signal);
  }
  return bits;
}

// Whether `blocked` is what a new thread blocks until the C library gives it its creator's set, as
// its first step: every signal, the C library's first own one (32) included (a sanitizer leaves
// its second one out). No thread blocks 32 by the C library's calls, which leave it out: a thread
// that blocks everything else for good (a sanitizer's, or a game's that takes no signals) does not
// look like this.
bool blockedAsAtItsStart(SignalBits blocked) {
  SignalBits mayBeOpen = bitOf(SIGKILL) | bitOf(SIGSTOP);
  for (int signal = 33; signal < SIGRTMIN; ++signal) mayBeOpen |= bitOf(signal);
  return (blocked & bitOf(32)) != 0 && (blocked | mayBeOpen) == ~SignalBits{0};
}

// What /proc says of thread `id` of this process: its name and the signals it blocks. Nothing once
// it has ended.
struct ThreadFacts {
  std::string name;
  SignalBits blocked = 0;
};
std::optional<ThreadFacts> factsOf(pid_t id) {
  const std::string path = "/proc/self/task/" + std::to_string(id) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return std::nullopt;
  text[got] = '\0';
  ThreadFacts facts;
  bool haveBlocked = false;
  for (const char* line = text; *line != '\0';) {
    const char* lineEnd = std::strchr(line, '\n');
    const std::string_view row(
        line, lineEnd ? static_cast<std::size_t>(lineEnd - line) : std::strlen(line));
    if (row.rfind("Name:\t", 0) == 0) facts.name = std::string(row.substr(6));
    if (row.rfind("SigBlk:\t", 0) == 0) {
      facts.blocked = std::strtoull(std::string(row.substr(8)).c_str(), nullptr, 16);
      haveBlocked = true;
    }
    if (!lineEnd) break;
    line = lineEnd + 1;
  }
  if (!haveBlocked) return std::nullopt;
  return facts;
}

std::string ownThreadName() {
  char name[64] = {};
  const int fd = ::open("/proc/thread-self/comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t got = ::read(fd, name, sizeof name - 1);
  ::close(fd);
  std::string text(name, got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// How the threads that one call into the text library starts are told from those that other
// threads start meanwhile. Every new thread takes its creator's set of blocked signals (from the
// C library) and its creator's name (the library's threads name themselves "[pango] ...", and where
// the name is too long for the kernel, keep their creator's). During the call the calling thread
// blocks one more real-time signal, one that it did not block: a thread with exactly that set was
// started by the calling thread during the call, which runs the library's code only. The signal
// is only held back for the length of the call, never lost.
// Not every thread started during the call has run its first step when the call returns (pango
// sorts the fallback faces on a thread whose result a call may not wait for): one that still
// blocks what a new thread blocks at its start and carries the caller's name or the library's is
// held as maybe the library's, and looked at again later.
class CallMark {
 public:
  CallMark() {
    sigset_t current;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &current);
    own_ = bitsOf(current);
    for (int signal = SIGRTMAX; signal >= SIGRTMIN; --signal) {
      if (::sigismember(&current, signal) == 0) {
        signal_ = signal;
        break;
      }
    }
    if (signal_ != 0) {
      sigset_t one;
      ::sigemptyset(&one);
      ::sigaddset(&one, signal_);
      ::pthread_sigmask(SIG_BLOCK, &one, nullptr);
    }
  }
  ~CallMark() { end(); }
  CallMark(const CallMark&) = delete;
  CallMark& operator=(const CallMark&) = delete;

  // The calling thread goes back to its own set.
  void end() {
    if (signal_ == 0 || ended_) return;
    ended_ = true;
    sigset_t one;
    ::sigemptyset(&one);
    ::sigaddset(&one, signal_);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  }

  // What a thread started during the call carries: the caller's signals and name at the time.
  struct Trace {
    SignalBits marked = 0;  // the set a thread the caller started has
    bool distinct = false;  // the set is the call's own (a signal was free to mark it with)
    std::string callerName;
  };
  Trace trace() {
    if (!traced_) {
      trace_ = {own_ | (signal_ != 0 ? bitOf(signal_) : 0), signal_ != 0, ownThreadName()};
      traced_ = true;
    }
    return trace_;
  }

 private:
  SignalBits own_ = 0;
  int signal_ = 0;
  bool ended_ = false;
  bool traced_ = false;
  Trace trace_;
};

enum class Origin { library, maybeLibrary, other };

Origin originOf(const ThreadFacts& facts, const CallMark::Trace& trace) {
  const bool libraryName = facts.name == trace.callerName || facts.name.rfind("[pango]", 0) == 0;
  if (facts.blocked == trace.marked && (trace.distinct || libraryName)) return Origin::library;
  if (blockedAsAtItsStart(facts.blocked) && libraryName) return Origin::maybeLibrary;
  return Origin::other;
}

// Pango matches and sorts the faces of each font it meets for the first time on threads of its
// own (and sets fontconfig up on one as the font map is made). It waits for their results, but
// each thread goes on a little after it handed them over: it lets fontconfig's and GLib's objects
// go, under their locks, and hands its caches back as it ends. A child forked at that moment finds
// those locks held for ever, and pango's next call there waits on them. So the measure records the
// threads that each of its pango calls started (told from others by CallMark) and that still run,
// and a fork waits (under measureMutex(), so no call starts more) until they have ended. No other
// thread is waited for: one that the game or the SDK starts while pango works may run for the
// process's whole life. Guarded by measureMutex().
struct PangoHelpers {
  struct Helper {
    pid_t id = 0;
    CallMark::Trace trace;  // of the call during which it appeared
  };

  ThreadList threads;
  std::vector<Helper> running;
  std::function<void()> insideCall;  // UIFontTesting::setInsideTextLibraryCall
  std::chrono::milliseconds bound = kForkWaitBound;
  UIFontTesting::ForkWait lastForkWait;

  // Runs `work`, a pango call, and records the threads it started that still run.
  template <typename Work>
  auto watch(Work&& work) {
    const std::vector<pid_t> before = threads.ids();
    CallMark mark;
    auto result = work();
    if (insideCall) insideCall();
    mark.end();
    const std::vector<pid_t> after = threads.ids();
    lookAgain();
    for (const pid_t id : after) {
      if (listed(before, id) || recorded(id)) continue;
      const auto facts = factsOf(id);
      if (!facts) continue;
      const CallMark::Trace trace = mark.trace();
      const Origin origin = originOf(*facts, trace);
      if (origin != Origin::other) running.push_back({id, trace});
    }
    return result;
  }

  // Waits, at most `bound`, until every recorded thread has ended; says so in one line when the
  // bound runs out, and forgets them then (a thread at work that long is not about to end).
  void waitForThemToEnd() {
    UIFontTesting::ForkWait report;
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      lookAgain();
      for (const auto& helper : running) {
        if (std::find(report.waitedFor.begin(), report.waitedFor.end(), helper.id) ==
            report.waitedFor.end())
          report.waitedFor.push_back(helper.id);
      }
      if (running.empty()) break;
      if (std::chrono::steady_clock::now() >= end) {
        report.boundRanOut = true;
        std::string which;
        for (const auto& helper : running) {
          const auto facts = factsOf(helper.id);
          which += (which.empty() ? "" : ", ") + std::to_string(helper.id) + " \"" +
                   (facts ? facts->name : std::string()) + "\"";
        }
        OSLog("VeskPlatform", "UIKit")
            .write(OSLogType::error,
                   "A fork went ahead after " + std::to_string(bound.count()) +
                       " ms with threads of the text library still at work: " + which);
        running.clear();
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    lastForkWait = std::move(report);
  }

 private:
  static bool listed(const std::vector<pid_t>& ids, pid_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  bool recorded(pid_t id) const {
    return std::any_of(running.begin(), running.end(),
                       [&](const Helper& helper) { return helper.id == id; });
  }

  // Drops the recorded threads that have ended, those held as maybe the library's that have since
  // shown a creator of their own, and any whose id an unrelated new thread has taken since. Each is
  // looked up by its id: a list of the threads can leave a live one out.
  void lookAgain() {
    running.erase(std::remove_if(running.begin(), running.end(),
                                 [&](const Helper& helper) {
                                   const auto facts = factsOf(helper.id);
                                   return !facts || originOf(*facts, helper.trace) == Origin::other;
                                 }),
                  running.end());
  }
};
PangoHelpers& pangoHelpers() {
  static NeverDestroyed<PangoHelpers> helpers;
  return *helpers;
}

// A fork takes the measure's lock, so that no pango call is under way, and waits for pango's
// threads; the parent and the child then both go on with the lock free.
void waitForPangoHelpers() { pangoHelpers().waitForThemToEnd(); }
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

// The text shaper registers exit handlers as it first shapes a text, and they free what shaping
// reads. Shaping one letter with no font here, on the thread that starts the warm-up and before
// the warm-up's own exit handler is registered, has them registered first: the process's end runs
// its handlers in the reverse order, so it waits for the warm-up's layouts before the shaper lets
// its tables go. (The shaper registers no more of them for the texts and scripts laid out later.)
void registerShaperExitHandlers() {
  hb_unicode_funcs_get_default();
  hb_language_get_default();
  hb_font_t* font = hb_font_create(hb_face_get_empty());
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, "A", -1, 0, -1);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font, buffer, nullptr, 0);
  hb_buffer_destroy(buffer);
  hb_font_destroy(font);
}

}  // namespace

std::shared_future<void> warmUpTextMeasure() {
  static NeverDestroyed<std::shared_future<void>> loaded;
  static std::once_flag started;
  std::call_once(started, [] {
    auto done = std::make_shared<std::promise<void>>();
    *loaded = done->get_future().share();
    // Before the thread exists, and with no lock of ours held: a fork in progress holds the C
    // library's handler list while it runs the handlers. The shaper's exit handlers first.
    registerShaperExitHandlers();
    endWarmUpBeforeForkAndExit();
    std::lock_guard<std::mutex> lock(warmUpThread().mutex);
    warmUpThread().thread = std::thread([done] {
      {
        // All of it under the measure's lock, the making of the font map included: pango sets
        // fontconfig up on a thread of its own and the first use waits for it, so a child forked
        // meanwhile would wait for a thread it does not have. A fork waits for the lock instead.
        std::lock_guard<std::mutex> lock(measureMutex());
        auto& measure = TextMeasure::shared();
        for (const bool bold : {false, true}) {
          measure.loadFacesLocked(UIFont{kDefaultFontSize, bold});
        }
      }
      done->set_value();
      // Then a line in each of the fonts shown first: a font's first layout computes its metrics
      // (pango lays a sample text out for them, matching its fonts anew) and shapes its first
      // glyphs, which is most of a first dialog's slice on the main thread. One font at a time
      // under the measure's lock, so a measure on the main thread meanwhile waits for one at most.
      for (const auto& warm : kWarmFonts) {
        std::lock_guard<std::mutex> lock(measureMutex());
        TextMeasure::shared().sizeLocked(kLineSample, UIFont{warm.size, warm.bold}, 1, 0);
      }
      if (warmUpThreadEnding()) warmUpThreadEnding()();
    });
  });
  return *loaded;
}

void UIFontTesting::setWarmUpThreadEnding(std::function<void()> ending) {
  warmUpThreadEnding() = std::move(ending);
}

void UIFontTesting::setInsideTextLibraryCall(std::function<void()> inside) {
  std::lock_guard<std::mutex> lock(measureMutex());
  pangoHelpers().insideCall = std::move(inside);
}

UIFontTesting::ForkWait UIFontTesting::lastForkWait() {
  std::lock_guard<std::mutex> lock(measureMutex());
  return pangoHelpers().lastForkWait;
}

void UIFontTesting::setThreadListing(std::function<std::vector<int>(std::vector<int>)> listing) {
  std::lock_guard<std::mutex> lock(measureMutex());
  pangoHelpers().threads.listing = std::move(listing);
}

void UIFontTesting::setForkWaitBound(std::chrono::milliseconds bound) {
  std::lock_guard<std::mutex> lock(measureMutex());
  pangoHelpers().bound = bound;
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

double UIFont::lineHeight() const { return TextMeasure::size(kLineSample, *this, 1, 0).height; }

double UIFont::widthOfLine(const std::string& text) const {
  if (text.empty()) return 0;
  return TextMeasure::size(text, *this, 1, 0).width;
}

CGSize UIFont::sizeOfText(const std::string& text, int maxLines, double maxWidth) const {
  if (text.empty()) return {0, 0};
  return TextMeasure::size(text, *this, maxLines, maxWidth);
}

}  // namespace VeskPlatform
