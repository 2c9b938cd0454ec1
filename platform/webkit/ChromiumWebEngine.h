#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeskPlatform/VeskPlatformExport.h"
#include "platform/webkit/WebEngine.h"

namespace VeskPlatform {

// The real engine: one headless browser process per web view, driven over its debugging pipe
// (JSON messages ending in a NUL byte; the browser reads commands on its fd 3 and writes replies
// and events on its fd 4; no network port). Its profile is the website data store's folder, so its
// cookies are the SDK's only. The browser checks certificates itself, as it always does: a refused
// certificate fails the load; no switch turns that off.
//
// Threads: a reader thread reads the pipe and posts every message to the main queue, where all
// state lives; commands are written from the main thread. The browser gets SIGKILL when the thread
// that made the engine ends (the test process or the game). close() (or the destructor) returns at
// once: a reaper thread gives the browser a moment to close, ends it, reaps it and joins the
// reader. A browser that dies, stops answering or does not start in time fails the load in progress
// and every pending evaluation, and a page that dies after its load is reported as gone; the engine
// never hangs a caller. With no browser installed every load fails, and one error line says that
// scripts/install-deps.sh installs it.
class VESKPLATFORM_EXPORT ChromiumWebEngine : public WebEngine {
 public:
  static constexpr const char* kBrowserPath = "/usr/bin/chromium-headless-shell";
  // Start-up (browser started, page attached and set up) must finish within this time; a busy
  // machine takes several seconds to start a browser. Measured on the main queue's clock.
  static constexpr std::chrono::seconds kStartTimeout{30};
  // A command (other than a navigation) must be answered within this time, on the same clock.
  static constexpr std::chrono::seconds kCommandTimeout{10};
  // How long a closed browser may take to exit by itself (real time, on the reaper thread).
  static constexpr std::chrono::seconds kCloseGrace{3};
  // Longest message accepted from the browser; a longer one ends the session.
  static constexpr std::size_t kMaxMessageBytes = 32u << 20;

  // Bounds of one engine.
  struct Limits {
    // Longest message accepted from the browser (kMaxMessageBytes unless a test sets less).
    std::size_t maxMessageBytes = kMaxMessageBytes;
  };

  // The browser program: $VESK_BROWSER when set, else kBrowserPath.
  static std::string browserPath();
  static bool isAvailable();  // the browser program exists and can be run
  // Starts `args` (the program's path first) as the engine starts its browser: standard input and
  // outputs on /dev/null, `pipe` on descriptors 3 and 4 and no other descriptor of this process,
  // a process group of its own, SIGKILL when the calling thread ends. The process is made and
  // runs the program in one step: no fork handler of the game runs and no lock is copied. Its id,
  // or -1 with errno set when the program could not be run. Any thread.
  static int startProcess(const std::vector<std::string>& args, int pipe);
  // A factory for WebEngine::setFactory: engines with the production bounds, or with `limits`.
  static Factory factory();
  static Factory factory(Limits limits);

  explicit ChromiumWebEngine(const WKWebViewConfiguration& configuration);
  ChromiumWebEngine(const WKWebViewConfiguration& configuration, Limits limits);
  // An engine over a browser that already runs at the other end of `connection` (a connected
  // stream socket, which the engine owns from then on): it starts no process and signals none
  // when it closes; all else is as above. For programs that play the browser's part.
  static std::shared_ptr<ChromiumWebEngine> overConnection(
      const WKWebViewConfiguration& configuration, int connection);
  ~ChromiumWebEngine() override;

  std::string engineName() const override { return "chromium"; }
  void attach(WebEngineClient* client) override;
  void load(const URLRequest& request) override;
  void reload() override;
  void goBack() override;
  void goForward() override;
  void stopLoading() override;
  void evaluateJavaScript(const std::string& script, EvaluationHandler handler) override;
  std::optional<URL> url() const override;
  std::string title() const override;
  bool isLoading() const override;
  double estimatedProgress() const override;
  bool canGoBack() const override;
  bool canGoForward() const override;
  void close() override;
  void fetchCookieDomains(
      std::function<void(std::optional<std::vector<std::string>>)> completion) override;
  void removeCookies(const std::string& domain,
                     std::function<void(bool removed)> completion) override;

  // The session is set up (User-Agent, handlers, policy) and loads run.
  bool isReady() const;
  // The browser died, timed out or was closed.
  bool isDead() const;
  // The User-Agent pages see ("" until ready).
  std::string userAgent() const;
  // The number of pages (tabs) the browser has open, through the completion (none: no answer).
  void countPages(std::function<void(std::optional<int>)> completion);
  // The browser's process id (-1 when none runs).
  int browserPid() const;

  class Session;

 private:
  ChromiumWebEngine(const WKWebViewConfiguration& configuration, Limits limits, int connection);

  std::shared_ptr<Session> session_;
};

}  // namespace VeskPlatform
