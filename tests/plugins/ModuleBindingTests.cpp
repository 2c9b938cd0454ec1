// Module binding against the shared core, as a game sees it: modules registered in this program
// and test plug-ins (VeskTestModule.cpp) that the core loads from the app bundle's Frameworks/
// folder. Every module call, in-process or in a plug-in, lands in one journal, in call order.
#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeskAPI/VeskAPI.h"
#include "facade/LogLines.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

namespace fs = std::filesystem;
using namespace VeskAPI;
using nlohmann::json;

namespace {

// Modules can be called from several threads, so the journal is touched only under this lock.
std::mutex journalMutex;
std::vector<json> journal;

// Returns a copy, so a test can go on comparing its snapshot while later calls add entries. A
// later snapshot holds the earlier entries too, as nothing clears the journal.
std::vector<json> journalEntries() {
  std::lock_guard<std::mutex> lock(journalMutex);
  return journal;
}

void record(json call) {
  std::lock_guard<std::mutex> lock(journalMutex);
  journal.push_back(std::move(call));
}

}  // namespace

// Where the test plug-ins report their calls (looked up by name from inside the plug-ins).
extern "C" __attribute__((visibility("default"))) void veskTestModuleReport(const char* callJSON) {
  // Calls cross the library border as JSON text and are parsed back here, so entries from plug-ins
  // and from in-process modules can be compared in the same way. Text that is not JSON makes the
  // parser throw.
  record(json::parse(callJSON));
}

namespace {

// A module living in the test program; reports like the plug-ins do.
class InProcessModule : public RouterManager {
 public:
  // The name must be the one the module is registered under, because the journal tells modules
  // apart by it.
  explicit InProcessModule(std::string className) : className_(std::move(className)) {}

 protected:
  // The two login handlers only record the call and never use the completion, so a test must not
  // expect an answer from them.
  void handleFacebookLogin(ModuleCompletion complete) override {
    report({{"op", "facebookLogin"}});
  }
  void handleLineLogin(ModuleCompletion complete) override { report({{"op", "lineLogin"}}); }
  void handleInitThirdPart(VeskModuleName kind, const json& settings,
                           const std::string& thinkingDistinctId) override {
    report({{"op", "initThirdPart"},
            {"kind", rawValue(kind)},
            {"settings", settings},
            {"thinkingDistinctId", thinkingDistinctId}});
  }
  void handleShareWith(VeskShareType type, std::shared_ptr<ShareModel> model,
                       ModuleCompletion complete) override {
    // The share is recorded first and then answered before the handler returns, so a test can
    // check both right after the call without waiting.
    report({{"op", "shareWith"}, {"type", static_cast<int>(type)}, {"title", model->shareTitle}});
    complete(VeskCode::ShareFailed, "分享失败", VeskError{7, "share broke"}, nullptr);
  }
  void handleDidFinishLaunching(VeskPlatform::UIApplication&,
                                const std::optional<json>& launchOptions) override {
    // Missing launch options are recorded as JSON null, so the entry always has the key. Unlike
    // the plug-in's report, this one has no "sharedApplication" key, which is why expected entries
    // differ between the two kinds of module.
    report({{"op", "launch"}, {"launchOptions", launchOptions.value_or(nullptr)}});
  }
  void handleOpenURL(VeskPlatform::UIApplication&, const VeskPlatform::URL& url,
                     const json& options) override {
    report({{"op", "openURL"}, {"url", url.absoluteString()}, {"options", options}});
  }

 private:
  void report(json call) {
    // Added here so that no handler can forget it. JSON objects compare by content, so it does not
    // matter that this key comes last.
    call["module"] = className_;
    record(std::move(call));
  }
  std::string className_;
};

// The journal entry of a module of `className` started with these settings and distinct id.
json initCall(const std::string& className, const json& settings, const std::string& distinctId) {
  // The class name appears twice because a module reports its own name and also the raw value of
  // the kind it was started with, and the two are the same text.
  return {{"module", className},
          {"op", "initThirdPart"},
          {"kind", className},
          {"settings", settings},
          {"thinkingDistinctId", distinctId}};
}

// Derives from RouterManager and overrides nothing.
class SilentModule : public RouterManager {};

// Registered under a module's name, but not a module.
class NotAModule : public RegisteredClass {};

// A completion that counts its calls and keeps the last arguments.
struct Answers {
  // The start values let a test tell "never answered" from an answer: calls stays 0 until the
  // completion runs.
  int calls = 0;
  std::int64_t code = -1;
  std::optional<std::string> message;
  std::optional<VeskError> error;
  std::shared_ptr<AuthModel> auth;

  ModuleCompletion completion() {
    // The completion holds a pointer to this object, so the object must stay in place and outlive
    // every copy of the completion that may still be called.
    return [this](std::int64_t c, std::optional<std::string> m, std::optional<VeskError> e,
                  std::shared_ptr<AuthModel> a) {
      ++calls;
      code = c;
      message = std::move(m);
      error = std::move(e);
      auth = std::move(a);
    };
  }
};

// Each kind of module is looked up once per process, and a loaded plug-in stays loaded: every
// test here is about the first lookups of a new process.
class ModuleBindingTest : public VeskTesting::AppTest {
 protected:
  // Without this, a kind looked up by one test would be settled for the next one, whose
  // registration would then come too late. The counts of made objects and of logged failures also
  // rely on a fresh start.
  void SetUp() override { VESK_TEST_IN_A_PROCESS_OF_ITS_OWN(); }

  std::vector<std::string> logsWith(const std::string& text) const {
    return logLines_.containing(text);
  }
  // The messages of the module lookup failures, in order.
  std::vector<std::string> missingModules() {
    std::vector<std::string> out;
    for (const auto& line : logsWith(" 模块加载失败")) {
      // The framework name is the first word of the message: skipping the five characters of "
      // msg=" and reading up to the next space turns " msg=VeskShare 模块加载失败" into "VeskShare".
      // This needs the message field in each line and a name without spaces.
      const auto at = line.find(" msg=") + 5;
      out.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return out;
  }

  // The real plug-ins are built next to the core, where the core finds them first: of
  // `frameworks`, those without such a library.
  static std::vector<std::string> notBuiltNextToTheCore(std::vector<std::string> frameworks) {
    // Asks the dynamic loader which library file holds a function of the core, since the folder of
    // that file is where real plug-ins would lie. If the loader cannot tell, the list comes back
    // unfiltered and the test expects every named module to be missing.
    Dl_info core{};
    if (dladdr(reinterpret_cast<void*>(&RouterManager::moduleClass), &core) == 0) return frameworks;
    const fs::path folder = fs::path(core.dli_fname).parent_path();
    // The names that stay keep their order, which matters because the result is compared with the
    // order of the log lines.
    frameworks.erase(std::remove_if(frameworks.begin(), frameworks.end(),
                                    [&](const std::string& framework) {
                                      return fs::exists(folder / ("lib" + framework + ".so"));
                                    }),
                     frameworks.end());
    return frameworks;
  }

  // Puts the test plug-in built for `framework` into the app bundle, where the core looks for it.
  void installPlugin(const std::string& framework) {
    const std::string file = "lib" + framework + ".so";
    // Does nothing when the folder exists, so a test can install several plug-ins. The copy below
    // throws if its target exists, so each plug-in can be installed once per test.
    fs::create_directories(frameworksFolder());
    fs::copy_file(fs::path(VESK_TEST_PLUGIN_DIR) / file, frameworksFolder() / file);
  }
  fs::path frameworksFolder() const { return fs::path(app.bundlePath()) / "Frameworks"; }

  // Registers an in-process module under `kind`'s class name; counts the objects made.
  void registerInProcess(VeskModuleName kind) {
    // The factory runs at the first lookup of the kind, not at registration, so made() stays 0
    // until the router really uses the module. It captures the fixture, which must therefore
    // outlive any lookup.
    ModuleRegistry::registerClass(rawValue(kind), [this, kind] {
      ++made_;
      return std::make_shared<InProcessModule>(rawValue(kind));
    });
  }
  int made() const { return made_; }

  // The result is dereferenced without a check, so the text must be a valid address.
  static VeskPlatform::URL url(const std::string& text) { return *VeskPlatform::URL::make(text); }

  // Registers `factory` as the share module and shares through the router.
  static void shareThrough(ModuleRegistry::Factory factory, Answers& answers) {
    // The registration has to come before the share, because the first use of a kind settles its
    // lookup for the whole process.
    ModuleRegistry::registerClass(rawValue(VeskModuleName::share), std::move(factory));
    RouterManager::shareWith(VeskShareType::line, std::make_shared<ShareModel>(),
                             answers.completion());
  }

 private:
  VeskTesting::LogLines logLines_;
  // Atomic because the factory can run on one of the threads a test starts.
  std::atomic<int> made_{0};
};

TEST(VeskModuleNameTest, RawValuesAreTheClassNamesAndOnlyTheyMakeKinds) {
  // In each row the framework name is the part of the raw value before the dot. The class part
  // follows no such rule: some end in "Manager" and others, such as "VeskBDASignal.BDASignal", do
  // not, so the names are listed in full.
  const std::vector<std::tuple<VeskModuleName, std::string, std::string>> kinds = {
      {VeskModuleName::facebookLogin, "VeskFacebookLogin.FacebookLoginManager",
       "VeskFacebookLogin"},
      {VeskModuleName::naverLogin, "VeskNaverLogin.NaverLoginManager", "VeskNaverLogin"},
      {VeskModuleName::lineLogin, "VeskLineLogin.LineLoginManager", "VeskLineLogin"},
      {VeskModuleName::share, "VeskShare.ShareManager", "VeskShare"},
      {VeskModuleName::reyun, "VeskReyun.ReyunManager", "VeskReyun"},
      {VeskModuleName::pondo, "VeskPondo.PondoSDKManager", "VeskPondo"},
      {VeskModuleName::douyinUOP, "VeskDouyinUOP.DouyinUOPManager", "VeskDouyinUOP"},
      {VeskModuleName::bdaSignal, "VeskBDASignal.BDASignal", "VeskBDASignal"},
      {VeskModuleName::solarEngine, "VeskSolarEngine.SolarEngine", "VeskSolarEngine"},
      {VeskModuleName::douyinOS, "VeskDouyinOSDK.DouyinOSDKManager", "VeskDouyinOSDK"},
  };
  for (const auto& [kind, raw, framework] : kinds) {
    EXPECT_EQ(rawValue(kind), raw);
    EXPECT_EQ(frameworkName(kind), framework);
    EXPECT_EQ(veskModuleNameFromRaw(raw), kind) << raw;
  }
  // The whole text must match, with its case: the framework or the class alone, lower case, a
  // trailing space or an extra part gives no kind.
  for (const std::string text : {"VeskReyun", "", "ReyunManager", "veskreyun.reyunmanager",
                                 "VeskReyun.ReyunManager ", "VeskReyun.ReyunManager.x"}) {
    EXPECT_FALSE(veskModuleNameFromRaw(text).has_value()) << text;
  }
}

TEST_F(ModuleBindingTest, WithoutPluginsEachMissingModuleIsLoggedOnceInFanOutOrder) {
  auto& application = VeskPlatform::UIApplication::shared();
  // A launch goes to three kinds, Facebook, DouyinUOP and BDASignal, and the failures are logged
  // in that order. A kind whose real plug-in is built next to the core is taken out of the
  // expected list, so the test holds with and without those builds.
  RouterManager::application(application, json{{"k", "v"}});
  EXPECT_EQ(missingModules(),
            notBuiltNextToTheCore({"VeskFacebookLogin", "VeskDouyinUOP", "VeskBDASignal"}));
  for (const auto& line : logsWith(" 模块加载失败")) {
    EXPECT_NE(line.find("level=error"), std::string::npos) << line;
    EXPECT_NE(line.find("label=DaduDID.Default"), std::string::npos) << line;
  }

  // Looked up once per kind: a second launch logs nothing; the open-URL fan-out logs only the
  // kinds it is the first to use.
  RouterManager::application(application, std::nullopt);
  // With no plug-ins built, the two launches and this call make 3 + 3 + 4 = 10 uses of modules but
  // only 5 log lines. Facebook and BDASignal were already looked up by the launch, so only Naver
  // and Line are new here.
  RouterManager::application(application, url("vesk://open"), json::object());
  EXPECT_EQ(missingModules(),
            notBuiltNextToTheCore({"VeskFacebookLogin", "VeskDouyinUOP", "VeskBDASignal",
                                   "VeskNaverLogin", "VeskLineLogin"}));
}

TEST_F(ModuleBindingTest, LoginAndShareRoutedToAMissingModuleAnswerAFailureNamingIt) {
  Answers share;
  // The registry finds a class under the share name, but the object it makes is not a
  // RouterManager, so the router has to treat the module as absent.
  shareThrough([] { return std::make_shared<NotAModule>(); }, share);
  ASSERT_EQ(share.calls, 1);
  EXPECT_EQ(share.code, VeskCode::ShareFailed);
  ASSERT_TRUE(share.error.has_value());
  // A share carries the failure text in the error's description. The logins below carry the same
  // kind of text in the message and leave the error empty, so callers must read different fields.
  EXPECT_EQ(share.error->localizedDescription, "VeskShare 模块加载失败");
  EXPECT_EQ(share.auth, nullptr);

  // All three logins take just a completion, so one loop can run the same checks through function
  // pointers.
  const std::vector<std::pair<void (*)(ModuleCompletion), std::string>> logins = {
      {&RouterManager::naverLogin, "VeskNaverLogin"},
      {&RouterManager::lineLogin, "VeskLineLogin"},
      {&RouterManager::facebookLogin, "VeskFacebookLogin"}};
  for (const auto& [login, framework] : logins) {
    Answers answers;
    login(answers.completion());
    login(answers.completion());  // looked up once; every call still answers
    EXPECT_EQ(answers.calls, 2) << framework;
    EXPECT_EQ(answers.code, VeskCode::LoginFailed) << framework;
    EXPECT_EQ(answers.message, framework + " 模块加载失败");
    EXPECT_FALSE(answers.error.has_value()) << framework;
    EXPECT_EQ(answers.auth, nullptr) << framework;
  }
  // A class registered as "VeskShare.ShareManager" that is not a RouterManager counts as missing.
  EXPECT_EQ(missingModules(), (std::vector<std::string>{"VeskShare", "VeskNaverLogin",
                                                        "VeskLineLogin", "VeskFacebookLogin"}));
  EXPECT_EQ(RouterManager::moduleClass(VeskModuleName::share), nullptr);
}

TEST_F(ModuleBindingTest, AModuleWithoutAnOverrideIsReachedButDoesNothing) {
  Answers answers;
  // The module is found, but the handlers it inherits never call the completion. The caller gets
  // neither an answer nor a failure, which sets this case apart from a missing module.
  shareThrough([] { return std::make_shared<SilentModule>(); }, answers);
  EXPECT_EQ(answers.calls, 0);
  EXPECT_NE(RouterManager::moduleClass(VeskModuleName::share), nullptr);
  EXPECT_TRUE(missingModules().empty());
}

TEST_F(ModuleBindingTest, ShareAnswersReachTheCallerUnchanged) {
  registerInProcess(VeskModuleName::share);
  auto model = std::make_shared<ShareModel>();
  model->shareTitle = "title";
  Answers answers;
  // The in-process module answers with a failure of its own. Each field is checked so that a
  // router that replaced or dropped one of them, as it does for a missing module, would be
  // noticed.
  RouterManager::shareWith(VeskShareType::line, model, answers.completion());
  ASSERT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.code, VeskCode::ShareFailed);
  EXPECT_EQ(answers.message, "分享失败");
  ASSERT_TRUE(answers.error.has_value());
  EXPECT_EQ(answers.error->code, 7);
  EXPECT_EQ(answers.error->localizedDescription, "share broke");
  EXPECT_EQ(answers.auth, nullptr);
  // The journal holds the share type as a number, and VeskShareType::line is 2.
  EXPECT_EQ(journalEntries(), (std::vector<json>{{{"module", "VeskShare.ShareManager"},
                                                  {"op", "shareWith"},
                                                  {"type", 2},
                                                  {"title", "title"}}}));
}

TEST_F(ModuleBindingTest, InitThirdPartRefusesKindsThatAreNotStartedThroughIt) {
  // Each kind has a working module registered before the call, so the refusal comes from the kind
  // itself and not from a failed lookup.
  for (const auto kind :
       {VeskModuleName::facebookLogin, VeskModuleName::share, VeskModuleName::bdaSignal}) {
    registerInProcess(kind);
    RouterManager::initThirdPart(kind, {{"app_key", "refused-s3cret"}}, "distinct");
    // Log lines pile up over the loop, so the newest refusal is the last one. The check that the
    // list is not empty comes first, because back() on an empty list is undefined.
    const auto refused = logsWith("错误的模块初始化");
    ASSERT_FALSE(refused.empty());
    EXPECT_NE(refused.back().find("module-name=" + frameworkName(kind)), std::string::npos)
        << refused.back();
    EXPECT_NE(refused.back().find("level=error"), std::string::npos);
  }
  EXPECT_EQ(logsWith("错误的模块初始化").size(), 3u);
  // Not even looked up: the present modules were never made, let alone called.
  EXPECT_EQ(made(), 0);
  EXPECT_TRUE(journalEntries().empty());
  // The refused settings contain this key, so its absence shows that the refusal is logged without
  // the settings.
  EXPECT_TRUE(logsWith("refused-s3cret").empty());
}

TEST_F(ModuleBindingTest, InitThirdPartHandsOverExactlyTheGivenArguments) {
  registerInProcess(VeskModuleName::pondo);
  RouterManager::initThirdPart(VeskModuleName::pondo, {{"channel_name", "channel-7"}}, "");
  // The whole entry is compared, so an added, changed or lost setting would fail the test.
  EXPECT_EQ(journalEntries(), std::vector<json>{initCall("VeskPondo.PondoSDKManager",
                                                         {{"channel_name", "channel-7"}}, "")});
  EXPECT_EQ(made(), 1);
}

TEST_F(ModuleBindingTest, ConcurrentFirstUsersShareOneLookup) {
  registerInProcess(VeskModuleName::reyun);
  // Holds the threads back until all eight are started, so that their first lookups are likely to
  // overlap. Without it the first thread could be done before the last one exists.
  std::atomic<bool> go{false};
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The joins below make the writes visible to the checks.
  std::vector<std::shared_ptr<RouterManager>> found(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      found[i] = RouterManager::moduleClass(VeskModuleName::reyun);
      // The second kind has no module, which tests the failing path in the same race: eight
      // callers must leave one log line.
      RouterManager::initThirdPart(VeskModuleName::solarEngine, json::object(), "");
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made(), 1);
  // All threads must hold the same object, not merely one of the same class, since a module may
  // keep state between calls.
  for (const auto& module : found) EXPECT_EQ(module, found.front());
  EXPECT_NE(found.front(), nullptr);
  EXPECT_EQ(missingModules(), std::vector<std::string>{"VeskSolarEngine"});
}

TEST_F(ModuleBindingTest, AModuleRegisteredAfterItsFirstUseStaysMissing) {
  Answers answers;
  // This first use finds nothing and settles the kind as missing. The registration that follows is
  // never consulted, so its factory does not run and the second login fails without another log
  // line. Modules must be registered before anything uses their kind.
  RouterManager::lineLogin(answers.completion());
  registerInProcess(VeskModuleName::lineLogin);
  RouterManager::lineLogin(answers.completion());
  EXPECT_EQ(answers.calls, 2);  // both answered as missing
  EXPECT_EQ(answers.code, VeskCode::LoginFailed);
  EXPECT_EQ(made(), 0);
  EXPECT_EQ(missingModules(), std::vector<std::string>{"VeskLineLogin"});
}

TEST_F(ModuleBindingTest, APluginInTheAppBundleIsLoadedAndGetsItsSettingsAndSignIns) {
  installPlugin("VeskNaverLogin");
  // The null entry checks that a key without a value reaches the plug-in as null and is not
  // dropped on the way.
  const json settings = {{"app_id", "naver-id"},
                         {"app_key", "naver-s3cret"},
                         {"app_name", "Game"},
                         {"absent", nullptr}};
  RouterManager::initThirdPart(VeskModuleName::naverLogin, settings, "distinct-1");

  // Loaded from the bundle by its fixed file name, through the loader.
  const auto path = frameworksFolder() / "libVeskNaverLogin.so";
  // RTLD_NOLOAD loads nothing and gives a handle only if the library is already in the process, so
  // a handle here proves that the core loaded this very file.
  EXPECT_NE(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);

  Answers answers;
  RouterManager::naverLogin(answers.completion());
  ASSERT_EQ(answers.calls, 1);
  EXPECT_EQ(answers.code, VeskCode::Success);
  EXPECT_FALSE(answers.message.has_value());
  EXPECT_FALSE(answers.error.has_value());
  // Stops the test before the record is read through a null pointer.
  ASSERT_NE(answers.auth, nullptr);
  EXPECT_EQ(answers.auth->userID, "VeskNaverLogin.NaverLoginManager");
  // The plug-in builds the token from the operation's name and sets the user id to its class name,
  // so the two values show which handler of which module answered.
  EXPECT_EQ(answers.auth->token, "token-of-naverLogin");

  EXPECT_EQ(
      journalEntries(),
      (std::vector<json>{initCall("VeskNaverLogin.NaverLoginManager", settings, "distinct-1"),
                         {{"module", "VeskNaverLogin.NaverLoginManager"}, {"op", "naverLogin"}}}));
  EXPECT_TRUE(missingModules().empty());
  // The module needs the key, but the log must not show it.
  EXPECT_TRUE(logsWith("naver-s3cret").empty());
}

TEST_F(ModuleBindingTest, FanOutsReachTheirModulesInOrderOncePerCall) {
  // Two plug-ins are mixed with three in-process modules, registered in an order that differs from
  // both fan-outs. The order seen below can therefore come only from the router.
  installPlugin("VeskNaverLogin");
  installPlugin("VeskBDASignal");
  registerInProcess(VeskModuleName::lineLogin);
  registerInProcess(VeskModuleName::facebookLogin);
  registerInProcess(VeskModuleName::douyinUOP);
  auto& application = VeskPlatform::UIApplication::shared();

  RouterManager::application(application, json{{"launch", 1}});
  const auto launches = journalEntries();
  // Five modules are present but a launch reaches three, so Naver and Line must not appear. The
  // size is asserted first because the lines below index into the list.
  ASSERT_EQ(launches.size(), 3u);
  EXPECT_EQ(launches[0], (json{{"module", "VeskFacebookLogin.FacebookLoginManager"},
                               {"op", "launch"},
                               {"launchOptions", {{"launch", 1}}}}));
  EXPECT_EQ(launches[1]["module"], "VeskDouyinUOP.DouyinUOPManager");
  // Only plug-ins report "sharedApplication". True means that UIApplication::shared() called
  // inside the plug-in gives the same object the test passed in, so both sides use one copy of the
  // platform layer.
  EXPECT_EQ(launches[2], (json{{"module", "VeskBDASignal.BDASignal"},
                               {"op", "launch"},
                               {"sharedApplication", true},
                               {"launchOptions", {{"launch", 1}}}}));

  RouterManager::application(application, url("vesk://callback?code=1"), {{"source", "app"}});
  const auto all = journalEntries();
  // Three launch entries and four new ones make seven, which is why the loop starts at index 3.
  // DouyinUOP takes part in the launch but not in opening addresses; for Naver and Line it is the
  // other way round.
  ASSERT_EQ(all.size(), 7u);
  std::vector<std::string> order;
  for (std::size_t i = 3; i < all.size(); ++i) {
    order.push_back(all[i]["module"]);
    EXPECT_EQ(all[i]["op"], "openURL");
    EXPECT_EQ(all[i]["url"], "vesk://callback?code=1");
    EXPECT_EQ(all[i]["options"], (json{{"source", "app"}}));
  }
  EXPECT_EQ(order, (std::vector<std::string>{
                       "VeskNaverLogin.NaverLoginManager", "VeskLineLogin.LineLoginManager",
                       "VeskFacebookLogin.FacebookLoginManager", "VeskBDASignal.BDASignal"}));
  EXPECT_TRUE(missingModules().empty());
}

// A module file in the bundle that cannot serve: nothing of it runs, its module counts as missing
// (logged once) and the process goes on.
TEST_F(ModuleBindingTest, AModuleFileThatCannotBeLoadedAndBoundCountsAsMissing) {
  struct Case {
    VeskModuleName kind;
    // Each case makes its bad file in its own way, but the test chooses the path, because the core
    // finds a plug-in by its file name.
    std::function<void(const fs::path& file)> put;
  };
  const std::vector<Case> cases = {
      {VeskModuleName::reyun, [](const fs::path& file) { std::ofstream(file) << "not a library"; }},
      // A library with an undefined function: refused at load, before its module registers.
      {VeskModuleName::solarEngine,
       [](const fs::path& file) {
         // This build has the same file name as the normal plug-in, so it is kept in a folder of
         // its own.
         fs::copy_file(fs::path(VESK_TEST_PLUGIN_DIR) / "unbound" / file.filename(), file);
       }},
  };
  // The folder must exist first: writing through a stream does not create it, and the first case
  // would then leave no file without any error.
  fs::create_directories(frameworksFolder());
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    const std::string framework = frameworkName(c.kind);
    SCOPED_TRACE(framework);
    c.put(frameworksFolder() / ("lib" + framework + ".so"));
    RouterManager::initThirdPart(c.kind, {{"app_key", "k"}}, "");
    // The repeated call must neither try the file again nor log again. The exact comparison below
    // lets the list grow by one name per case, however often the kind is used.
    RouterManager::initThirdPart(c.kind, {{"app_key", "k"}}, "");
    expected.push_back(framework);
    EXPECT_EQ(missingModules(), expected);
    EXPECT_EQ(RouterManager::moduleClass(c.kind), nullptr);
  }
  // The second library would report its start if it were running, so an empty journal shows that
  // none of its handlers got that far.
  EXPECT_TRUE(journalEntries().empty());
}

}  // namespace
