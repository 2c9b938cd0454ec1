#include "platform/webkit/ChromiumWebEngine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/foundation/JSONText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/logging/OSLog.h"
#include "platform/webkit/ChromiumWebEngineTesting.h"

// The C library's process start (clone's own name, which no sanitizer intercepts).
extern "C" int __clone(int (*function)(void*), void* stack, int flags, void* argument, ...);
extern char** environ;

namespace VeskPlatform {

namespace {

using json = nlohmann::json;
using SteadyClock = std::chrono::steady_clock;

// The page's global the bridge script posts through (a debugging binding: calls reach us as
// events with the calling context, from which the frame and its origin are known).
constexpr const char* kBinding = "__veskMessageBridge";

// Longest message text a page may post (UTF-16 units); even escaped it stays well within the
// pipe's message bound, so a page cannot end the session by posting.
constexpr std::size_t kMaxPostedMessageLength = 4u << 20;

// Longest call of the binding the reader takes: a posted message at its bound, each unit escaped
// twice (by the page's JSON and the browser's), with room for the event around it. A longer call
// (page script that reached the binding some other way) is dropped unread instead of ending the
// session at the pipe's bound.
constexpr std::size_t kMaxBindingMessageBytes = kMaxPostedMessageLength * 7 + (64u << 10);
static_assert(kMaxBindingMessageBytes < ChromiumWebEngine::kMaxMessageBytes,
              "a binding call is bounded before the pipe's bound");

// How the browser writes a call of a binding (the method first).
constexpr std::string_view kBindingCallHead = R"({"method":"Runtime.bindingCalled")";

bool isBindingCall(std::string_view message) {
  return message.substr(0, kBindingCallHead.size()) == kBindingCallHead;
}

// The bound of `message` in a session whose messages are bounded by `maxBytes`.
std::size_t boundOf(std::string_view message, std::size_t maxBytes) {
  return isBindingCall(message) ? std::min(kMaxBindingMessageBytes, maxBytes) : maxBytes;
}

// Runs first in every document of every frame:
// - window.webkit.messageHandlers.<name>.postMessage(body) for each registered name, read-only; the
//   body travels as JSON text, undefined becomes null; a longer text than the bound throws;
// - a request for a new window (window.open without a target or with "_blank", a click on a link
//   with a blank target) is reported instead, and window.open returns null: the browser opens no
//   second page.
std::string bridgeScript(const std::vector<std::string>& names) {
  return std::string(
             "(() => {\n"
             "  const bridge = window.") +
         kBinding + R"JS(;
  if (typeof bridge !== 'function') return;
  // Page script reaches the binding only through the handlers below, with their bound.
  delete window.)JS" +
         kBinding + R"JS(;
  const names = )JS" +
         JSONText::dump(json(names)) + R"JS(;
  const handlers = {};
  for (const name of names) {
    const handler = {};
    Object.defineProperty(handler, 'postMessage', {
      value: function (body) {
        const message = JSON.stringify({name: name, body: body === undefined ? null : body});
        if (message.length > )JS" +
         std::to_string(kMaxPostedMessageLength) + R"JS() throw new RangeError('message too large');
        bridge(message);
      },
    });
    handlers[name] = Object.freeze(handler);
  }
  const webkit = {};
  Object.defineProperty(webkit, 'messageHandlers', {value: Object.freeze(handlers), enumerable: true});
  Object.defineProperty(window, 'webkit', {value: Object.freeze(webkit)});
  const requestWindow = (url, features) => {
    let address = 'about:blank';
    try { if (url !== undefined && url !== '') address = new URL(String(url), document.baseURI).href; } catch (e) {}
    bridge(JSON.stringify({window: address, features: features === undefined ? '' : String(features)}));
  };
  const open = window.open;
  window.open = function (url, target, features) {
    const name = target === undefined ? '' : String(target).toLowerCase();
    if (name === '' || name === '_blank') {
      requestWindow(url, features);
      return null;
    }
    return open.apply(this, arguments);
  };
  document.addEventListener('click', (event) => {
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (link && String(link.target).toLowerCase() === '_blank') {
      event.preventDefault();
      requestWindow(link.href, '');
    }
  }, true);
})();
)JS";
}

// The browser's error text ("net::ERR_CONNECTION_REFUSED") as a URL-loading error.
WKError loadError(const std::string& text) {
  struct Mapping {
    const char* prefix;
    long code;
    const char* description;
  };
  static const Mapping mappings[] = {
      {"net::ERR_CONNECTION_REFUSED", WKError::kCannotConnectToHost,
       "Could not connect to the server."},
      {"net::ERR_CONNECTION_FAILED", WKError::kCannotConnectToHost,
       "Could not connect to the server."},
      {"net::ERR_ADDRESS_UNREACHABLE", WKError::kCannotConnectToHost,
       "Could not connect to the server."},
      {"net::ERR_NAME_NOT_RESOLVED", WKError::kCannotFindHost,
       "A server with the specified hostname could not be found."},
      {"net::ERR_TIMED_OUT", WKError::kTimedOut, "The request timed out."},
      {"net::ERR_CONNECTION_TIMED_OUT", WKError::kTimedOut, "The request timed out."},
      {"net::ERR_INTERNET_DISCONNECTED", WKError::kNotConnectedToInternet,
       "The Internet connection appears to be offline."},
      {"net::ERR_CONNECTION_RESET", WKError::kNetworkConnectionLost,
       "The network connection was lost."},
      {"net::ERR_CONNECTION_CLOSED", WKError::kNetworkConnectionLost,
       "The network connection was lost."},
      {"net::ERR_EMPTY_RESPONSE", WKError::kNetworkConnectionLost,
       "The network connection was lost."},
      {"net::ERR_CERT_", WKError::kServerCertificateUntrusted,
       "The certificate for this server is invalid."},
      {"net::ERR_SSL_", WKError::kServerCertificateUntrusted,
       "The certificate for this server is invalid."},
      {"net::ERR_ABORTED", WKError::kCancelled, "cancelled"},
      {"net::ERR_INVALID_URL", WKError::kBadURL, "unsupported URL"},
      {"net::ERR_UNKNOWN_URL_SCHEME", WKError::kUnsupportedURL, "unsupported URL"},
      {"net::ERR_DISALLOWED_URL_SCHEME", WKError::kUnsupportedURL, "unsupported URL"},
  };
  for (const auto& mapping : mappings) {
    if (text.rfind(mapping.prefix, 0) == 0)
      return {WKError::kURLErrorDomain, mapping.code,
              std::string(mapping.description) + " (" + text + ")"};
  }
  return {WKError::kURLErrorDomain, WKError::kUnknown,
          "The page could not be loaded (" + text + ")."};
}

WKError engineStopped(const std::string& why) {
  return {WKError::kWebKitErrorDomain, WKError::kWebContentProcessTerminated,
          "The web engine stopped: " + why};
}

std::string text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& member(const json& object, const char* key) {
  static const NeverDestroyed<const json> none;  // read by the pipe's thread, also during exit
  if (!object.is_object()) return *none;
  auto it = object.find(key);
  return it != object.end() ? *it : *none;
}

WKWindowFeatures windowFeatures(const json& list) {
  WKWindowFeatures features;
  if (!list.is_array()) return features;
  for (const auto& item : list) {
    if (!item.is_string()) continue;
    const auto entry = item.get<std::string>();
    features.text += (features.text.empty() ? "" : ",") + entry;
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    const auto key = entry.substr(0, equals);
    char* end = nullptr;
    const auto valueText = entry.substr(equals + 1);
    const double value = std::strtod(valueText.c_str(), &end);
    if (end == valueText.c_str()) continue;
    if (key == "width") features.width = value;
    if (key == "height") features.height = value;
    if (key == "left" || key == "screenx") features.x = value;
    if (key == "top" || key == "screeny") features.y = value;
  }
  return features;
}

// What a process that startProcess() makes does before it runs its program, all made ready by the
// parent: the new process shares the parent's memory until then.
struct ProcessStart {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int pipe = -1;   // for descriptors 3 and 4
  int quiet = -1;  // /dev/null, for descriptors 0 to 2 (-1: they stay as they are)
  pid_t parent = 0;
  int descriptorEnd = 4096;        // above every descriptor that may be open
  bool withoutCloseRange = false;  // for tests: as on a kernel without close_range
  long closes = 0;                 // the close calls made for descriptors 5 and up
  sigset_t mask{};                 // the caller's signal mask, which the program runs with
  // The kernel's form of a signal action (handler first) with every field zero: the default.
  long defaultAction[8] = {};
  int error = 0;  // why the program could not be run, written by the new process
};

constexpr std::size_t kProcessStartStack = 64 * 1024;

// Set by ChromiumWebEngineTesting; read by startProcess().
std::atomic<bool> gStartWithoutCloseRange{false};
std::atomic<long> gClosesOfTheLastStart{0};

// Closes every descriptor of the new process from 5 up, with system calls only (see
// startInNewProcess): at once with close_range where the kernel has it; else those that
// /proc/self/fd lists, so that the calls are as many as the open descriptors, not as the limit
// allows (up to 1,048,576, while the parent's thread waits); else, without /proc, each number below
// the limit. Closing changes the listing, so it is read again from its start after a pass that
// closed anything; a pass that closes nothing ends it.
__attribute__((no_sanitize("address", "thread", "undefined"))) void closeFromFive(
    ProcessStart* start) {
#ifdef SYS_close_range
  if (!start->withoutCloseRange && ::syscall(SYS_close_range, 5u, ~0u, 0u) == 0) return;
#endif
  long listing =
      ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (listing < 0) {
    // Every number below the limit taken (5 among them): one goes, then the listing can open.
    ::syscall(SYS_close, 5);
    ++start->closes;
    listing =
        ::syscall(SYS_openat, AT_FDCWD, "/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }
  if (listing >= 0) {
    alignas(8) char entries[4096];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, listing, entries, sizeof entries);
      if (got < 0) break;  // the numbers below the limit then
      if (got == 0) {
        ::syscall(SYS_close, listing);
        return;
      }
      bool closed = false;
      for (long at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
        at += entry->d_reclen;
        long fd = 0;
        const char* digit = entry->d_name;
        if (*digit < '0' || *digit > '9') continue;  // "." and ".."
        for (; *digit >= '0' && *digit <= '9'; ++digit) fd = fd * 10 + (*digit - '0');
        if (fd < 5 || fd == listing) continue;
        ::syscall(SYS_close, fd);
        ++start->closes;
        closed = true;
      }
      if (closed && ::syscall(SYS_lseek, listing, 0, SEEK_SET) != 0) break;
    }
    ::syscall(SYS_close, listing);
  }
  for (long fd = 5; fd < start->descriptorEnd; ++fd) {
    ::syscall(SYS_close, fd);
    ++start->closes;
  }
}

// The new process of startProcess(), on a stack of its own, while the parent's thread waits for
// it to run its program or end (CLONE_VFORK). It shares the parent's memory, thread-local storage
// included, so it makes system calls only, as the C library's posix_spawn does: no function that
// takes a lock, allocates or that a sanitizer intercepts, and no sanitizer instrumentation.
// posix_spawn itself is not used because it cannot set the parent-death signal. The browser does
// end when its pipe closes, but only while it reads the pipe: a stopped or hung browser would
// outlive a game that was killed. vfork is not used either: a sanitizer turns it into a fork.
__attribute__((no_sanitize("address", "thread", "undefined"))) int startInNewProcess(void* data) {
  auto* start = static_cast<ProcessStart*>(data);
  // The game's signal handlers would run here on the parent's memory: every handled signal goes
  // back to its default (the program would get the default anyway); ignored ones stay ignored.
  for (long signal = 1; signal <= 64; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    long current[8];
    if (::syscall(SYS_rt_sigaction, signal, nullptr, current, 8) == 0 &&
        current[0] != reinterpret_cast<long>(SIG_DFL) &&
        current[0] != reinterpret_cast<long>(SIG_IGN))
      ::syscall(SYS_rt_sigaction, signal, start->defaultAction, nullptr, 8);
  }
  ::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // The parent may have been killed before the signal was set: nobody is left to read the pipe.
  if (::syscall(SYS_getppid) != start->parent) ::syscall(SYS_exit_group, 1);
  ::syscall(SYS_setpgid, 0, 0);
  // Copies above the descriptors about to be set, so that none is overwritten before it is read.
  const long pipeEnd = ::syscall(SYS_fcntl, start->pipe, F_DUPFD, 100);
  const long quiet = start->quiet >= 0 ? ::syscall(SYS_fcntl, start->quiet, F_DUPFD, 100) : -1;
  if (pipeEnd < 0 || ::syscall(SYS_dup3, pipeEnd, 3, 0) < 0 ||
      ::syscall(SYS_dup3, pipeEnd, 4, 0) < 0) {
    start->error = EBADF;
    ::syscall(SYS_exit_group, 126);
  }
  if (quiet >= 0) {
    for (long fd = 0; fd < 3; ++fd) ::syscall(SYS_dup3, quiet, fd, 0);
  }
  closeFromFive(start);
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &start->mask, nullptr, 8);
  ::syscall(SYS_execve, start->path, start->argv, start->envp);
  start->error = errno != 0 ? errno : ENOEXEC;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

// The pipe's end in this process, shared by the reader thread, the session and the reaper; closed
// when the last of them lets go, so never while the reader still reads it.
struct Pipe {
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    if (fd >= 0) ::close(fd);
  }
  int fd = -1;
  // The browser: the reader notices its end even while its helpers keep the pipe open.
  pid_t pid = -1;
  std::size_t maxMessageBytes = ChromiumWebEngine::kMaxMessageBytes;
  std::atomic<bool> stopping{false};
};

}  // namespace

class ChromiumWebEngine::Session : public std::enable_shared_from_this<Session> {
 public:
  using Reply = std::function<void(const json& result, const std::optional<std::string>& error)>;

  Session(const WKWebViewConfiguration& configuration, Limits limits)
      : limits_(limits),
        appName_(configuration.applicationNameForUserAgent),
        controller_(configuration.userContentController),
        profile_(configuration.websiteDataStore
                     ? configuration.websiteDataStore->folder()
                     : WKWebsiteDataStore::defaultDataStore()->folder()) {}
  ~Session() { shutdown(); }

  // Starts the browser, or (connection >= 0) speaks to the one at the other end of it.
  void start(int connection = -1);
  void shutdown();

  WebEngineClient* client = nullptr;

  // Main-thread state, as the browser last reported it.
  std::optional<URL> url;
  std::string title;
  double progress = 0;
  bool ready = false;
  bool dead = false;
  std::string userAgent;
  int historyIndex = -1;
  std::vector<std::pair<long, std::string>> history;  // entry id, address (error pages left out)

  bool isLoading() const { return nav_.has_value(); }
  int pid() const { return pid_; }
  bool canGo(int step) const { return historyEntry(step) >= 0; }

  void load(const std::string& address, WKNavigationType type);
  void reload();
  void go(int step);
  void stopLoading();
  void evaluate(const std::string& script, EvaluationHandler handler);
  void cookieDomains(std::function<void(std::optional<std::vector<std::string>>)> completion);
  void removeCookies(const std::string& domain, std::function<void(bool)> completion);
  void countPages(std::function<void(std::optional<int>)> completion);

 private:
  struct Navigation {
    WKNavigation navigation;
    std::string address;
    std::string loaderId;  // the document request's id, once the policy allowed it
    bool committed = false;
    bool responded = false;  // the document request got its response
  };
  struct Context {
    std::string frameId;
    std::string origin;
  };

  bool spawn();
  static void reap(pid_t pid, std::shared_ptr<Pipe> pipe, std::thread reader);
  void connect(int fd, pid_t pid);
  static void readLoop(std::shared_ptr<Pipe> pipe, std::weak_ptr<Session> weak);
  long send(const std::string& method, json params, Reply reply = {}, bool toPage = true,
            bool watched = true) {
    return sendTo(toPage ? sessionId_ : std::string(), method, std::move(params), std::move(reply),
                  watched);
  }
  long sendTo(const std::string& session, const std::string& method, json params, Reply reply,
              bool watched);
  // An outside caller's completion that must hear something even when the view closes first:
  // `abandon` (which must not touch the session) runs on the main queue at shutdown unless the
  // ticket was settled. settle() is true the first time.
  std::uint64_t remember(std::function<void()> abandon) {
    if (shutDown_) {
      MainQueue::shared().async(std::move(abandon));
      return 0;
    }
    abandon_[nextTicket_] = std::move(abandon);
    return nextTicket_++;
  }
  bool settle(std::uint64_t ticket) { return abandon_.erase(ticket) > 0; }
  void handle(const json& message);
  void handleEvent(const std::string& method, const json& params, const std::string& sessionId);
  void attached();
  void whenReady(std::function<void()> operation);
  void die(const std::string& why);
  void installBridge();
  static void dropTimer(MainQueue::TimerId& timer) {
    if (timer != 0) MainQueue::shared().cancel(timer);
    timer = 0;
  }
  void dropTimers() {
    dropTimer(startDeadline_);
    dropTimer(navigationDeadline_);
    for (auto& entry : commandDeadlines_) MainQueue::shared().cancel(entry.second);
    commandDeadlines_.clear();
  }

  void requestPaused(const json& params);
  void startNavigation(const std::string& address, const std::string& loaderId);
  void endNavigation(const WKError* error, bool provisional);
  void frameNavigated(const json& frame);
  void endWithoutContent(const std::string& loaderId);
  void loadFinished();
  void refreshHistory(std::function<void()> then = {});
  int historyEntry(int step) const;
  void setProgress(double value);
  void bindingCalled(const json& params);
  WKFrameInfo frameInfo(const std::string& frameId) const;

  Limits limits_;
  std::string appName_;
  std::shared_ptr<WKUserContentController> controller_;
  std::string profile_;
  std::uint64_t bridgeVersion_ = 0;
  std::string bridgeScriptId_;

  pid_t pid_ = -1;
  std::shared_ptr<Pipe> pipe_;
  // Bounds on the main queue's clock: the start-up, each watched command (by id), the navigation
  // in progress.
  MainQueue::TimerId startDeadline_ = 0;
  std::map<long, MainQueue::TimerId> commandDeadlines_;
  MainQueue::TimerId navigationDeadline_ = 0;
  std::thread reader_;
  bool shutDown_ = false;
  bool missing_ = false;  // no browser program to run

  long nextId_ = 1;
  std::map<long, Reply> replies_;
  std::vector<std::function<void()>> deferred_;

  std::string targetId_;
  std::string sessionId_;
  std::string mainFrameId_;
  std::map<long, Context> contexts_;
  std::map<std::string, std::string> frameUrls_;
  std::optional<Navigation> nav_;
  std::uint64_t nextNavigation_ = 1;
  std::optional<WKNavigationType> pendingType_;  // of the next main-frame request
  std::optional<URL> committedUrl_;
  std::set<std::string> startedLoaders_;  // document requests a navigation was started for
  std::set<std::string> refusedLoaders_;  // documents whose reply status failed their navigation
  std::map<std::uint64_t, std::function<void()>> abandon_;
  std::uint64_t nextTicket_ = 1;
};

// ---- Process and pipe ----

bool ChromiumWebEngine::Session::spawn() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  std::vector<std::string> args = {
      browserPath(), "--headless", "--remote-debugging-pipe", "--user-data-dir=" + profile_,
      "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--disable-extensions", "--disable-default-apps", "--disable-breakpad", "--mute-audio",
      "--hide-scrollbars", "--password-store=basic", "--disable-background-timer-throttling",
      "--disable-renderer-backgrounding", "--disable-backgrounding-occluded-windows",
      // Frames of other sites stay in the page's session; back and forward always load.
      "--disable-site-isolation-trials",
      "--disable-features=site-per-process,IsolateOrigins,BackForwardCache", "about:blank"};
  if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
  const pid_t pid = startProcess(args, pair[1]);
  const int error = errno;
  ::close(pair[1]);
  if (pid < 0) {
    ::close(pair[0]);
    OSLog("VeskPlatform", "WebKit")
        .write(OSLogType::error,
               "The browser at " + args.front() + " could not be started: " + std::strerror(error));
    return false;
  }
  connect(pair[0], pid);
  return true;
}

// The browser (`pid`, or none when it is not ours) at the other end of `fd`: the reader starts.
void ChromiumWebEngine::Session::connect(int fd, pid_t pid) {
  pid_ = pid;
  pipe_ = std::make_shared<Pipe>();
  pipe_->fd = fd;
  pipe_->pid = pid;
  pipe_->maxMessageBytes = limits_.maxMessageBytes;
  reader_ = std::thread(&Session::readLoop, pipe_, weak_from_this());
}

// On the reader thread: splits the stream at NUL bytes and posts each message to the main queue.
// It touches only the pipe and the weak session handle (never the session itself).
void ChromiumWebEngine::Session::readLoop(std::shared_ptr<Pipe> pipe, std::weak_ptr<Session> weak) {
  auto post = [weak, pipe](json message) {
    if (pipe->stopping) return;
    MainQueue::shared().async([weak, message = std::move(message)] {
      if (auto session = weak.lock()) session->handle(message);
    });
  };
  auto fail = [weak, pipe](const std::string& why) {
    if (pipe->stopping) return;  // the session is closing: nobody is left to hear it
    MainQueue::shared().async([weak, why] {
      if (auto session = weak.lock()) session->die(why);
    });
  };
  std::string buffer;
  std::size_t scanned = 0;  // bytes of `buffer` known to hold no NUL
  bool skipping = false;    // dropping an oversized binding call up to its end
  char chunk[65536];
  while (!pipe->stopping) {
    pollfd poller{pipe->fd, POLLIN, 0};
    const int ready = ::poll(&poller, 1, 100);
    siginfo_t info{};
    if (pipe->pid > 0 &&
        ::waitid(P_PID, static_cast<id_t>(pipe->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid != 0)
      return fail("the browser ended");
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      if (ready < 0) return fail("the pipe failed");
      continue;
    }
    const ssize_t got = ::recv(pipe->fd, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return fail("the browser closed the pipe");
    buffer.append(chunk, static_cast<std::size_t>(got));
    std::size_t begin = 0;
    for (;;) {
      const auto end = buffer.find('\0', scanned);
      if (end == std::string::npos) break;
      const auto text = std::string_view(buffer).substr(begin, end - begin);
      // Once the session closes nobody hears the rest: nothing more is parsed.
      if (pipe->stopping) return;
      if (!skipping && text.size() > boundOf(text, pipe->maxMessageBytes)) {
        if (!isBindingCall(text)) return fail("a message was too long");
      } else if (!skipping) {
        auto message = JSONText::parse(text);
        if (message.is_object()) post(std::move(message));
      }
      skipping = false;
      begin = scanned = end + 1;
    }
    buffer.erase(0, begin);
    scanned = buffer.size();
    if (!skipping && buffer.size() > boundOf(buffer, pipe->maxMessageBytes)) {
      if (!isBindingCall(buffer)) return fail("a message was too long");
      skipping = true;
    }
    if (skipping) {
      buffer.clear();
      scanned = 0;
    }
  }
}

long ChromiumWebEngine::Session::sendTo(const std::string& session, const std::string& method,
                                        json params, Reply reply, bool watched) {
  if (dead || !pipe_) {
    std::weak_ptr<Session> weak = weak_from_this();
    if (reply)
      MainQueue::shared().async([weak, reply] {
        if (weak.lock()) reply(json(), std::string("the browser is not running"));
      });
    return 0;
  }
  const long id = nextId_++;
  json message{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (!session.empty()) message["sessionId"] = session;
  if (reply) replies_[id] = std::move(reply);
  // Commands of the start-up are bound by the start's own deadline.
  if (watched && ready) {
    std::weak_ptr<Session> weak = weak_from_this();
    commandDeadlines_[id] = MainQueue::shared().asyncAfter(kCommandTimeout, [weak, id] {
      auto self = weak.lock();
      if (!self || self->commandDeadlines_.erase(id) == 0) return;
      self->die("no answer in time");
    });
  }
  auto bytes = JSONText::dump(message);
  bytes.push_back('\0');
  std::size_t sent = 0;
  const auto deadline = SteadyClock::now() + kCommandTimeout;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(pipe_->fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR)) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && SteadyClock::now() < deadline) {
      pollfd poller{pipe_->fd, POLLOUT, 0};
      ::poll(&poller, 1, 50);
      continue;
    }
    die("the browser stopped reading");
    return 0;
  }
  return id;
}

void ChromiumWebEngine::Session::start(int connection) {
  if (connection < 0 && !isAvailable()) {
    missing_ = true;
    dead = true;
    OSLog("VeskPlatform", "WebKit")
        .write(OSLogType::error,
               "No browser at " + browserPath() +
                   ": web pages fail to load; scripts/install-deps.sh installs it");
    return;
  }
  if (connection >= 0) {
    connect(connection, -1);
  } else if (!spawn()) {
    dead = true;
    return;
  }
  std::weak_ptr<Session> weak = weak_from_this();
  startDeadline_ = MainQueue::shared().asyncAfter(kStartTimeout, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->startDeadline_ = 0;
    if (!self->ready) self->die("the browser did not start in time");
  });
  send(
      "Browser.getVersion", json::object(),
      [this](const json& result, const std::optional<std::string>& error) {
        if (error) return die(*error);
        userAgent = text(result, "userAgent") + (appName_.empty() ? "" : " " + appName_);
      },
      false);
  send("Target.setDiscoverTargets", {{"discover", true}}, {}, false);
  send(
      "Target.getTargets", json::object(),
      [this](const json& result, const std::optional<std::string>& error) {
        if (error) return die(*error);
        for (const auto& info : member(result, "targetInfos"))
          if (text(info, "type") == "page" && !info.contains("openerId")) {
            targetId_ = text(info, "targetId");
            break;
          }
        auto attach = [this] {
          send(
              "Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}},
              [this](const json& result, const std::optional<std::string>& error) {
                if (error) return die(*error);
                sessionId_ = text(result, "sessionId");
                attached();
              },
              false);
        };
        if (!targetId_.empty()) return attach();
        send(
            "Target.createTarget", {{"url", "about:blank"}},
            [this, attach](const json& result, const std::optional<std::string>& error) {
              if (error) return die(*error);
              targetId_ = text(result, "targetId");
              attach();
            },
            false);
      },
      false);
}

void ChromiumWebEngine::Session::attached() {
  send("Page.enable", json::object());
  send("Page.getFrameTree", json::object(),
       [this](const json& result, const std::optional<std::string>& error) {
         if (error) return die(*error);
         mainFrameId_ = text(member(member(result, "frameTree"), "frame"), "id");
       });
  send("Runtime.enable", json::object());
  send("Network.enable", json::object());
  send("Emulation.setUserAgentOverride", {{"userAgent", userAgent}});
  send("Runtime.addBinding", {{"name", kBinding}});
  installBridge();
  send("Fetch.enable",
       {{"patterns", json::array({{{"resourceType", "Document"}, {"requestStage", "Request"}}})}});
  // New windows open paused, so they are closed before they load anything.
  // Last of the set-up: once it is answered, all of it is.
  send("Runtime.runIfWaitingForDebugger", json::object(),
       [this](const json&, const std::optional<std::string>& error) {
         if (error) return die(*error);
         ready = true;
         dropTimer(startDeadline_);
         auto operations = std::move(deferred_);
         deferred_.clear();
         for (auto& operation : operations) operation();
       });
}

void ChromiumWebEngine::Session::installBridge() {
  if (!controller_) return;
  bridgeVersion_ = controller_->version();
  if (!bridgeScriptId_.empty())
    send("Page.removeScriptToEvaluateOnNewDocument", {{"identifier", bridgeScriptId_}});
  send("Page.addScriptToEvaluateOnNewDocument",
       {{"source", bridgeScript(controller_->handlerNames())}},
       [this](const json& result, const std::optional<std::string>&) {
         bridgeScriptId_ = text(result, "identifier");
       });
}

void ChromiumWebEngine::Session::whenReady(std::function<void()> operation) {
  if (ready || dead)
    operation();
  else
    deferred_.push_back(std::move(operation));
}

void ChromiumWebEngine::Session::die(const std::string& why) {
  if (dead || shutDown_) return;
  dead = true;
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
  dropTimers();
  auto replies = std::move(replies_);
  replies_.clear();
  for (auto& entry : replies) entry.second(json(), why);
  if (nav_) {
    const auto error = engineStopped(why);
    endNavigation(&error, !nav_->committed);
  } else if (committedUrl_ && client) {
    // The page had loaded: it is gone, and its owner hears so.
    client->engineContentProcessTerminated();
  }
  auto operations = std::move(deferred_);
  deferred_.clear();
  for (auto& operation : operations) operation();
}

void ChromiumWebEngine::Session::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  client = nullptr;
  dropTimers();
  if (pipe_) {
    if (!dead && pid_ > 0) {
      // One try, never waiting: the reaper ends a browser that did not take it.
      auto bytes = JSONText::dump(json{{"id", nextId_++}, {"method", "Browser.close"}});
      bytes.push_back('\0');
      (void)::send(pipe_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::shutdown(pipe_->fd, SHUT_WR);
    }
    pipe_->stopping = true;
    reap(pid_, pipe_, std::move(reader_));
    pid_ = -1;
    pipe_.reset();
  }
  dead = true;
  // Outside callers hear that no answer will come, on the main queue; the session's own pending
  // work is dropped.
  replies_.clear();
  deferred_.clear();
  auto abandoned = std::move(abandon_);
  abandon_.clear();
  for (auto& entry : abandoned) MainQueue::shared().async(std::move(entry.second));
  nav_.reset();
}

// Off the caller's thread: gives the browser a moment to close its profile cleanly (cookies
// written), then ends its whole process group and reaps it. The reader, told to stop, ends by
// itself within one poll and is not waited for: neither thread is left for anyone to join, and the
// pipe closes when both have let go. The reaper touches nothing but what it is handed (no
// process-wide object), so it may still run while the process exits; the browser then goes with
// its parent (it was started with a parent-death signal).
void ChromiumWebEngine::Session::reap(pid_t pid, std::shared_ptr<Pipe> pipe, std::thread reader) {
  if (reader.joinable()) reader.detach();
  if (pid <= 0) return;  // not our browser: nothing to reap, and the reader holds the pipe
  auto work = [pid, pipe] {
    (void)pipe;  // held until the browser is reaped: its end of the pipe stays open while it closes
    siginfo_t info{};
    const auto deadline = SteadyClock::now() + kCloseGrace;
    while (SteadyClock::now() < deadline) {
      info.si_pid = 0;
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
          info.si_pid != 0)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  };
  try {
    std::thread(work).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the caller waits instead.
    work();
  }
}

// ---- Messages ----

void ChromiumWebEngine::Session::handle(const json& message) {
  if (shutDown_) return;
  const auto& id = member(message, "id");
  if (id.is_number_integer()) {
    const long key = id.get<long>();
    auto deadline = commandDeadlines_.find(key);
    if (deadline != commandDeadlines_.end()) {
      MainQueue::shared().cancel(deadline->second);
      commandDeadlines_.erase(deadline);
    }
    auto it = replies_.find(key);
    if (it == replies_.end()) return;
    auto reply = std::move(it->second);
    replies_.erase(it);
    const auto& error = member(message, "error");
    if (error.is_object())
      reply(json(), text(error, "message").empty() ? std::string("error") : text(error, "message"));
    else
      reply(member(message, "result"), std::nullopt);
    return;
  }
  handleEvent(text(message, "method"), member(message, "params"), text(message, "sessionId"));
}

void ChromiumWebEngine::Session::handleEvent(const std::string& method, const json& params,
                                             const std::string& sessionId) {
  if (method == "Target.targetCreated") {
    // Any page but ours is a window a page opened all the same (a form, a named target): closed at
    // once. Page.windowOpen asked the delegate.
    const auto& info = member(params, "targetInfo");
    const auto id = text(info, "targetId");
    if (text(info, "type") == "page" && !targetId_.empty() && id != targetId_)
      send("Target.closeTarget", {{"targetId", id}}, {}, false, false);
    return;
  }
  if (method == "Target.detachedFromTarget" && text(params, "sessionId") == sessionId_)
    return die("the page was closed");
  if (method == "Target.targetCrashed" && text(params, "targetId") == targetId_)
    return die("the page crashed");
  if (sessionId != sessionId_ || sessionId_.empty()) return;

  if (method == "Fetch.requestPaused") return requestPaused(params);
  if (method == "Page.frameNavigated") return frameNavigated(member(params, "frame"));
  if (method == "Page.navigatedWithinDocument") {
    const auto frameId = text(params, "frameId");
    frameUrls_[frameId] = text(params, "url");
    if (frameId == mainFrameId_) {
      url = URL::make(text(params, "url"));
      committedUrl_ = url;
    }
    return;
  }
  if (method == "Page.frameDetached") {
    frameUrls_.erase(text(params, "frameId"));
    return;
  }
  if (method == "Page.frameRequestedNavigation" && text(params, "frameId") == mainFrameId_) {
    const auto reason = text(params, "reason");
    pendingType_ = reason == "anchorClick" ? WKNavigationType::linkActivated
                   : reason == "formSubmissionGet" || reason == "formSubmissionPost"
                       ? WKNavigationType::formSubmitted
                   : reason == "reload" ? WKNavigationType::reload
                                        : WKNavigationType::other;
    return;
  }
  if (method == "Page.domContentEventFired") {
    if (nav_ && nav_->committed) setProgress(0.8);
    return;
  }
  if (method == "Page.loadEventFired") return loadFinished();
  if (method == "Network.responseReceived") {
    if (!nav_ || nav_->loaderId.empty() || text(params, "requestId") != nav_->loaderId) return;
    nav_->responded = true;
    // The document's final reply (redirects come as requests): one with a refused status ends
    // the navigation here; what the browser then commits or loads of it is not reported.
    const auto& status = member(member(params, "response"), "status");
    const auto refused = status.is_number()
                             ? documentStatusError(static_cast<int>(status.get<double>()))
                             : std::nullopt;
    if (!refused) return;
    refusedLoaders_.insert(nav_->loaderId);
    send("Page.stopLoading", json::object(), {}, true, false);
    return endNavigation(&*refused, true);
  }
  if (method == "Network.loadingFailed") {
    if (!nav_ || nav_->loaderId.empty() || text(params, "requestId") != nav_->loaderId) return;
    if (member(params, "canceled").is_boolean() && params["canceled"].get<bool>() &&
        text(params, "errorText") == "net::ERR_ABORTED")
      // A navigation that replaced it, or a stop, reports for itself; an answer without a
      // document ends it here.
      return endWithoutContent(nav_->loaderId);
    const auto error = loadError(text(params, "errorText"));
    return endNavigation(&error, !nav_->committed);
  }
  if (method == "Runtime.executionContextCreated") {
    const auto& context = member(params, "context");
    const auto& aux = member(context, "auxData");
    if (member(aux, "isDefault").is_boolean() && aux["isDefault"].get<bool>() &&
        member(context, "id").is_number_integer())
      contexts_[context["id"].get<long>()] = {text(aux, "frameId"), text(context, "origin")};
    return;
  }
  if (method == "Runtime.executionContextDestroyed") {
    if (member(params, "executionContextId").is_number_integer())
      contexts_.erase(params["executionContextId"].get<long>());
    return;
  }
  if (method == "Runtime.executionContextsCleared") return contexts_.clear();
  if (method == "Runtime.bindingCalled") return bindingCalled(params);
  if (method == "Page.windowOpen") {
    WKNavigationAction action;
    action.request = URLRequest::withString(text(params, "url"));
    action.sourceFrame = frameInfo(mainFrameId_);
    action.navigationType = WKNavigationType::linkActivated;
    if (client)
      client->engineRequestsNewWindow(action, windowFeatures(member(params, "windowFeatures")));
    return;
  }
  if (method == "Page.javascriptDialogOpening") {
    // No one answers dialogs: alert, confirm and prompt return at once (confirm false, prompt
    // null); leaving the page is allowed.
    send("Page.handleJavaScriptDialog", {{"accept", text(params, "type") == "beforeunload"}}, {},
         true, false);
    return;
  }
  if (method == "Inspector.targetCrashed") return die("the page crashed");
}

// ---- Navigations ----

void ChromiumWebEngine::Session::requestPaused(const json& params) {
  const auto requestId = text(params, "requestId");
  const auto address = text(member(params, "request"), "url");
  const auto frameId = text(params, "frameId");
  const bool isMain = frameId == mainFrameId_;
  const auto loaderId = text(params, "networkId");
  const bool redirect = params.contains("redirectedRequestId");
  WKNavigationAction action;
  action.request = URLRequest::withString(address);
  action.targetFrame = frameInfo(frameId);
  action.targetFrame->isMainFrame = isMain;
  action.sourceFrame = frameInfo(mainFrameId_);
  if (isMain && !redirect) {
    action.navigationType = pendingType_.value_or(WKNavigationType::other);
    pendingType_.reset();
  }
  std::weak_ptr<Session> weak = weak_from_this();
  auto decided = std::make_shared<bool>(false);
  auto decide = [weak, decided, requestId, address, isMain, redirect,
                 loaderId](WKNavigationActionPolicy policy) {
    auto self = weak.lock();
    if (!self || *decided || self->dead) return;
    *decided = true;
    if (policy == WKNavigationActionPolicy::allow) {
      if (isMain && !(redirect && self->nav_ && self->nav_->loaderId == loaderId))
        self->startNavigation(address, loaderId);
      self->send("Fetch.continueRequest", {{"requestId", requestId}}, {}, true, false);
      return;
    }
    self->send("Fetch.failRequest", {{"requestId", requestId}, {"errorReason", "Aborted"}}, {},
               true, false);
    if (isMain && redirect && self->nav_ && self->nav_->loaderId == loaderId) {
      const WKError error{WKError::kWebKitErrorDomain, WKError::kFrameLoadInterruptedByPolicyChange,
                          "Frame load interrupted"};
      self->endNavigation(&error, true);
    }
  };
  if (client)
    client->engineDecidePolicy(action, decide);
  else
    decide(WKNavigationActionPolicy::allow);
}

void ChromiumWebEngine::Session::startNavigation(const std::string& address,
                                                 const std::string& loaderId) {
  if (nav_) {
    const WKError cancelled{WKError::kURLErrorDomain, WKError::kCancelled, "cancelled"};
    endNavigation(&cancelled, !nav_->committed);
  }
  nav_ = Navigation{{nextNavigation_++}, address, loaderId, false};
  if (!loaderId.empty()) startedLoaders_.insert(loaderId);
  std::weak_ptr<Session> weak = weak_from_this();
  const auto id = nav_->navigation.id;
  navigationDeadline_ = MainQueue::shared().asyncAfter(kNavigationTimeout, [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    self->navigationDeadline_ = 0;
    if (!self->nav_ || self->nav_->navigation.id != id || self->dead) return;
    self->send("Page.stopLoading", json::object(), {}, true, false);
    const WKError timedOut{WKError::kURLErrorDomain, WKError::kTimedOut, "The request timed out."};
    self->endNavigation(&timedOut, !self->nav_->committed);
  });
  url = URL::make(address);
  setProgress(0.1);
  if (client) client->engineDidStartProvisional(nav_->navigation);
}

// Ends the navigation in progress: finished (no error) or failed.
void ChromiumWebEngine::Session::endNavigation(const WKError* error, bool provisional) {
  if (!nav_) return;
  const auto navigation = nav_->navigation;
  nav_.reset();
  dropTimer(navigationDeadline_);
  if (error && provisional) url = committedUrl_;
  setProgress(1.0);
  if (!client) return;
  if (error)
    client->engineDidFail(navigation, *error, provisional);
  else
    client->engineDidFinish(navigation);
}

// The document request of the navigation in progress was aborted by the browser. After its
// response that means the answer had no document to show (HTTP 204, a download): nothing will
// commit, so the navigation fails as one the policy interrupted. Before a response, a stop or a
// navigation that replaced it reports for itself.
void ChromiumWebEngine::Session::endWithoutContent(const std::string& loaderId) {
  if (!nav_ || nav_->committed || loaderId.empty() || nav_->loaderId != loaderId ||
      !nav_->responded)
    return;
  const WKError error{WKError::kWebKitErrorDomain, WKError::kFrameLoadInterruptedByPolicyChange,
                      "Frame load interrupted: the answer has no page to show"};
  endNavigation(&error, true);
}

void ChromiumWebEngine::Session::frameNavigated(const json& frame) {
  const auto frameId = text(frame, "id");
  const auto address = text(frame, "url") + text(frame, "urlFragment");
  if (address.rfind("chrome-error:", 0) == 0) return;  // the browser's own error page
  // A document whose reply was refused is no page of the view's, even if the browser shows it.
  if (!frame.contains("parentId") && refusedLoaders_.count(text(frame, "loaderId")) > 0) return;
  frameUrls_[frameId] = address;
  if (frame.contains("parentId")) return;
  if (mainFrameId_.empty()) mainFrameId_ = frameId;
  if (frameId != mainFrameId_ || !ready) return;
  url = URL::make(address);
  committedUrl_ = url;
  title.clear();
  const auto loaderId = text(frame, "loaderId");
  // A document that came without a request (about:blank, data:) had no policy question and no
  // start yet: it starts as it commits, so its load still ends with a finish.
  if (!nav_ || (!nav_->loaderId.empty() && nav_->loaderId != loaderId))
    startNavigation(address, loaderId);
  nav_->committed = true;
  const auto navigation = nav_->navigation;
  if (client) client->engineDidCommit(navigation);
  if (!nav_ || nav_->navigation.id != navigation.id) return;
  setProgress(0.5);
  refreshHistory();
}

void ChromiumWebEngine::Session::loadFinished() {
  if (!nav_ || !nav_->committed) return;
  const auto id = nav_->navigation.id;
  // The page's own title (the browser would show the address for a page without one), then the
  // history, then the finish.
  send("Runtime.evaluate", {{"expression", "document.title"}, {"returnByValue", true}},
       [this, id](const json& result, const std::optional<std::string>&) {
         title = text(member(result, "result"), "value");
         refreshHistory([this, id] {
           if (nav_ && nav_->navigation.id == id) endNavigation(nullptr, false);
         });
       });
}

void ChromiumWebEngine::Session::refreshHistory(std::function<void()> then) {
  send("Page.getNavigationHistory", json::object(),
       [this, then](const json& result, const std::optional<std::string>& error) {
         if (!error) {
           history.clear();
           historyIndex = -1;
           const auto& entries = member(result, "entries");
           const auto& current = member(result, "currentIndex");
           const long currentIndex = current.is_number_integer() ? current.get<long>() : -1;
           for (std::size_t i = 0; entries.is_array() && i < entries.size(); ++i) {
             const auto& entry = entries[i];
             const auto address = text(entry, "url");
             if (address.rfind("chrome-error:", 0) == 0 || address == "about:blank") continue;
             if (static_cast<long>(i) == currentIndex)
               historyIndex = static_cast<int>(history.size());
             const auto& entryId = member(entry, "id");
             history.emplace_back(entryId.is_number_integer() ? entryId.get<long>() : -1, address);
           }
         }
         if (then) then();
       });
}

int ChromiumWebEngine::Session::historyEntry(int step) const {
  if (historyIndex < 0) return -1;
  const int target = historyIndex + step;
  return target >= 0 && target < static_cast<int>(history.size()) ? target : -1;
}

void ChromiumWebEngine::Session::setProgress(double value) {
  if (progress == value) return;
  progress = value;
  if (client) client->engineProgressChanged(value);
}

// ---- Operations ----

void ChromiumWebEngine::Session::load(const std::string& address, WKNavigationType type) {
  whenReady([this, address, type] {
    if (dead) {
      // No browser: the load fails at once, as a navigation of its own.
      nav_ = Navigation{{nextNavigation_++}, address, "", false};
      setProgress(0.1);
      if (client) client->engineDidStartProvisional(nav_->navigation);
      const auto error =
          engineStopped(missing_ ? "no browser is installed" : "the browser is not running");
      return endNavigation(&error, true);
    }
    if (controller_ && controller_->version() != bridgeVersion_) installBridge();
    pendingType_ = type;
    send(
        "Page.navigate", {{"url", address}},
        [this, address](const json& result, const std::optional<std::string>& error) {
          // Failures before any request (a malformed address, an unknown scheme) end here; the
          // others are reported by the network events of the request.
          const auto failure = error ? *error : text(result, "errorText");
          const auto loaderId = text(result, "loaderId");
          if (failure == "net::ERR_ABORTED") return endWithoutContent(loaderId);
          if (failure.empty()) return;
          const auto loadFailure = error ? engineStopped(*error) : loadError(failure);
          if (nav_ && !nav_->committed && (nav_->loaderId.empty() || nav_->loaderId == loaderId))
            return endNavigation(&loadFailure, true);
          if (loaderId.empty() || startedLoaders_.count(loaderId) == 0) {
            // Refused before the policy could be asked (the address never became a request).
            nav_ = Navigation{{nextNavigation_++}, address, "", false};
            setProgress(0.1);
            if (client) client->engineDidStartProvisional(nav_->navigation);
            endNavigation(&loadFailure, true);
          }
        },
        true, false);
  });
}

void ChromiumWebEngine::Session::reload() {
  whenReady([this] {
    if (dead || !committedUrl_) return;
    pendingType_ = WKNavigationType::reload;
    send("Page.reload", json::object(), {}, true, false);
  });
}

void ChromiumWebEngine::Session::go(int step) {
  whenReady([this, step] {
    const int target = historyEntry(step);
    if (dead || target < 0) return;
    pendingType_ = WKNavigationType::backForward;
    send("Page.navigateToHistoryEntry",
         {{"entryId", history[static_cast<std::size_t>(target)].first}}, {}, true, false);
  });
}

void ChromiumWebEngine::Session::stopLoading() {
  whenReady([this] {
    if (dead) return;
    send("Page.stopLoading", json::object());
    if (nav_) {
      const WKError cancelled{WKError::kURLErrorDomain, WKError::kCancelled, "cancelled"};
      endNavigation(&cancelled, !nav_->committed);
    }
  });
}

void ChromiumWebEngine::Session::evaluate(const std::string& script, EvaluationHandler handler) {
  const auto ticket =
      remember([handler] { handler(nullptr, engineStopped("the web view was closed")); });
  whenReady([this, script, handler, ticket] {
    if (dead) {
      const auto error = engineStopped("the browser is not running");
      if (settle(ticket)) MainQueue::shared().async([handler, error] { handler(nullptr, error); });
      return;
    }
    send("Runtime.evaluate",
         {{"expression", script}, {"returnByValue", true}, {"awaitPromise", false}},
         [this, handler, ticket](const json& result, const std::optional<std::string>& error) {
           if (!settle(ticket)) return;
           if (error) return handler(nullptr, engineStopped(*error));
           const auto& exception = member(result, "exceptionDetails");
           if (exception.is_object()) {
             auto description = text(member(exception, "exception"), "description");
             if (description.empty()) description = text(exception, "text");
             return handler(nullptr, WKError{WKError::kWebKitErrorDomain,
                                             WKError::kJavaScriptExceptionOccurred,
                                             "A JavaScript exception occurred: " + description});
           }
           const auto& value = member(result, "result");
           const auto type = text(value, "type");
           if (type == "undefined") return handler(nullptr, std::nullopt);
           if (type == "function" || type == "symbol" || type == "bigint" ||
               !value.contains("value"))
             return handler(
                 nullptr,
                 WKError{WKError::kWebKitErrorDomain, WKError::kJavaScriptResultTypeIsUnsupported,
                         "JavaScript execution returned a result of an unsupported type"});
           handler(value["value"], std::nullopt);
         });
  });
}

void ChromiumWebEngine::Session::bindingCalled(const json& params) {
  if (text(params, "name") != kBinding || !member(params, "executionContextId").is_number_integer())
    return;
  auto context = contexts_.find(params["executionContextId"].get<long>());
  if (context == contexts_.end()) return;
  const auto payload = JSONText::parse(text(params, "payload"));
  if (member(payload, "window").is_string()) {
    WKNavigationAction action;
    action.request = URLRequest::withString(payload["window"].get<std::string>());
    action.sourceFrame = frameInfo(context->second.frameId);
    action.sourceFrame->securityOrigin = WKSecurityOrigin::of(context->second.origin);
    action.navigationType = WKNavigationType::linkActivated;
    json features = json::array();
    const auto featuresText = text(payload, "features");
    for (std::size_t begin = 0; begin <= featuresText.size();) {
      const auto end = std::min(featuresText.find(',', begin), featuresText.size());
      if (end > begin) features.push_back(featuresText.substr(begin, end - begin));
      begin = end + 1;
    }
    if (client) client->engineRequestsNewWindow(action, windowFeatures(features));
    return;
  }
  if (!payload.is_object() || !member(payload, "name").is_string()) return;
  WKScriptMessage message;
  message.name = payload["name"].get<std::string>();
  message.body = member(payload, "body");
  message.frameInfo = frameInfo(context->second.frameId);
  // The origin the browser gives the calling context, not the frame's address.
  message.frameInfo.securityOrigin = WKSecurityOrigin::of(context->second.origin);
  if (client) client->engineReceivedMessage(message);
}

WKFrameInfo ChromiumWebEngine::Session::frameInfo(const std::string& frameId) const {
  WKFrameInfo info;
  info.isMainFrame = frameId == mainFrameId_;
  auto it = frameUrls_.find(frameId);
  const auto address = it != frameUrls_.end() ? it->second : std::string();
  info.request = URLRequest::withString(address);
  info.securityOrigin = WKSecurityOrigin::of(address);
  return info;
}

void ChromiumWebEngine::Session::cookieDomains(
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
  const auto ticket = remember([completion] { completion(std::nullopt); });
  whenReady([this, completion, ticket] {
    send(
        "Storage.getCookies", json::object(),
        [this, completion, ticket](const json& result, const std::optional<std::string>& error) {
          if (!settle(ticket)) return;
          if (error) return completion(std::nullopt);
          std::vector<std::string> domains;
          for (const auto& cookie : member(result, "cookies")) {
            auto domain = text(cookie, "domain");
            if (!domain.empty() && domain[0] == '.') domain.erase(0, 1);
            if (!domain.empty() &&
                std::find(domains.begin(), domains.end(), domain) == domains.end())
              domains.push_back(domain);
          }
          completion(domains);
        },
        false);
  });
}

void ChromiumWebEngine::Session::removeCookies(const std::string& domain,
                                               std::function<void(bool)> completion) {
  const auto ticket = remember([completion] { completion(false); });
  auto finish = [this, ticket, completion](bool removed) {
    if (settle(ticket)) completion(removed);
  };
  whenReady([this, domain, finish] {
    send(
        "Storage.getCookies", json::object(),
        [this, domain, finish](const json& result, const std::optional<std::string>& error) {
          if (error) return finish(false);
          json remaining = json::array();
          bool removed = false;
          for (const auto& cookie : member(result, "cookies")) {
            auto own = text(cookie, "domain");
            if (own == domain || own == "." + domain) {
              removed = true;
              continue;
            }
            remaining.push_back(cookie);
          }
          if (!removed) return finish(true);
          // The store is the SDK's own: it is rewritten with the other sites' cookies.
          send("Storage.clearCookies", json::object(), {}, false);
          if (remaining.empty())
            return (void)send(
                "Storage.getCookies", json::object(),
                [finish](const json&, const std::optional<std::string>& e) { finish(!e); }, false);
          send(
              "Storage.setCookies", {{"cookies", remaining}},
              [finish](const json&, const std::optional<std::string>& e) { finish(!e); }, false);
        },
        false);
  });
}

void ChromiumWebEngine::Session::countPages(std::function<void(std::optional<int>)> completion) {
  const auto ticket = remember([completion] { completion(std::nullopt); });
  whenReady([this, completion, ticket] {
    send(
        "Target.getTargets", json::object(),
        [this, completion, ticket](const json& result, const std::optional<std::string>& error) {
          if (!settle(ticket)) return;
          if (error) return completion(std::nullopt);
          int pages = 0;
          for (const auto& info : member(result, "targetInfos"))
            pages += text(info, "type") == "page" ? 1 : 0;
          completion(pages);
        },
        false);
  });
}

// ---- The engine ----

int ChromiumWebEngine::startProcess(const std::vector<std::string>& args, int pipe) {
  if (args.empty() || pipe < 0) {
    errno = EINVAL;
    return -1;
  }
  std::vector<std::string> texts = args;
  std::vector<char*> argv;
  for (auto& text : texts) argv.push_back(text.data());
  argv.push_back(nullptr);
  ProcessStart start;
  start.path = argv[0];
  start.argv = argv.data();
  start.envp = environ;
  start.pipe = pipe;
  start.quiet = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  start.parent = ::getpid();
  start.withoutCloseRange = gStartWithoutCloseRange.load();
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    start.descriptorEnd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  void* stack = ::mmap(nullptr, kProcessStartStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) {
    const int error = errno;
    if (start.quiet >= 0) ::close(start.quiet);
    errno = error;
    return -1;
  }
  // Every signal blocked from here until the new process has set its handlers back to the
  // defaults: no handler of the game runs in it while it shares this process's memory. It gets
  // the caller's mask back just before it runs the program.
  sigset_t all;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &start.mask);
  // __clone rather than clone: a sanitizer takes a call of clone for a fork and sets its own state
  // up afresh in the new process, which here shares the parent's (and would spoil it).
  const pid_t pid = ::__clone(&startInNewProcess, static_cast<char*>(stack) + kProcessStartStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  const int cloneError = errno;
  gClosesOfTheLastStart = start.closes;  // the new process ran its program or ended meanwhile
  ::pthread_sigmask(SIG_SETMASK, &start.mask, nullptr);
  ::munmap(stack, kProcessStartStack);
  if (start.quiet >= 0) ::close(start.quiet);
  if (pid < 0) {
    errno = cloneError;
    return -1;
  }
  if (start.error != 0) {
    // It ended without running the program: reaped here, nobody else knows of it.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    errno = start.error;
    return -1;
  }
  return pid;
}

void ChromiumWebEngineTesting::startWithoutCloseRange(bool without) {
  gStartWithoutCloseRange = without;
}

long ChromiumWebEngineTesting::closesOfTheLastStart() { return gClosesOfTheLastStart.load(); }

std::string ChromiumWebEngine::browserPath() {
  const char* path = std::getenv("VESK_BROWSER");
  return path && *path ? path : kBrowserPath;
}

bool ChromiumWebEngine::isAvailable() { return ::access(browserPath().c_str(), X_OK) == 0; }

WebEngine::Factory ChromiumWebEngine::factory() { return factory(Limits{}); }

WebEngine::Factory ChromiumWebEngine::factory(Limits limits) {
  return [limits](const WKWebViewConfiguration& configuration) -> std::shared_ptr<WebEngine> {
    return std::make_shared<ChromiumWebEngine>(configuration, limits);
  };
}

ChromiumWebEngine::ChromiumWebEngine(const WKWebViewConfiguration& configuration)
    : ChromiumWebEngine(configuration, Limits{}) {}

ChromiumWebEngine::ChromiumWebEngine(const WKWebViewConfiguration& configuration, Limits limits)
    : session_(std::make_shared<Session>(configuration, limits)) {
  session_->start();
}

ChromiumWebEngine::ChromiumWebEngine(const WKWebViewConfiguration& configuration, Limits limits,
                                     int connection)
    : session_(std::make_shared<Session>(configuration, limits)) {
  session_->start(connection);
}

std::shared_ptr<ChromiumWebEngine> ChromiumWebEngine::overConnection(
    const WKWebViewConfiguration& configuration, int connection) {
  return std::shared_ptr<ChromiumWebEngine>(
      new ChromiumWebEngine(configuration, Limits{}, connection));
}

ChromiumWebEngine::~ChromiumWebEngine() { close(); }

void ChromiumWebEngine::attach(WebEngineClient* client) { session_->client = client; }
// Each operation holds the session: a delegate called from it may let the web view (and this
// engine) go before it returns.
void ChromiumWebEngine::load(const URLRequest& request) {
  auto session = session_;
  session->load(request.url ? request.url->absoluteString() : "about:blank",
                WKNavigationType::other);
}
void ChromiumWebEngine::reload() {
  auto session = session_;
  session->reload();
}
void ChromiumWebEngine::goBack() {
  auto session = session_;
  session->go(-1);
}
void ChromiumWebEngine::goForward() {
  auto session = session_;
  session->go(1);
}
void ChromiumWebEngine::stopLoading() {
  auto session = session_;
  session->stopLoading();
}
void ChromiumWebEngine::evaluateJavaScript(const std::string& script, EvaluationHandler handler) {
  auto session = session_;
  session->evaluate(script, std::move(handler));
}
std::optional<URL> ChromiumWebEngine::url() const { return session_->url; }
std::string ChromiumWebEngine::title() const { return session_->title; }
bool ChromiumWebEngine::isLoading() const { return session_->isLoading(); }
double ChromiumWebEngine::estimatedProgress() const { return session_->progress; }
bool ChromiumWebEngine::canGoBack() const { return session_->canGo(-1); }
bool ChromiumWebEngine::canGoForward() const { return session_->canGo(1); }
void ChromiumWebEngine::close() { session_->shutdown(); }
void ChromiumWebEngine::fetchCookieDomains(
    std::function<void(std::optional<std::vector<std::string>>)> completion) {
  session_->cookieDomains(std::move(completion));
}
void ChromiumWebEngine::removeCookies(const std::string& domain,
                                      std::function<void(bool)> completion) {
  session_->removeCookies(domain, std::move(completion));
}
bool ChromiumWebEngine::isReady() const { return session_->ready && !session_->dead; }
bool ChromiumWebEngine::isDead() const { return session_->dead; }
int ChromiumWebEngine::browserPid() const { return session_->pid(); }
std::string ChromiumWebEngine::userAgent() const {
  return session_->ready ? session_->userAgent : "";
}
void ChromiumWebEngine::countPages(std::function<void(std::optional<int>)> completion) {
  session_->countPages(std::move(completion));
}

}  // namespace VeskPlatform
