#include "Logs/LogText.h"

#include <chrono>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "Support/DateText.h"
#include "platform/logging/LogRecordTime.h"
#include "platform/logging/OSLog.h"

namespace VeskAPI::LogText {

namespace {

// The lower-case words of a key: split at "_", "-", ".", spaces and letter-case changes
// ("accessToken", "ACCESS_TOKEN" and "access-token" all give access, token; "URLToken" gives url,
// token). Digits stay with the word they follow.
std::vector<std::string> keyWords(std::string_view key) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
  const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = 0; i < key.size(); ++i) {
    const char c = key[i];
    if (c == '_' || c == '-' || c == '.' || c == ' ') {
      flush();
      continue;
    }
    if (isUpper(c) && !word.empty()) {
      // "appKey": a capital after a lower letter or digit starts a word; "URLToken": so does the
      // last capital of a run when a lower letter follows it.
      const bool nextLower = i + 1 < key.size() && isLower(key[i + 1]);
      if (!isUpper(key[i - 1]) || nextLower) flush();
    }
    word.push_back(isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c);
  }
  flush();
  return words;
}

bool oneOf(const std::string& word, std::initializer_list<const char*> list) {
  for (const char* item : list) {
    if (word == item) return true;
  }
  return false;
}

// Words that make a key secret wherever they stand in it.
constexpr std::initializer_list<const char*> kSecretWords = {
    "token",       "tokens",        "secret",   "secrets",   "password",   "passwords",
    "passwd",      "pwd",           "passcode", "signature", "signatures", "key",
    "keys",        "dsn",           "otp",      "cookie",    "cookies",    "credential",
    "credentials", "authorization", "ticket",   "tickets"};
// Words before "code" that make it a code the player received by SMS or e-mail rather than a
// server's result code or a status.
constexpr std::initializer_list<const char*> kVerificationWords = {
    "sms",   "email", "mail",    "verify",   "verification", "validate",     "validation",
    "check", "auth",  "captcha", "security", "confirm",      "confirmation", "pin"};

bool maskedKey(std::string_view key) { return isSecretKey(key); }

}  // namespace

bool isSecretKey(std::string_view key) {
  const auto words = keyWords(key);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    const std::string* next = i + 1 < words.size() ? &words[i + 1] : nullptr;
    if (oneOf(word, kSecretWords)) return true;
    // A request signature ("sign", "verifySign"), but not "signIn", "signUp", "signOut".
    if (word == "sign" && !(next && oneOf(*next, {"in", "up", "out", "on", "off"}))) return true;
    // The code the player types in ("smsCode", "verify_code"); "code" alone is a result code.
    if (word == "code" && i > 0 && oneOf(words[i - 1], kVerificationWords)) return true;
    // The SMS or e-mail code travels as "captcha" and the man-machine check's proof as
    // "captchaResult"; "captchaId" and "captcha-provider" only name the check.
    if (word == "captcha" && (!next || oneOf(*next, {"result", "answer", "value", "code"})))
      return true;
    // A login session ("session", "sessionId"); "sessionCount" is not one.
    if (word == "session" && (!next || *next == "id")) return true;
    // The credentials of an authentication ("auth", "proxyAuth"); "authType" is not one.
    if (word == "auth" && !next) return true;
  }
  return false;
}

void appendMetadataText(std::string& out, const std::string& key,
                        const VeskPlatform::MetadataValue& value) {
  if (isSecretKey(key)) {
    out.append(kRedacted);
    return;
  }
  value.appendDescription(out, &maskedKey, kRedacted);
}

void appendRecordTime(std::string& out) {
  struct MillisecondText {
    std::int64_t millisecond = std::numeric_limits<std::int64_t>::min();
    char text[48];
    std::size_t size = 0;
  };
  thread_local MillisecondText cache;
  const auto time = VeskPlatform::LogRecordTime::now();
  const std::int64_t millisecond =
      std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
  if (millisecond != cache.millisecond) {
    std::string text;
    text.reserve(sizeof cache.text);
    appendISO8601(text, time);
    if (text.size() > sizeof cache.text) {  // not a date text this cache can hold
      out.append(text);
      return;
    }
    std::memcpy(cache.text, text.data(), text.size());
    cache.size = text.size();
    cache.millisecond = millisecond;
  }
  out.append(cache.text, cache.size);
}

std::string_view callerFile(std::string_view file) {
  // memrchr rather than rfind: a call site's file is a long path, looked at on every line.
  const auto* slash =
      static_cast<const char*>(file.empty() ? nullptr : ::memrchr(file.data(), '/', file.size()));
  return slash ? file.substr(static_cast<std::size_t>(slash + 1 - file.data())) : file;
}

void appendCaller(std::string& out, std::string_view file, unsigned line) {
  out.append(callerFile(file));
  char digits[16];
  char* end = digits + sizeof digits;
  char* at = end;
  do {
    *--at = static_cast<char>('0' + line % 10);
    line /= 10;
  } while (line > 0);
  *--at = '#';
  out.append(at, static_cast<std::size_t>(end - at));
}

namespace {

// Plain values, readable for the whole life of the thread, its exit included.
thread_local bool threadEnding = false;
// Destroyed with the thread's other thread-local objects, which marks the thread as ending.
struct ThreadEndWatch {
  ~ThreadEndWatch() { threadEnding = true; }
};
thread_local ThreadEndWatch threadEndWatch;

}  // namespace

bool threadIsEnding() {
  if (threadEnding) return true;
  ThreadEndWatch& watch = threadEndWatch;  // made on the thread's first call, which arms it
  (void)watch;
  return false;
}

void printDiagnostic(const std::string& text) { VeskPlatform::OSLog::print(text); }

}  // namespace VeskAPI::LogText
