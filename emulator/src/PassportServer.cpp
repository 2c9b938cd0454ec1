// The Passport server: GET passport/v3/<word>. Every request carries appId, version and deviceId,
// its personal fields RSA-encrypted, and a Base64-of-MD5 signature over the raw canonical query,
// the word and the app's Passport key.
#include <cstdlib>
#include <functional>
#include <optional>

#include "EmulatorImpl.h"

namespace VeskEmulator {

namespace {

// The fields that travel RSA-encrypted. handlePassport decrypts whichever of them a request
// carries, so a name added here must arrive encrypted for every word. "password", "newPassword"
// and "token" are not among them and are used as sent.
const char* const kPersonalKeys[] = {"passportId", "phone",    "email",    "cardId",   "name",
                                     "deviceId",   "idCardNo", "realName", "bindPhone"};

// Absent and non-text members both give an empty string, so a phone sent as the number 139 counts
// as missing in the checks below.
std::string text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// `rejected` is set for malformed or wrongly signed requests; ordinary refusals such as a wrong
// code leave `rejection` unset.
Reply passportFailure(int code, const std::string& message, bool rejected = false) {
  Reply reply;
  // Like the real server, every reply carries the two phone-binding flags, so a refused login
  // still decodes as a login reply.
  reply.body = nlohmann::json{
      {"code", code}, {"msg", message}, {"hasBindedPhone", false}, {"forceBindPhone", false}};
  if (rejected) reply.rejection = message;
  return reply;
}

// `extra` is merged last, so it can replace the defaults: registrationRoad passes its own "msg"
// this way.
Reply ok(nlohmann::json extra = nlohmann::json::object()) {
  nlohmann::json body = {{"code", 1}, {"msg", ""}};
  body.update(extra);
  Reply reply;
  reply.body = body;
  return reply;
}

// Keeps the first three and last four characters: 13912345678 has 11, so 11 - 7 = 4 stars give
// 139****5678. Shorter than seven, the two kept parts would overlap and size() - 7 would wrap
// around, hence the early return.
std::string fuzzy(const std::string& phone) {
  if (phone.size() < 7) return phone;
  return phone.substr(0, 3) + std::string(phone.size() - 7, '*') + phone.substr(phone.size() - 4);
}

// The flags are derived from the stored account: a bound phone means a non-empty `phone`, and a
// stored idCardNo gives certification "1" and turns needVerifyIdCard off. The caller issues the
// token first.
nlohmann::json loginBody(const PassportAccount& account, const std::string& token) {
  nlohmann::json body = {{"code", 1},
                         {"msg", ""},
                         {"hasBindedPhone", !account.phone.empty()},
                         {"forceBindPhone", account.forceBindPhone},
                         {"passportId", account.passportId},
                         {"token", token},
                         {"uid", account.uid},
                         {"accountType", account.accountType},
                         {"certification", account.idCardNo.empty() ? "0" : "1"},
                         {"needVerifyIdCard", account.requireIdCard && account.idCardNo.empty()}};
  // The key is left out entirely for an account without a phone.
  if (!account.phone.empty()) body["fuzzyMobile"] = fuzzy(account.phone);
  return body;
}

// The number is both the account's name and its bound phone, so a first login by SMS or one-click
// already reports hasBindedPhone. No password digest is set.
PassportAccount phoneAccount(const std::string& number) {
  PassportAccount account;
  account.passportId = number;
  account.phone = number;
  return account;
}

// `required` names the text members that must be non-empty after decryption; `captchaGuarded`
// makes handlePassport run its captcha step before the word is handled.
struct Word {
  std::vector<const char*> required;
  bool captchaGuarded = false;
};

// A word not in this table gets a 404. A word added here also needs its own branch in
// handlePassport, or it falls through to the safe-phone handling at the end.
const std::map<std::string, Word>& words() {
  static const std::map<std::string, Word> table = {
      {"config", {{}}},
      {"createCaptcha", {{}}},
      {"loginByToken", {{"token"}}},
      {"loginBySms", {{"passportId", "captcha"}}},
      {"login", {{"passportId", "password"}, true}},
      {"loginByThirdParty", {{"thirdPartyUid", "accessToken", "thirdPartyType"}}},
      {"oneClickLogin", {{"oneClickToken", "timestamp"}}},
      {"forgotPassword", {{"passportId"}, true}},
      {"changePassword", {{"captcha", "newPassword", "passportId"}}},
      {"register", {{}}},
      {"loginCaptcha", {{"passportId"}, true}},
      {"sendSmsCaptcha", {{}, true}},
      {"sendEmailCaptcha", {{}, true}},
      {"passport", {{"passportId"}}},
      {"bindPhoneCaptcha", {{"passportId", "phone"}}},
      {"verifyCaptcha", {{"captcha"}}},
      {"bindPhone", {{"captcha", "passportId", "phone", "token"}}},
      {"safeBindPhone", {{"captcha", "passportId", "phone", "token"}}},
      {"verifyCardId", {{"cardId", "passportId", "name"}}},
      {"getDeletionAccountUrl", {{"token"}}},
      {"sendSafeCaptcha", {{"passportId", "token"}}},
      {"verifySafeCaptcha", {{"passportId", "token", "safeCaptcha"}}},
      {"sendSafeBindPhoneCaptcha", {{"passportId", "phone", "token"}}},
  };
  return table;
}

// The registration roads: what a new account meets before it exists. Nothing when `word` is not
// one of them, so the general handling answers. Called with the mutex held, after the request
// was checked and decrypted.
//  - "passport": the existence check answers 701 for a free name, 1 for a taken one;
//  - "bindPhoneCaptcha" for a name whose registration code verifyCaptcha accepted (an e-mail
//    registration binding a phone): the code goes to the phone although no account exists yet;
//  - "oneClickLogin" with a carrier token "unregistered-<number>": the number's account logs in;
//    a number without account gets 214, carrying the number as passportId; the carrier vouches
//    for the number, so its registration needs no code (as after verifyCaptcha).
std::optional<Reply> registrationRoad(Emulator::Impl& server, const std::string& word,
                                      const nlohmann::json& params) {
  const std::string passportId = text(params, "passportId");
  if (word == "passport") {
    if (server.findAccount(passportId)) return ok({{"msg", "account already registered"}});
    return passportFailure(701, "account not found");
  }
  // The verified mark is only read here; "register" is what consumes it. Without the mark this
  // falls through to the general branch, which answers "account not found".
  if (word == "bindPhoneCaptcha" && !server.findAccount(passportId) &&
      server.state.verified.count(passportId)) {
    server.sendCode({text(params, "phone")});
    server.save();
    return ok();
  }
  const std::string unregistered = "unregistered-";
  const std::string token = text(params, "oneClickToken");
  if (word == "oneClickLogin" && token.compare(0, unregistered.size(), unregistered) == 0) {
    const std::string number = token.substr(unregistered.size());
    // With nothing after the prefix there is no number to register, so the general one-click
    // branch takes the token and derives a number from it.
    if (number.empty()) return std::nullopt;
    if (const PassportAccount* account = server.findAccount(number)) {
      Reply reply;
      reply.body = loginBody(*account, server.issueToken(number));
      server.save();
      return reply;
    }
    // This mark is what lets a later "register" for the number pass with an empty code.
    server.state.verified.insert(number);
    server.save();
    Reply reply = passportFailure(214, "number not registered");
    (*reply.body)["passportId"] = number;
    return reply;
  }
  return std::nullopt;
}

}  // namespace

// Works in a fixed order: word, common fields, app, signature, decryption, required fields,
// captcha, then the branch of the word. `params` is changed in place, so the caller sees the
// personal fields decrypted and "sign" removed.
Reply Emulator::Impl::handlePassport(const std::string& word, nlohmann::json& params) {
  auto spec = words().find(word);
  if (spec == words().end()) {
    Reply reply = passportFailure(-1, "unknown call", true);
    reply.status = 404;
    return reply;
  }
  // deviceId is still encrypted at this point; only its presence is tested.
  for (const char* key : {"appId", "version", "deviceId"}) {
    if (text(params, key).empty())
      return passportFailure(-2, std::string("missing parameter ") + key, true);
  }
  const AppSettings* app = nullptr;
  // `apps` is keyed by another id than the one Passport requests carry, so the settings are
  // searched by passportAppId.
  for (const auto& [id, settings] : apps) {
    if (settings.passportAppId == text(params, "appId")) app = &settings;
  }
  if (!app) return passportFailure(-2, "unknown appId", true);

  // The signature covers the values as they travel: personal fields still encrypted.
  const std::string expected =
      Crypto::base64Md5(Crypto::serialStr(params) + ":" + word + ":" + app->passportAppKey);
  if (!Crypto::constantTimeEquals(expected, text(params, "sign")))
    return passportFailure(-1, "sign error", true);

  for (const char* key : kPersonalKeys) {
    auto it = params.find(key);
    if (it == params.end()) continue;
    // No private key, a value that is not text and a failed decryption all end in the same -3
    // refusal. It applies to any personal field present, even one the word does not use.
    auto plain =
        privateKey && it->is_string() ? privateKey->decrypt(it->get<std::string>()) : std::nullopt;
    if (!plain) return passportFailure(-3, std::string("cannot decrypt ") + key, true);
    *it = *plain;
  }
  params.erase("sign");
  // Runs after decryption, so a personal field whose plain text is empty counts as missing too.
  for (const char* key : spec->second.required) {
    if (text(params, key).empty())
      return passportFailure(-2, std::string("missing parameter ") + key, true);
  }

  if (spec->second.captchaGuarded) {
    const std::string captchaId = text(params, "captchaId");
    // erase() returns the number of ids removed, so an unknown or already used id is refused. The
    // id is spent here even if the login itself then fails. A request without an id gets past this
    // line and is judged by the next check.
    if (!captchaId.empty() && !state.captchaIds.erase(captchaId))
      return passportFailure(0, "invalid captcha");
    if (captchaRequired && (captchaId.empty() || text(params, "captchaResult").empty()))
      return passportFailure(0, "captcha required");
    // A captcha solved on the captcha page counts only with the result that page was given.
    const auto answer = captchaAnswers.find(captchaId);
    // An id with no recorded answer passes without a comparison.
    if (answer != captchaAnswers.end()) {
      // Copied before the erase, which invalidates `answer`. The recorded answer is removed before
      // comparing, so a wrong result uses it up as well.
      const std::string expected = answer->second;
      captchaAnswers.erase(answer);
      const std::string given = text(params, "captchaResult");
      // `given` can be empty here only while captchaRequired is off, since the check above refuses
      // an empty result otherwise.
      if (!given.empty() && !Crypto::constantTimeEquals(given, expected))
        return passportFailure(0, "invalid captcha");
    }
  }

  // Each is empty when not sent; the branches below rely on that to tell a phone request from an
  // e-mail one.
  const std::string passportId = text(params, "passportId");
  const std::string phone = text(params, "phone");
  const std::string email = text(params, "email");
  // Goes from token to passportId to account, and gives null when either step finds nothing.
  auto accountOfToken = [this, &params]() -> PassportAccount* {
    auto it = state.tokens.find(text(params, "token"));
    return it == state.tokens.end() ? nullptr : findAccount(it->second);
  };
  // Saves after issuing the token, so the token is stored together with what the branch changed
  // before; changePassword relies on this for the new digest.
  auto login = [this](const PassportAccount& account) {
    Reply reply;
    reply.body = loginBody(account, issueToken(account.passportId));
    save();
    return reply;
  };
  // The targets may repeat or be empty: sendSmsCaptcha with only a passportId passes it twice,
  // with only a phone it adds an empty name.
  auto sent = [this](const std::vector<std::string>& targets) {
    sendCode(targets);
    save();
    return ok();
  };

  // Must come before the general branches: an "unregistered-" token would otherwise reach
  // oneClickLogin below and get an account at once. "passport" is answered entirely there and has
  // no branch here.
  if (auto reply = registrationRoad(*this, word, params)) return *reply;
  if (word == "config") {
    return ok({{"config", {{"captcha_h5_url", passportUrl() + "/captcha"}}}});
  }
  if (word == "createCaptcha") {
    const std::string id = "cap" + nextId();
    // Recorded even when no captcha is required, because the guarded words refuse an id that is
    // not in this set.
    state.captchaIds.insert(id);
    save();
    nlohmann::json extra = {{"captchaId", id}};
    if (captchaRequired) {
      extra["captchaProvider"] = "emulator";
      extra["captchaConfig"] = {{"captcha_app_id", "emu-captcha"},
                                {"aid_encrypted", Crypto::base64("emu-captcha")}};
    }
    return ok(extra);
  }
  if (word == "loginByToken") {
    PassportAccount* account = accountOfToken();
    if (!account) return passportFailure(0, "token expired");
    return login(*account);
  }
  if (word == "loginBySms") {
    // The code is checked before the lookup, so an unknown name gets an account only after a
    // matching code.
    if (!codeMatches({passportId}, text(params, "captcha")))
      return passportFailure(0, "wrong verification code");
    PassportAccount* account = findAccount(passportId);
    if (!account) account = &createAccount(phoneAccount(passportId));
    return login(*account);
  }
  if (word == "login") {
    PassportAccount* account = findAccount(passportId);
    // Accounts made by SMS, one-click or third-party login have no digest and are refused here
    // until changePassword sets one. An unknown name and a wrong password get the same reply.
    if (!account || account->passwordDigest.empty() ||
        !Crypto::constantTimeEquals(account->passwordDigest, text(params, "password")))
      return passportFailure(0, "wrong account or password");
    return login(*account);
  }
  if (word == "loginByThirdParty") {
    // The type is part of the name, so equal uids of two providers stay apart: type 4 with uid 99
    // becomes "tp4-99".
    const std::string id =
        "tp" + text(params, "thirdPartyType") + "-" + text(params, "thirdPartyUid");
    PassportAccount* account = findAccount(id);
    if (!account) {
      PassportAccount created;
      created.passportId = id;
      created.accountType = text(params, "thirdPartyType") == "4" ? 4 : 5;
      account = &createAccount(created);
    }
    return login(*account);
  }
  if (word == "oneClickLogin") {
    // A carrier token "refused-<code>" stands for a token the server turns down with that code
    // (214: a new number that must register with its real name, 215: the password is needed).
    const std::string oneClickToken = text(params, "oneClickToken");
    const std::string refused = "refused-";
    if (oneClickToken.compare(0, refused.size(), refused) == 0) {
      // Reads the code after the eight characters of the prefix: "refused-214" answers 214. Text
      // that is not a number gives 0.
      return passportFailure(std::atoi(oneClickToken.c_str() + refused.size()),
                             "one-click refused");
    }
    // The carrier names the phone behind the token; here it is derived from the token.
    std::string digits;
    // Takes up to eight decimal digits from the hash and pads with zeros, so the number has 11
    // digits: "12345" gives 13912345000. The same token leads to the same number, and so to the
    // same account on a later login.
    for (char c : Crypto::md5Hex(text(params, "oneClickToken")))
      if (digits.size() < 8 && c >= '0' && c <= '9') digits += c;
    const std::string number = "139" + digits + std::string(8 - digits.size(), '0');
    PassportAccount* account = findAccount(number);
    if (!account) account = &createAccount(phoneAccount(number));
    return login(*account);
  }
  if (word == "forgotPassword") {
    PassportAccount* account = findAccount(passportId);
    if (!account) return passportFailure(0, "account not found");
    // The phone is preferred; the e-mail serves accounts without one. passportId is passed as
    // well, since changePassword checks the code against these names.
    return sent({passportId, account->phone.empty() ? account->email : account->phone});
  }
  if (word == "changePassword") {
    PassportAccount* account = findAccount(passportId);
    if (!account) return passportFailure(0, "account not found");
    if (!codeMatches({passportId, phone, email, account->phone, account->email},
                     text(params, "captcha")))
      return passportFailure(0, "wrong verification code");
    account->passwordDigest = text(params, "newPassword");
    return login(*account);
  }
  if (word == "register") {
    // The phone wins when both are sent, and the chosen value becomes the account's passportId.
    const std::string name = !phone.empty() ? phone : email;
    if (name.empty()) return passportFailure(-2, "missing parameter phone or email", true);
    if (findAccount(name)) return passportFailure(0, "account already registered");
    const std::string code = text(params, "code");
    // Two ways to prove the name: without a code it must carry the verified mark left by
    // verifyCaptcha or the one-click road; with a code, the code itself must match and the mark is
    // not consulted.
    if (code.empty() ? !state.verified.count(name) : !codeMatches({name}, code))
      return passportFailure(0, "wrong verification code");
    PassportAccount created;
    created.passportId = name;
    // An e-mail registration takes its phone from "bindPhone", which may be empty and then leaves
    // the account unbound.
    created.phone = !phone.empty() ? phone : text(params, "bindPhone");
    created.email = email;
    created.passwordDigest = text(params, "password");
    created.realName = text(params, "realName");
    created.idCardNo = text(params, "idCardNo");
    created.accountType = phone.empty() ? 1 : 0;
    // The mark serves one registration. It is removed before login(), whose save() stores the
    // removal along with the new account.
    state.verified.erase(name);
    return login(createAccount(created));
  }
  if (word == "loginCaptcha") return sent({passportId});
  if (word == "sendSmsCaptcha") {
    const std::string target = phone.empty() ? passportId : phone;
    if (target.empty()) return passportFailure(-2, "missing parameter phone", true);
    return sent({target, passportId});
  }
  if (word == "sendEmailCaptcha") {
    const std::string target = email.empty() ? passportId : email;
    if (target.empty()) return passportFailure(-2, "missing parameter email", true);
    return sent({target, passportId});
  }
  if (word == "bindPhoneCaptcha") {
    // Names without an account but with a verified mark were already served by registrationRoad.
    if (!findAccount(passportId)) return passportFailure(0, "account not found");
    return sent({phone});
  }
  if (word == "verifyCaptcha") {
    const std::string name = !phone.empty() ? phone : email;
    if (!codeMatches({name}, text(params, "captcha")))
      return passportFailure(0, "wrong verification code");
    // Used later by "register" without a code and by bindPhoneCaptcha for a name that has no
    // account yet.
    state.verified.insert(name);
    save();
    return ok();
  }
  if (word == "bindPhone" || word == "safeBindPhone") {
    PassportAccount* account = accountOfToken();
    // Compares pointers to the stored accounts: the token must belong to the very account that
    // passportId names, so a token cannot bind a phone to another account.
    if (!account || account != findAccount(passportId)) return passportFailure(0, "token expired");
    // The code is matched against the new phone from the request, not the one on file.
    if (!codeMatches({phone}, text(params, "captcha")))
      return passportFailure(0, "wrong verification code");
    account->phone = phone;
    save();
    return ok();
  }
  if (word == "verifyCardId") {
    PassportAccount* account = findAccount(passportId);
    if (!account) return passportFailure(0, "account not found");
    account->realName = text(params, "name");
    // "cardId" is required and so not empty; from the next login on, loginBody reports
    // certification "1".
    account->idCardNo = text(params, "cardId");
    save();
    return ok();
  }
  if (word == "getDeletionAccountUrl") {
    PassportAccount* account = accountOfToken();
    if (!account) {
      // The refusal still carries the URL key, empty, so both replies have the same member.
      Reply reply = passportFailure(0, "token expired");
      (*reply.body)["deletionAccountUrl"] = "";
      return reply;
    }
    return ok({{"deletionAccountUrl", passportUrl() + "/deletion/" + account->uid}});
  }
  // The safe-phone words all act on the account the token belongs to.
  PassportAccount* account = accountOfToken();
  // Reached by sendSafeCaptcha, verifySafeCaptcha and sendSafeBindPhoneCaptcha, the words of the
  // table without a branch above.
  if (!account || account != findAccount(passportId)) return passportFailure(0, "token expired");
  if (word == "sendSafeCaptcha") {
    if (account->phone.empty()) return passportFailure(0, "no bound phone");
    // Goes to the phone on file, whereas the last line sends to the new phone named in the
    // request, whose code safeBindPhone then checks.
    return sent({account->phone});
  }
  if (word == "verifySafeCaptcha") {
    if (!codeMatches({account->phone}, text(params, "safeCaptcha")))
      return passportFailure(0, "wrong verification code");
    return ok();
  }
  return sent({phone});  // sendSafeBindPhoneCaptcha
}

}  // namespace VeskEmulator
