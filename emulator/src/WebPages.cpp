// The emulator's own web pages, small HTML pages that talk to the SDK's web page through its
// bridge: the script-message handlers "closeEvent" and "vesk" the web view exposes as
// window.webkit.messageHandlers.<name>.postMessage, and the callback the SDK evaluates in the page,
// window.handlePlexoCallback('<JSON text>').
//
//   GET pages/service-agreement, pages/privacy-policy   the texts the agreement line links to
//   GET pages/user-center                               closes itself through the bridge when
//                                                       asked (the "close" command; at once with
//                                                       ?autoclose=1)
//   GET passport/captcha?captcha_id=...                 the captcha page: an invisible check that
//                                                       asks passport/captcha/answer for the
//                                                       result and hands it to the SDK
//   GET passport/captcha/answer?captcha_id=...          the result of an issued captcha; Passport
//                                                       accepts only that result for it afterwards
//   GET passport/deletion/<uid>                         the account-deletion page
//   GET pages/frames?src=<address>                      a page embedding <address> in an iframe
//   GET pages/poster?report=<address>                   posts to both bridge names on load, then
//                                                       reports (GET <address>?bridge=0|1) whether
//                                                       it found the bridge
//
// Every page keeps the callbacks it receives in window.received, in order, so a test reads back
// what reached the page. Called with the emulator's mutex held.
#include "EmulatorImpl.h"

namespace VeskEmulator {

namespace {

// What every page shares: posting to the bridge when the page is shown in the SDK, and the
// callback entry.
const char* const kBridgeScript = R"JS(
window.received = [];
window.handlePlexoCallback = function (text) {
  window.received.push(text);
  var shown = document.getElementById('callback');
  if (shown) shown.textContent = text;
};
function bridge(name) {
  var handlers = window.webkit && window.webkit.messageHandlers;
  return handlers && handlers[name] ? handlers[name] : null;
}
function postToSdk(name, body) {
  var handler = bridge(name);
  if (handler) handler.postMessage(body);
  return handler !== null;
}
function sendCommand(cmd, args) {
  return postToSdk('vesk', JSON.stringify({cmd: cmd, args: args || {}}));
}
)JS";

// Escapes a text for HTML element content and attribute values.
std::string escapeHtml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Reply page(const std::string& title, const std::string& body, const std::string& script = "") {
  Reply reply;
  reply.page =
      "<!doctype html>\n<html lang=\"zh\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
      "<title>" +
      escapeHtml(title) +
      "</title>"
      "<style>body{font-family:sans-serif;margin:16px;background:transparent}"
      "button{font-size:16px;padding:8px 16px}</style></head><body>\n" +
      body + "\n<p id=\"callback\"></p>\n<script>" + kBridgeScript + script +
      "</script>\n</body></html>\n";
  return reply;
}

std::string text(const nlohmann::json& params, const char* key) {
  auto it = params.find(key);
  return it != params.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Reply agreementPage(const std::string& title) {
  return page(title,
              "<h1>" + title +
                  "</h1><p>VARLOSK通行证</p>"
                  "<button id=\"closeBtn\" onclick=\"postToSdk('closeEvent', '')\">关闭</button>");
}

Reply userCenterPage(bool closeAtOnce) {
  std::string script = "function closePage() { sendCommand('close'); }\n";
  if (closeAtOnce) script += "window.addEventListener('load', closePage);\n";
  return page("用户中心",
              "<h1>用户中心</h1><button id=\"closeBtn\" onclick=\"closePage()\">返回游戏</button>",
              script);
}

Reply captchaPage() {
  // The captcha id comes from the page's own address, as with a real captcha provider's page.
  const char* const script = R"JS(
var captchaId = new URLSearchParams(location.search).get('captcha_id') || '';
function solve() {
  var status = document.getElementById('status');
  fetch('captcha/answer?captcha_id=' + encodeURIComponent(captchaId))
    .then(function (reply) { return reply.json(); })
    .then(function (reply) {
      if (reply.code !== 1) { status.textContent = '验证失败'; return; }
      status.textContent = '验证通过';
      sendCommand('captcha_result', {captcha_id: captchaId, captcha_result: reply.captcha_result});
    })
    .catch(function () { status.textContent = '网络错误'; });
}
window.addEventListener('load', solve);
)JS";
  return page("安全验证",
              "<div id=\"card\"><p id=\"status\">正在进行安全验证…</p>"
              "<button id=\"closeBtn\" onclick=\"postToSdk('closeEvent', '')\">×</button></div>",
              script);
}

Reply deletionPage(const std::string& uid) {
  return page("注销账号",
              "<h1>注销账号</h1><p>UID " + escapeHtml(uid) +
                  "</p><button id=\"closeBtn\" onclick=\"sendCommand('close')\">返回</button>");
}

Reply framesPage(const std::string& source) {
  return page("frames", "<iframe id=\"child\" src=\"" + escapeHtml(source) +
                            "\" width=\"300\" height=\"120\"></iframe>");
}

Reply posterPage() {
  const char* const script = R"JS(
window.addEventListener('load', function () {
  var found = sendCommand('captcha_result', {captcha_id: 'from-' + location.host,
                                             captcha_result: 'forged'});
  found = postToSdk('closeEvent', '') && found;
  var report = new URLSearchParams(location.search).get('report');
  if (report) fetch(report + '?bridge=' + (found ? 1 : 0) + '&host=' +
                    encodeURIComponent(location.host), {mode: 'no-cors'});
});
)JS";
  return page("poster", "<p>poster</p>", script);
}

}  // namespace

std::optional<Reply> Emulator::Impl::handlePage(const std::vector<std::string>& segments,
                                                const nlohmann::json& params) {
  if (segments.size() == 2 && segments[0] == "pages") {
    const std::string& name = segments[1];
    if (name == "service-agreement") return agreementPage("用户使用协议");
    if (name == "privacy-policy") return agreementPage("隐私政策");
    if (name == "user-center") return userCenterPage(text(params, "autoclose") == "1");
    if (name == "frames") return framesPage(text(params, "src"));
    if (name == "poster") return posterPage();
    if (name == "report") return page("report", "<p>ok</p>");
    return std::nullopt;
  }
  if (segments.size() < 2 || segments[0] != "passport") return std::nullopt;
  if (segments.size() == 2 && segments[1] == "captcha") return captchaPage();
  if (segments.size() == 3 && segments[1] == "deletion") return deletionPage(segments[2]);
  if (segments.size() == 3 && segments[1] == "captcha" && segments[2] == "answer") {
    // Only an issued captcha that no call has used yet gets a result; asking again gives the
    // same one.
    const std::string captchaId = text(params, "captcha_id");
    Reply reply;
    if (!state.captchaIds.count(captchaId)) {
      reply.body = nlohmann::json{{"code", 0}, {"msg", "unknown captcha"}};
      return reply;
    }
    auto& answer = captchaAnswers[captchaId];
    if (answer.empty()) answer = "pass-" + nextId();
    reply.body = nlohmann::json{{"code", 1}, {"msg", ""}, {"captcha_result", answer}};
    return reply;
  }
  return std::nullopt;
}

}  // namespace VeskEmulator
