// vesk-demo: a small game that drives the SDK. It starts the publisher's servers in-process (or
// uses --server), lays out an installed app, initialises the SDK, plays a script of facade calls
// and prints every delegate callback, tracked analytics event and partner-kit call as it happens.
//   vesk-demo [--script FILE] [--region global|domestic] [--server URL] [--json] [--sdk-log]
//             [--keep] [--snapshots DIR]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "DavarData/SdkBiClient.h"
#include "DemoOutput.h"
#include "DemoScript.h"
#include "DemoSession.h"
#include "SampleApp.h"
#include "VeskAPI/RouterManager.h"
#include "VeskEmulator/Emulator.h"
#include "platform/foundation/AppContainer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/JSONText.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/logging/OSLog.h"
#include "platform/storekit/Store.h"

// The system's fontconfig loses a few hundred bytes once per process while it reads its
// configuration, the first time a picture's text is laid out. The leak checker of the sanitizer
// builds reads its suppressions from the executable itself.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

// Played first in the Global flavour when no script is given: a guest login, then the account.
constexpr const char* kGlobalLogin = R"(
{"call":"accountLogin","arg":{"accountType":"1"}}
{"call":"wait","arg":5}
)";

// Played first in the China flavour when no script is given: a returning player whose login token
// the SDK kept logs in by token; the auto-login banner greets them and verifies the session.
constexpr const char* kChinaLogin = R"(
{"call":"accountLogin","arg":{}}
{"call":"wait","arg":10}
)";

// Played when no script is given, after the login: a returning player's first minutes. The game
// asks for the player's account, then passes the role it plays, with "uid" the player's account id
// (see accountId).
constexpr const char* kUserInfo = R"({"call":"getUserInfo"})";

std::string firstMinutes(const std::string& uid) {
  const std::string quoted = nlohmann::json(uid).dump();
  return R"(
{"call":"onCreateRole","arg":{"uid":)" +
         quoted +
         R"(,"roleId":"10001","roleName":"Aria","roleLevel":"1","roleVipLevel":"0","serverId":"s1","serverName":"Dawn","zoneId":"z1","zoneName":"East","roleCreateTime":"1767225600"}}
{"call":"onEnterGame","arg":{"uid":)" +
         quoted +
         R"(,"roleId":"10001","roleName":"Aria","roleLevel":"1","roleVipLevel":"0","serverId":"s1","serverName":"Dawn","zoneId":"z1","zoneName":"East"}}
{"call":"statisticsPaidReportWithVolume","arg":{"data":{"volumeData":"6.00","currency":"USD"}}}
)";
}

// The player's account id as a role carries it: "cpUid" of getUserInfo's answer, a text in the
// China flavour and a number in the Global one, which the role takes as its decimal text (a role's
// members are read as texts only). Empty when the answer has none.
std::string accountId(const std::optional<std::string>& userInfo) {
  if (!userInfo) return "";
  const auto info = VeskPlatform::JSONText::parse(*userInfo);
  if (!info.is_object()) return "";
  const auto cpUid = info.find("cpUid");
  if (cpUid == info.end()) return "";
  if (cpUid->is_string()) return cpUid->get<std::string>();
  if (cpUid->is_number_integer()) return cpUid->dump();
  return "";
}

// Played after the default session in the Global flavour: the player buys a pile of gold, then
// shares the game on Facebook and presses "post" in the share dialog.
constexpr const char* kGlobalPurchase = R"(
{"call":"pay","arg":{"goods_id":"gold_60","cp_order_id":"T-1001","orderId":"T-1001","role_id":"10001","server_id":"s1"}}
{"call":"wait","arg":10}
{"call":"socialShare","arg":{"platform":"facebook","shareLinkURL":"https://example.com/game","shareQuote":"Join me in Dawn"}}
{"call":"shareDialog","arg":"post"}
)";

// Played after the default session in the China flavour: the same pile of gold, from the China
// storefront.
constexpr const char* kChinaPurchase = R"(
{"call":"pay","arg":{"productId":"gold_60_cn","productName":"60 Gold","productDesc":"A pile of gold","paidAmount":6,"productQuantity":1,"totalAmount":6,"productUnitPrice":6,"serverId":"s1","roleId":"10001","gameTradeNo":"T-2001","gameCallbackUrl":"","zoneId":"z1","roleName":"Aria","roleLevel":"1","roleVipLevel":"0"}}
{"call":"wait","arg":10}
)";

constexpr std::chrono::milliseconds kInitBound{15000};

// The accounts a script's player logs in with on the account login screen (the second one for a
// player who switches between two accounts on one device), both with the same password.
constexpr const char* kScriptAccount = "13900139000";
constexpr const char* kSecondScriptAccount = "13900139001";
constexpr const char* kScriptPassword = "vesk2026";

// The China flavour's players at the in-process servers: the two accounts a script can log in with
// by account and password, and, when `returning`, a returning player whose login token the SDK kept
// in the app's keychain store at an earlier login. The servers show the auto-login banner for one
// second rather than three, so that the demo does not idle, and their remote configuration turns
// on the attribution partners (made-up keys), so the session shows what each is sent.
void setUpChinaPlayers(VeskEmulator::Emulator& emulator, bool returning) {
  VeskEmulator::AppSettings app;
  app.channelConfig = {{"switch_account_display_time", "1"},
                       {"device_orientation", "1"},
                       // A new player starts on the carrier's one-click login, the default road.
                       {"enable_one_click_login", "true"},
                       {"reyun_app_key", "demo-reyun-key"},
                       {"reyun_channel_id", "demo"},
                       {"reyun_pay_success_report", "true"},
                       {"solar_engine_enabled", "true"},
                       {"solar_engine_app_key", "demo-solar-key"},
                       {"solar_engine_pay_success_report", "true"}};
  app.appConfig = {{"douyin_uop_enabled", "true"},
                   {"douyin_uop_app_id", "demo-uop-app"},
                   {"douyin_uop_app_name", "Vesk Demo"},
                   {"bda_enabled", "true"}};
  emulator.addApp(app);

  for (const char* account : {kScriptAccount, kSecondScriptAccount})
    emulator.addAccount(VeskEmulator::verifiedPhoneAccount(account, kScriptPassword));
  if (!returning) return;

  const VeskEmulator::PassportAccount player = VeskEmulator::verifiedPhoneAccount("13800138000");
  emulator.addAccount(player);
  if (auto token = emulator.tokenFor(player.passportId)) {
    VeskPlatform::Keychain(VeskPlatform::Bundle::main()->bundleIdentifier().value_or(""))
        .set("token", *token);
  }
  VeskPlatform::UserDefaults::standard().set("passport", player.passportId);
}

// The reporting client writes what it collected into its cache file every 2 s, hands the file
// over at the latest 10 s after its previous hand-over and uploads it at once: the end of a
// session gives it one cycle to write, then waits (at most the bound) until no cache file is
// left, whichever servers take the uploads. True when none is left.
constexpr std::chrono::milliseconds kReportingCycle{2500};
constexpr std::chrono::seconds kReportingBound{15};
constexpr const char* kReportingChannel = "vesk_demo";

bool hasReportingCacheFiles() {
  const std::string folder = VeskPlatform::AppContainer::documentsDirectory() + "/zurur_ir";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.path().filename().string().rfind("cache_", 0) == 0) return true;
  }
  return false;
}

bool waitForReportUploads() {
  const auto started = std::chrono::steady_clock::now();
  for (auto now = started; now - started < kReportingBound;
       now = std::chrono::steady_clock::now()) {
    if (now - started >= kReportingCycle && !hasReportingCacheFiles()) break;
    VeskPlatform::MainQueue::shared().runUntilIdle();  // a frame of the game's loop
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return !hasReportingCacheFiles();
}

// What reached the in-process upload server's store, by message type.
void printReportingStore(const VeskEmulator::Emulator& emulator, bool delivered,
                         VeskDemo::DemoOutput& output) {
  std::map<std::string, int> counts;
  const auto messages = emulator.reportedMessages();
  for (const auto& message : messages) ++counts[message.value("msgType", std::string("?"))];
  std::string summary;
  for (const auto& [type, count] : counts) {
    summary += (summary.empty() ? "" : ", ") + type + " " + std::to_string(count);
  }
  output.info("reporting store: " + std::to_string(messages.size()) + " message(s)" +
              (summary.empty() ? "" : ": " + summary) +
              (delivered ? "" : ", some still waiting in cache files"));
}

void play(VeskDemo::DemoSession& session, std::istream& script) {
  VeskDemo::ScriptReader reader(script);
  while (auto line = reader.next()) session.play(*line);
}

void play(VeskDemo::DemoSession& session, const std::string& script) {
  std::istringstream lines(script);
  play(session, lines);
}

struct Arguments {
  bool help = false;
  std::optional<std::string> script;
  std::optional<std::string> server;
  bool domestic = false;
  bool json = false;
  bool sdkLog = false;                   // keep the SDK's own system-log lines on standard error
  bool keep = false;                     // leave the app's temporary folder in place after the run
  std::optional<std::string> snapshots;  // the folder for pictures of the pages shown
};

constexpr const char* kUsage =
    "usage: vesk-demo [--script FILE] [--region global|domestic] [--server URL] [--json] "
    "[--sdk-log] [--keep] [--snapshots DIR]\n"
    "  --script FILE  play the JSON lines of FILE instead of the default session\n"
    "  --region R     global (the default) or domestic (the China flavour)\n"
    "  --server URL   use the publisher's servers at URL instead of the in-process emulator\n"
    "  --json         print JSON lines instead of readable lines\n"
    "  --sdk-log      also show the SDK's own system-log lines (on standard error)\n"
    "  --keep         keep the app's temporary folder (settings, keychain store, log file)\n"
    "  --snapshots DIR  write a PNG picture of each page the SDK shows into DIR (made if "
    "missing)\n";

int usage(const std::string& problem) {
  std::fprintf(stderr, "vesk-demo: %s\n%s", problem.c_str(), kUsage);
  return 2;
}

// Reads the flags; an error text when they are not usable.
std::optional<std::string> parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    const bool hasValue = i + 1 < argc;
    if (flag == "--help" || flag == "-h") {
      args.help = true;
    } else if (flag == "--json") {
      args.json = true;
    } else if (flag == "--sdk-log") {
      args.sdkLog = true;
    } else if (flag == "--keep") {
      args.keep = true;
    } else if (flag == "--script" && hasValue) {
      args.script = argv[++i];
    } else if (flag == "--snapshots" && hasValue) {
      args.snapshots = argv[++i];
    } else if (flag == "--server" && hasValue) {
      args.server = argv[++i];
    } else if (flag == "--region" && hasValue) {
      const std::string region = argv[++i];
      if (region != "global" && region != "domestic") return "unknown region " + region;
      args.domestic = region == "domestic";
    } else {
      return "unknown or incomplete flag " + flag;
    }
  }
  if (args.server) {
    auto url = VeskPlatform::URL::make(*args.server);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
      return "--server needs an http or https address";
    }
    if (args.server->back() != '/') *args.server += "/";
  }
  return std::nullopt;
}

// The demo's own lines keep the standard output the demo was started with, on a descriptor of
// their own; descriptor 1 then points at standard error, so whatever else the process prints to
// standard output (the SDK's console lines) goes there and --json output stays JSON lines only.
// Nothing when the descriptors cannot be arranged.
std::FILE* separateDemoOutput() {
  std::fflush(stdout);
  const int demo = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (demo < 0) return nullptr;
  std::FILE* out = ::fdopen(demo, "w");
  if (!out) {
    ::close(demo);
    return nullptr;
  }
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fclose(out);
    return nullptr;
  }
  return out;
}

int run(int argc, char** argv) {
  Arguments args;
  if (auto problem = parse(argc, argv, args)) return usage(*problem);
  if (args.help) {
    std::printf("%s", kUsage);
    return 0;
  }

  std::ifstream scriptFile;
  if (args.script) {
    std::error_code ec;
    if (std::filesystem::is_directory(*args.script, ec))
      return usage(*args.script + " is a folder");
    scriptFile.open(*args.script);
    if (!scriptFile) return usage("cannot read " + *args.script);
  }
  if (args.snapshots) {
    std::error_code ec;
    std::filesystem::create_directories(*args.snapshots, ec);
    if (!std::filesystem::is_directory(*args.snapshots, ec))
      return usage("cannot make the folder " + *args.snapshots);
  }

  std::FILE* demoOut = separateDemoOutput();
  if (!demoOut) {
    std::fprintf(stderr, "vesk-demo: cannot set up standard output\n");
    return 1;
  }
  auto output = std::make_shared<VeskDemo::DemoOutput>(
      args.json ? VeskDemo::DemoOutput::Format::json : VeskDemo::DemoOutput::Format::text, demoOut);
  // The publisher's servers: the in-process emulator unless --server names others.
  std::unique_ptr<VeskEmulator::Emulator> emulator;
  VeskDemo::SampleApp::Settings settings;
  settings.domestic = args.domestic;
  if (args.server) {
    settings.serverUrl = *args.server;
  }
  VeskDemo::SampleApp app(settings);  // before the first SDK call
  if (args.keep) app.keep();
  if (!args.server) {
    // The emulator verifies purchases against the records the simulated store signs.
    VeskEmulator::Options options;
    options.storeRecordsDir = app.storeRecordsPath();
    emulator = std::make_unique<VeskEmulator::Emulator>(options);
    emulator->start();
    app.setServerUrl(emulator->baseUrl());
    settings.serverUrl = emulator->baseUrl();
  }
  app.startStore(settings);
  if (emulator && args.domestic) setUpChinaPlayers(*emulator, /*returning=*/!args.script);
  // The SDK's system log would interleave with the demo's lines; it is shown only on request.
  if (!args.sdkLog)
    VeskPlatform::OSLog::setOutputDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  output->info(std::string(args.domestic ? "China flavour (DaduDIDRegion \"domestic\")"
                                         : "Global flavour (DaduDIDRegion \"oversea\")") +
               ", servers at " + settings.serverUrl + (emulator ? " (in-process emulator)" : ""));
  output->info("app bundle " + app.bundlePath() + ", app root " + app.rootPath());
  // Servers elsewhere verify a purchase against the store's signed record of it: they need this
  // folder (vesk-emulator --store-records DIR) and the store's key.
  if (args.server) output->info("store records " + app.storeRecordsPath());

  VeskDemo::DemoSession session(output);
  if (emulator) {
    session.readSmsCodesFrom(
        [&emulator](const std::string& phone) { return emulator->lastSmsCode(phone); });
  }
  if (args.snapshots) session.writePicturesTo(*args.snapshots);
  if (emulator) session.captchaSwitch = [&emulator](bool on) { emulator->setCaptchaRequired(on); };
  const bool initialised = session.initialise(kInitBound);
  // The host starts the data-reporting module itself, as the core never does.
  const nlohmann::json reporting = {{"channel_name", kReportingChannel}};
  output->call("initThirdPart", "pondo " + reporting.dump());
  session.timed("call", "initThirdPart", [&] {
    VeskAPI::RouterManager::initThirdPart(VeskAPI::VeskModuleName::pondo, reporting, "");
  });
  if (args.script) {
    play(session, scriptFile);
  } else {
    play(session, args.domestic ? kChinaLogin : kGlobalLogin);
    play(session, kUserInfo);
    play(session, firstMinutes(accountId(session.lastUserInfo())));
    play(session, args.domestic ? kChinaPurchase : kGlobalPurchase);
  }
  session.settle();
  if (emulator) {
    for (const auto& credit : emulator->ledger()) {
      output->info("server ledger: " + credit.value("flavour", std::string()) + " order " +
                   credit.value("tradeNo", std::string()) + " credited for transaction " +
                   credit.value("transactionId", std::string()) + ", " +
                   credit.value("productId", std::string()) + " at " +
                   credit.value("price", std::string()) + " " +
                   credit.value("currency", std::string()));
    }
  }
  const bool reportsDelivered = waitForReportUploads();
  if (emulator) {
    printReportingStore(*emulator, reportsDelivered, *output);
  } else {
    output->info(reportsDelivered ? "reporting: every report uploaded"
                                  : "reporting: some reports still waiting in cache files");
  }
  DavarData::SdkBiClient::shutdown();
  VeskPlatform::StoreKit::Store::shared().shutdown();

  output->info(std::string("finished") + (initialised ? "" : ", initialisation did not succeed") +
               (session.badLines()
                    ? ", " + std::to_string(session.badLines()) + " bad script line(s) skipped"
                    : "") +
               (session.unansweredWaits()
                    ? ", " + std::to_string(session.unansweredWaits()) + " wait(s) unanswered"
                    : ""));
  if (args.keep) output->info("kept the app's folder " + app.folder());
  return initialised && session.badLines() == 0 && session.unansweredWaits() == 0 ? 0 : 1;
}

}  // namespace

// The benchmark of the default sessions builds this file into its own program under another name.
#ifndef VESK_DEMO_MAIN
#define VESK_DEMO_MAIN main
#endif

int VESK_DEMO_MAIN(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vesk-demo: %s\n", error.what());
    return 1;
  }
}
