// What a reply may hold once parsed (values, nesting), the memory a reply within those bounds costs,
// and the excerpt of a reply that a log line shows.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/HttpTestServer.h"
#include "platform/foundation/MainQueue.h"
#include "platform/network/HTTPSession.h"
#include "platform/network/JSONReply.h"
#include "support/TestApp.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESK_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESK_TEST_SANITIZED 1
#endif
#endif

using namespace VeskPlatform;
using namespace std::chrono_literals;

namespace {

// `count` copies of `item` joined by commas, between `open` and `close`.
std::string repeated(const std::string& open, const std::string& item, std::size_t count,
                     const std::string& close) {
  std::string out = open;
  out.reserve(open.size() + count * (item.size() + 1) + close.size());
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += item;
  }
  return out + close;
}

// An object of `count` members, each a distinct long name holding an empty object.
std::string membersWithLongNames(std::size_t count) {
  std::string out = "{";
  char name[40];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(name, sizeof name, "%s\"member-%024zu\":{}", i ? "," : "", i);
    out += name;
  }
  return out + "}";
}

// The costliest reply known within both bounds: members with names of 16 bytes (too long to be
// kept inside their strings) holding empty objects, up to the value bound, then one text as long
// as the byte bound leaves room for (the reader buffers a text twice besides its value).
std::string membersThenALongText() {
  std::string out = "{";
  out.reserve(kDefaultMaxBodyBytes);
  char member[32];
  for (std::size_t i = 0; i < kMaxReplyValues - 2; ++i) {
    std::snprintf(member, sizeof member, "\"%016zu\":{},", i);
    out += member;
  }
  out += "\"text\":\"";
  out.append(kDefaultMaxBodyBytes - out.size() - 2, 'x');
  return out + "\"}";
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// 1.39 million empty objects: a valid reply inside the byte bound.
std::string manyEmptyObjects() { return repeated("[", "{}", 1390000, "]"); }

HTTPResponse readBody(std::string body) {
  HTTPResponse response;
  response.statusCode = 200;
  response.body = std::move(body);
  readJSONReply(response, std::chrono::steady_clock::time_point::max());
  return response;
}

long statusKiB(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long value = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status)) {
    if (std::strncmp(line, field, length) == 0) {
      value = std::strtol(line + length, nullptr, 10);
      break;
    }
  }
  std::fclose(status);
  return value;
}

// How far the resident memory of a child process of its own rises above where it stood while
// `work` runs, in bytes; none where the system cannot tell.
std::optional<long> peakGrowthInChild(const std::function<void()>& work) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    long growth = -1;
    // "5" starts the peak afresh at the present size.
    const int fd = open("/proc/self/clear_refs", O_WRONLY);
    if (fd >= 0 && write(fd, "5", 1) == 1) {
      const long before = statusKiB("VmRSS:");
      work();
      const long peak = statusKiB("VmHWM:");
      if (before >= 0 && peak >= 0) growth = (peak - before) * 1024;
    }
    if (write(fds[1], &growth, sizeof growth) != sizeof growth) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  const bool read = pid > 0 && ::read(fds[0], &growth, sizeof growth) == sizeof growth;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  if (!read || growth < 0) return std::nullopt;
  return growth;
}

}  // namespace

TEST(JSONReplyBoundsTest, AReplyHoldsAtMostSoManyValuesNestedSoDeep) {
  const struct {
    const char* what;
    std::string body;
    bool read;
  } cases[] = {
      {"values at the bound", repeated("[", "0", kMaxReplyValues - 1, "]"), true},
      {"one value more", repeated("[", "0", kMaxReplyValues, "]"), false},
      {"members count as values", repeated("{\"a\":[", "0", kMaxReplyValues - 2, "]}"), true},
      {"members, one more", repeated("{\"a\":[", "0", kMaxReplyValues - 1, "]}"), false},
      {"nested to the bound", nested(kMaxReplyDepth), true},
      {"nested one deeper", nested(kMaxReplyDepth + 1), false},
      {"1.39 million empty objects", manyEmptyObjects(), false},
      {"not JSON", "{\"a\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.body.size(), kDefaultMaxBodyBytes);
    EXPECT_EQ(!parseJSONReply(c.body).is_discarded(), c.read);
    const auto response = readBody(c.body);
    if (c.read) {
      EXPECT_FALSE(response.error);
      EXPECT_TRUE(response.json);
    } else {
      ASSERT_TRUE(response.error);
      EXPECT_EQ(response.error->kind, HTTPError::Kind::responseNotJSON);
      EXPECT_FALSE(response.json);
      EXPECT_EQ(response.statusCode, 200);  // the reply is kept, as for any body not read
      EXPECT_EQ(response.body.size(), c.body.size());
    }
  }
}

TEST(JSONReplyBoundsTest, AnyReplyWithinTheByteBoundCostsLessThan64MiBToRead) {
#ifdef VESK_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's own memory hides what the reading costs";
#endif
  constexpr long kMiB = 1024 * 1024;
  const struct {
    const char* what;
    std::string body;
    bool read;
  } cases[] = {
      {"1.39 million empty objects", manyEmptyObjects(), false},
      {"empty objects up to the value bound", repeated("[", "{}", kMaxReplyValues - 1, "]"), true},
      {"members with long names up to the value bound", membersWithLongNames(kMaxReplyValues - 1),
       true},
      {"texts on the heap up to the value bound",
       repeated("[", "\"" + std::string(36, 't') + "\"", kMaxReplyValues - 1, "]"), true},
      {"one text as long as the body may be",
       "\"" + std::string(kDefaultMaxBodyBytes - 2, 'x') + "\"", true},
      {"members with names on the heap up to the value bound, then a text of 1.9 MB",
       membersThenALongText(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_LE(c.body.size(), kDefaultMaxBodyBytes);
    HTTPResponse response;
    response.statusCode = 200;
    response.body = c.body;
    const auto growth = peakGrowthInChild([&response] {
      readJSONReply(response, std::chrono::steady_clock::time_point::max());
    });
    if (!growth) GTEST_SKIP() << "the peak resident memory cannot be read here";
    EXPECT_LT(*growth, 64 * kMiB) << *growth / kMiB << " MiB";
    EXPECT_EQ(!readBody(c.body).error, c.read);
  }
}

class JSONReplySessionTest : public VeskTesting::AppTest {
 protected:
  VeskTesting::HttpTestServer server;
};

TEST_F(JSONReplySessionTest, AReplyOverTheValueBoundFailsItsRequestLikeAMalformedOne) {
  const std::string body = manyEmptyObjects();
  server.setHandler([&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  HTTPSession session;
  HTTPRequest request;
  request.url = server.url("/many");
  request.parseJSON = true;
  auto responses = std::make_shared<std::vector<HTTPResponse>>();
  session.request(request, [responses](const HTTPResponse& r) { responses->push_back(r); });
  // The limit only ends a test that fails; a passing one goes on as soon as the reply is in.
  ASSERT_TRUE(MainQueue::shared().runUntil([&] { return !responses->empty(); }, 100s));
  MainQueue::shared().drain();
  ASSERT_EQ(responses->size(), 1u);
  const auto& response = responses->front();
  ASSERT_TRUE(response.error);
  EXPECT_EQ(response.error->kind, HTTPError::Kind::responseNotJSON);
  EXPECT_EQ(response.statusCode, 200);
  EXPECT_FALSE(response.json);
}

TEST(JSONReplyExcerptTest, ALoggedReplyIsWholeWhenShortAndCutWhenLong) {
  const nlohmann::json small = {{"code", "0"}, {"list", {1, "a/b", nullptr, true}}};
  EXPECT_EQ(replyExcerpt(small), small.dump());
  EXPECT_EQ(bodyExcerpt("{\"a\":1}"), "{\"a\":1}");

  const struct {
    const char* what;
    nlohmann::json value;
  } large[] = {
      {"many members", nlohmann::json::parse(membersWithLongNames(20000))},
      {"many elements", nlohmann::json::parse(repeated("[", "[1,2,3]", 20000, "]"))},
      {"a long text", {{"text", std::string(100000, 'x')}}},
      {"a long name", {{std::string(100000, 'n'), 1}}},
  };
  for (const auto& c : large) {
    SCOPED_TRACE(c.what);
    const std::string shown = replyExcerpt(c.value, 1000);
    EXPECT_EQ(shown.size(), 1000u);
    EXPECT_EQ(shown.compare(shown.size() - 3, 3, "…"), 0);
    EXPECT_EQ(shown.compare(0, 900, c.value.dump(), 0, 900), 0);  // the reply's own beginning
  }
  const std::string body(100000, 'b');
  EXPECT_EQ(bodyExcerpt(body, 1000), std::string(1000 - 18, 'b') + "… (100000 bytes)");
  EXPECT_EQ(bodyExcerpt(std::string(1000, 'b'), 1000), std::string(1000, 'b'));
}

namespace {

// Whether `text` stops inside an escape sequence of a JSON string ("\\", "\\u00").
bool endsInsideAnEscape(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 >= text.size()) return true;
    const std::size_t length = text[i + 1] == 'u' ? 6 : 2;
    if (i + length > text.size()) return true;
    i += length - 1;
  }
  return false;
}

}  // namespace

// Replies whose strings grow when written: control characters (6 bytes each as "\u0001"), quotes
// and backslashes (2 bytes each), and characters of 2 to 4 bytes; every bound from the cut mark's
// size up, and the bound of a log line.
TEST(JSONReplyExcerptTest, AnExcerptIsBoundAsWrittenAndCutBetweenCharactersAndEscapes) {
  std::string escaping;
  for (int i = 0; i < 3000; ++i) escaping += std::string("\x01\"\\\n\x1f") + "é中😀/";
  const nlohmann::json large = {{"code", "0"},
                                {escaping.substr(0, 600), {escaping, 123, nullptr, {{"t", escaping}}}},
                                {"msg", escaping}};
  const nlohmann::json small = {{"a\x01", {"\"\\é", 7}}, {"b", "😀\x1f"}};
  const std::string cutMark = "…";

  for (const auto& reply : {large, small}) {
    const std::string whole = JSONText::dump(reply);
    std::vector<std::size_t> bounds{kLoggedReplyBytes, whole.size(), whole.size() - 1};
    for (std::size_t bound = cutMark.size(); bound <= 400; ++bound) bounds.push_back(bound);
    for (const std::size_t bound : bounds) {
      SCOPED_TRACE(std::to_string(bound) + " bytes of " + std::to_string(whole.size()));
      const std::string shown =
          bound == kLoggedReplyBytes ? replyExcerpt(reply) : replyExcerpt(reply, bound);
      if (whole.size() <= bound) {
        EXPECT_EQ(shown, whole);
        continue;
      }
      ASSERT_LE(shown.size(), bound);
      ASSERT_GE(shown.size(), cutMark.size());
      ASSERT_EQ(shown.compare(shown.size() - cutMark.size(), cutMark.size(), cutMark), 0);
      const std::string written = shown.substr(0, shown.size() - cutMark.size());
      EXPECT_EQ(whole.compare(0, written.size(), written), 0) << "the reply's own beginning";
      EXPECT_EQ(JSONText::validUtf8(written), written) << "no character split";
      EXPECT_FALSE(endsInsideAnEscape(written)) << written;
      // Cut no earlier than it must be: no piece is longer than an escape of 6 bytes.
      EXPECT_GT(written.size() + 6, bound - cutMark.size());
    }
  }
}

// Bodies that grow as the system log writes them, which is as they are but for ill-formed UTF-8,
// each maximal ill-formed sequence becoming U+FFFD (3 bytes): stray bytes, sequences cut short,
// 4-byte characters at every offset from the cut; and texts a JSON writer would escape, shown as
// they are. Every bound from the cut mark's size up, and the bound of a log line.
TEST(JSONReplyExcerptTest, ABodyExcerptIsBoundAsTheSystemLogWritesItAndCutBetweenCharacters) {
  std::string mixed;
  std::string emoji;
  for (int i = 0; i < 800; ++i) mixed += std::string("a\xe4\xb8\xff\x80\x80😀\xc3\"\\\n\x01é");
  for (int i = 0; i < 2000; ++i) emoji += "😀";
  const struct {
    const char* what;
    std::string body;
  } bodies[] = {
      {"stray bytes", std::string(5000, '\xff')},
      {"a mixture", mixed},
      {"4-byte characters after one byte", "a" + emoji},
      {"4-byte characters after two bytes", "ab" + emoji},
      {"4-byte characters after three bytes", "abc" + emoji},
      {"short, with escapes", "{\"a\":\"\\\"\n\x01\"}"},
  };
  for (const auto& c : bodies) {
    const std::string whole = JSONText::validUtf8(c.body);
    const std::string mark = "… (" + std::to_string(c.body.size()) + " bytes)";
    std::vector<std::size_t> bounds{kLoggedReplyBytes, whole.size(), whole.size() - 1};
    for (std::size_t bound = mark.size(); bound <= 300; ++bound) bounds.push_back(bound);
    for (const std::size_t bound : bounds) {
      if (bound < mark.size()) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(bound) + " bytes");
      const std::string shown =
          bound == kLoggedReplyBytes ? bodyExcerpt(c.body) : bodyExcerpt(c.body, bound);
      if (whole.size() <= bound) {
        EXPECT_EQ(shown, whole);
        continue;
      }
      ASSERT_LE(shown.size(), bound);
      ASSERT_GE(shown.size(), mark.size());
      ASSERT_EQ(shown.compare(shown.size() - mark.size(), mark.size(), mark), 0) << shown;
      const std::string written = shown.substr(0, shown.size() - mark.size());
      EXPECT_EQ(whole.compare(0, written.size(), written), 0) << "the body's own beginning";
      // Cut no earlier than it must be: no character is longer than 4 bytes as written.
      EXPECT_GT(written.size() + 4, bound - mark.size());
    }
  }
}
