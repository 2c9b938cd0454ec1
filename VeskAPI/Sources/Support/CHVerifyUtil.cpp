/*
 * Checks the text typed into account forms and returns either success or a failure carrying the
 * toast text, a code and a log text. The checks run from cheap to specific, and the first rule
 * broken decides the message. verifyAccount hands its input to the phone or the e-mail check and
 * is the one place that reads the configuration. Character tests work on single bytes, while names
 * and password lengths are measured on decoded UTF-8. Nothing is kept between calls.
 */
#include "Support/CHVerifyUtil.h"

#include <algorithm>

#include "Support/Utf8.h"
#include "VeskAPI/ConfigModel.h"

namespace VeskAPI {

namespace {

// The empty braces rely on `valid` defaulting to true; code and log text stay absent.
CHVerifyResult success() { return {}; }

CHVerifyResult failure(const char* message, const char* code, const char* log) {
  return {false, message, std::string(code), std::string(log)};
}

// Plain ASCII ranges, independent of the locale, so each byte of a multi-byte UTF-8 character
// fails all three tests.
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAlnum(char c) { return isDigit(c) || isLetter(c); }
// Tests the half-open range [from, to); the caller guarantees that `to` is within the string. An
// empty range passes.
bool allDigits(const std::string& s, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (!isDigit(s[i])) return false;
  return true;
}

// Local part: alphanumeric runs joined by single "_", "|" or "." separators, at least two
// characters, beginning and ending alphanumeric.
bool isEmailLocalPart(const std::string& s) {
  if (s.size() < 2 || !isAlnum(s.front()) || !isAlnum(s.back())) return false;
  bool previousWasSeparator = false;
  for (char c : s) {
    if (isAlnum(c)) {
      previousWasSeparator = false;
    } else if (c == '_' || c == '|' || c == '.') {
      // Two separators in a row leave an empty run: "a.b" passes, "a..b" stops here.
      if (previousWasSeparator) return false;
      previousWasSeparator = true;
    } else {
      return false;
    }
  }
  return true;
}

// A domain label: alphanumeric runs joined by at most one "-".
bool isDomainLabel(const std::string& s, std::size_t from, std::size_t to) {
  // The empty range must be refused first, because s[to - 1] would otherwise read outside the
  // label.
  if (from >= to || !isAlnum(s[from]) || !isAlnum(s[to - 1])) return false;
  int hyphens = 0;
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] == '-') {
      if (++hyphens > 1) return false;
    } else if (!isAlnum(s[i])) {
      return false;
    }
  }
  return true;
}

// Domain: one or more labels each followed by ".", then at least two ASCII letters.
bool isEmailDomain(const std::string& s) {
  auto lastDot = s.rfind('.');
  if (lastDot == std::string::npos || s.size() - lastDot - 1 < 2) return false;
  for (std::size_t i = lastDot + 1; i < s.size(); ++i)
    if (!isLetter(s[i])) return false;
  std::size_t start = 0;
  // Since start is at most lastDot, find always hits a dot. For "mail.a.cn" the labels are "mail"
  // and "a"; "a..cn" yields an empty label and fails.
  while (start <= lastDot) {
    auto dot = s.find('.', start);
    if (!isDomainLabel(s, start, dot)) return false;
    start = dot + 1;
  }
  return true;
}

bool isCJK(char32_t c) { return c >= 0x4E00 && c <= 0x9FA5; }

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A proleptic Gregorian calendar date, year 1 to 9999.
bool isValidDate(int year, int month, int day) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return false;
  // 1900 is not a leap year but 2000 is, so 29 February passes only for the latter.
  int days = kDays[month - 1] + (month == 2 && isLeapYear(year) ? 1 : 0);
  return day <= days;
}

// The range must already be known to hold digits. Callers pass at most four, so the value cannot
// overflow.
int number(const std::string& s, std::size_t from, std::size_t count) {
  int value = 0;
  for (std::size_t i = from; i < from + count; ++i) value = value * 10 + (s[i] - '0');
  return value;
}

}  // namespace

CHVerifyResult CHVerifyUtil::verifyPhone(const std::string& phone) {
  if (phone.empty()) return failure("手机号不能为空", "login_4", "获取验证码没填写手机号");
  if (phone.size() == 11 && phone[0] == '1' && allDigits(phone, 1, 11)) return success();
  return failure("您输入的手机号码有误", "login_5", "获取验证码手机格式错误");
}

CHVerifyResult CHVerifyUtil::verifyEmail(const std::string& email) {
  auto at = email.find('@');
  // Exactly one "@" is required; the parts on either side are then judged separately, and an empty
  // part fails its own check.
  if (at != std::string::npos && email.find('@', at + 1) == std::string::npos &&
      isEmailLocalPart(email.substr(0, at)) && isEmailDomain(email.substr(at + 1)))
    return success();
  return failure("您输入的邮箱地址有误", "login_20", "邮箱格式不正确");
}

CHVerifyResult CHVerifyUtil::verifyAccount(const std::optional<std::string>& account,
                                           bool checkEmailSwitch) {
  if (!account || account->empty()) return failure("账号不能为空", "login_12", "未输入账号");
  if (checkEmailSwitch) {
    auto config = configModel();
    // With the switch off, an e-mail address is judged as a phone number and gets the phone error,
    // login_5.
    if (!config || !config->enable_email_register) return verifyPhone(*account);
  }
  if (account->find('@') != std::string::npos) return verifyEmail(*account);
  return verifyPhone(*account);
}

CHVerifyResult CHVerifyUtil::verifyPassword(const std::string& password) {
  if (password.empty()) return failure("密码不能为空", "login_15", "密码为空");
  auto lengthFailure = [] {
    return failure("请设置 8-32 位数字+英文的密码", "login_17", "密码不符合8-32格式");
  };
  auto scalars = Utf8::decode(password);
  // Length counts characters, not bytes, and malformed UTF-8 is refused with the same message.
  if (!scalars || scalars->size() < 8 || scalars->size() > 32) return lengthFailure();
  // Reached only when the length fits: "abc 1234" gets this message, the shorter "abc 12" the
  // length one.
  if (password.find(' ') != std::string::npos)
    return failure("密码中含有非法字符，请按要求重新输入", "login_17", "密码不符合8-32格式");
  bool allAlnum = std::all_of(password.begin(), password.end(), isAlnum);
  bool onlyDigits = std::all_of(password.begin(), password.end(), isDigit);
  bool onlyLetters = std::all_of(password.begin(), password.end(), isLetter);
  // Needs at least one digit and one letter: "abcd1234" passes, "12345678" does not. Symbols and
  // non-ASCII characters fail allAlnum and also get the length message.
  if (allAlnum && !onlyDigits && !onlyLetters) return success();
  return lengthFailure();
}

CHVerifyResult CHVerifyUtil::verifyRepeatPassword(const std::string& password,
                                                  const std::string& repeatPassword) {
  if (repeatPassword.empty()) return failure("请再次输入密码", "login_15", "密码为空");
  if (repeatPassword == password) return success();
  return failure("您两次设置的密码不一致，请重新设置", "login_16", "两次密码不一致");
}

CHVerifyResult CHVerifyUtil::verifyName(const std::string& name) {
  if (name.empty()) return failure("姓名不能为空", "login_6", "姓名为空");
  auto invalid = [] { return failure("您输入的姓名有误，请重新输入", "login_7", "姓名不是中文"); };
  auto scalars = Utf8::decode(name);
  // The separator counts towards the 2 to 15 characters.
  if (!scalars || scalars->size() < 2 || scalars->size() > 15) return invalid();

  // Two code points are accepted as the dot inside a name: the middle dot and the bullet.
  auto isSeparator = [](char32_t c) { return c == 0x00B7 || c == 0x2022; };
  auto separator = std::find_if(scalars->begin(), scalars->end(), isSeparator);
  if (separator == scalars->end())
    return std::all_of(scalars->begin(), scalars->end(), isCJK) ? success() : invalid();
  // Two runs of Chinese characters joined by exactly one separator.
  bool matches = separator != scalars->begin() && separator + 1 != scalars->end() &&
                 std::all_of(scalars->begin(), separator, isCJK) &&
                 std::all_of(separator + 1, scalars->end(), isCJK);
  return matches ? success() : invalid();
}

CHVerifyResult CHVerifyUtil::verifyIDCard(const std::string& idCard) {
  if (idCard.empty()) return failure("身份证号不能为空", "login_9", "身份证号为空");
  auto invalid = [] {
    return failure("您输入的身份证号有误，请重新输入", "login_10", "身份证号无效");
  };

  // Only ASCII passes the pattern below, so the byte length is the character length here.
  const std::size_t n = idCard.size();
  if (n != 15 && n != 18) return invalid();
  char last = idCard[n - 1];
  // Digits must be confirmed before number() and the checksum read them. A 15-character number may
  // also end in x here, as only its last place is exempt.
  if (!allDigits(idCard, 0, n - 1) || !(isDigit(last) || last == 'x' || last == 'X'))
    return invalid();

  // Birth date: yyMMdd of the 1900s in a 15-character number, yyyyMMdd in an 18-character one.
  bool dateOk =
      n == 15
          ? isValidDate(1900 + number(idCard, 6, 2), number(idCard, 8, 2), number(idCard, 10, 2))
          : isValidDate(number(idCard, 6, 4), number(idCard, 10, 2), number(idCard, 12, 2));
  if (!dateOk) return invalid();
  if (n == 15) return success();

  static const int kWeights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  static const char kCheck[11] = {'1', '0', 'X', '9', '8', '7', '6', '5', '4', '3', '2'};
  int sum = 0;
  // The weights add up to 100, so the sum is at most 900.
  for (int i = 0; i < 17; ++i) sum += (idCard[i] - '0') * kWeights[i];
  int r = sum % 11;
  // Remainder 2 stands apart so that a lower-case x is accepted too. A sum of 167 leaves 2 and
  // needs X; 168 leaves 3 and needs kCheck[3], '9'.
  bool checkOk = r == 2 ? (last == 'X' || last == 'x') : last == kCheck[r];
  return checkOk ? success() : invalid();
}

}  // namespace VeskAPI
