/*
 * Builds the script that gives the page its way to the shell, and reads the messages that script
 * sends back. makeBridgeSecret makes the launch's secret, and bridgeScript bakes it into the
 * script's closure together with the app operation names and one of two transport blocks.
 * readBridgeMessage refuses any message whose secret does not match before it looks at the kind.
 * encodeAnswer writes app-call answers back, carrying the call's number when the transport
 * numbered it. The four window names the script lists are the ones readWindowMessage looks up.
 */
#include "shell/bridge_protocol.h"

#include <array>
#include <random>

namespace talverin {

namespace {

// 32 bytes give 64 hex characters, the 256 bits the header describes.
constexpr std::size_t kSecretBytes = 32;

// Compares without an early exit, so the time taken tells nothing about the secret.
bool sameSecret(std::string_view given, std::string_view expected) {
    // Only a difference in length returns early, so timing can reveal the length but not the
    // content.
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i) {
        // XOR is zero only for equal bytes, so any differing byte leaves a bit set in difference.
        difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
    }
    return difference == 0;
}

// The match is exact and case-sensitive, so "minimise" is refused with an error that names it.
Result<WindowOperation> windowOperation(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, WindowOperation>, 4> kOperations{{
        {"Minimise", WindowOperation::Minimise},
        {"ToggleMaximise", WindowOperation::ToggleMaximise},
        {"Quit", WindowOperation::Quit},
        {"OpenURL", WindowOperation::OpenURL},
    }};
    for (const auto& [known, operation] : kOperations) {
        if (known == name) return operation;
    }
    return Error{"消息被拒绝: 没有名为 " + std::string(name) + " 的窗口操作"};
}

// Sets window and, for OpenURL only, url from the first argument; the other operations ignore
// args. OpenURL with no argument, or with a first argument that is not a string, is refused.
Status readWindowMessage(BridgeMessage& message) {
    auto operation = windowOperation(message.name);
    if (!operation) return operation.error();
    message.window = operation.value();
    if (message.window == WindowOperation::OpenURL) {
        if (message.args.empty() || !message.args[0].is_string()) return Error{"消息被拒绝: OpenURL 需要一个网址"};
        message.url = message.args[0].get<std::string>();
    }
    return {};
}

}  // namespace

std::string makeBridgeSecret() {
    std::random_device device;  // the OS's random source on every platform we build for
    static constexpr char kHex[] = "0123456789abcdef";
    std::string secret;
    for (std::size_t i = 0; i < kSecretBytes; ++i) {
        // Uses only the low eight bits of each draw, one draw per output byte.
        const auto byte = static_cast<unsigned>(device()) & 0xffu;
        secret += kHex[byte >> 4];
        secret += kHex[byte & 0xf];
    }
    return secret;
}

namespace {

// Defines request(message), a promise of the answer's text, and notify(message), which
// expects none; leaves the script when the page has no way to the shell.
std::string transportScript(BridgeTransport transport) {
    // On WebKit, postMessage returns the promise of the answer itself, so request is just a post,
    // and notify swallows any rejection.
    if (transport == BridgeTransport::WebKitMessageHandler) {
        return R"JS(
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers[)JS" + Json(kBridgeHandlerName).dump() + R"JS(];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const request = (message) => post(stringify(Object.assign({ secret }, message)));
  const notify = (message) => { request(message).catch(() => {}); };
)JS";
    }
    // On WebView2, answers arrive as message events. Each event is parsed for its id and resolves
    // the matching waiting promise, which is then removed, so a repeated answer does nothing. Data
    // that is not a string, is not JSON or carries an unknown id is ignored. notify sends without
    // an id, so nothing waits for it.
    return R"JS(
  const webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  const post = webview.postMessage.bind(webview);
  const send = (message) => post(stringify(Object.assign({ secret }, message)));
  const waiting = new Map();
  let lastId = 0;
  webview.addEventListener('message', (event) => {
    if (typeof event.data !== 'string') return;
    let id;
    try { id = parse(event.data).id; } catch (error) { return; }
    const settle = waiting.get(id);
    if (!settle) return;
    waiting.delete(id);
    settle(event.data);
  });
  const request = (message) => new Promise((resolve) => {
    lastId += 1;
    waiting.set(lastId, resolve);
    send(Object.assign({ id: lastId }, message));
  });
  const notify = (message) => { send(message); };
)JS";
}

}  // namespace

std::string bridgeScript(std::string_view secret, std::span<const std::string_view> operations,
                         BridgeTransport transport) {
    Json names = Json::array();
    for (const auto name : operations) names.push_back(name);
    // The secret and the names go in through Json dump, which quotes and escapes them as
    // JavaScript literals. In a frame the script returns at once, so only the top document gets
    // window.talverin. defineProperty with only a value makes the property non-writable and
    // non-configurable, and the objects are frozen.
    std::string script = R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const secret = )JS" + Json(std::string(secret)).dump() + R"JS(;
  const { stringify, parse } = JSON;)JS" + transportScript(transport) + R"JS(
  const call = (name, args) =>
    request({ kind: 'app', name, args }).then((answer) => {
      const outcome = parse(answer);
      if ('error' in outcome) throw outcome.error;
      return outcome.result;
    });
  const App = {};
  for (const name of )JS" + names.dump() + R"JS() App[name] = (...args) => call(name, args);
  const windowOperation = (name) => (...args) => { notify({ kind: 'window', name, args }); };
  const Window = {};
  for (const name of ['Minimise', 'ToggleMaximise', 'Quit', 'OpenURL']) Window[name] = windowOperation(name);
  Object.defineProperty(window, 'talverin', {
    value: Object.freeze({ App: Object.freeze(App), Window: Object.freeze(Window) }),
  });
  // A primary press, not part of a double-click, on an element the page marks as a
  // drag region moves the window; the shell knows where and when the press happened.
  const dragValue = (element) => getComputedStyle(element).getPropertyValue('--talverin-drag').trim();
  window.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1) return;
    const target = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    if (target && dragValue(target) === 'drag') notify({ kind: 'drag' });
  }, true);
})();
)JS";
    return script;
}

Result<BridgeMessage> readBridgeMessage(std::string_view text, std::string_view secret) {
    auto parsed = parseJson(text);
    if (!parsed || !parsed.value().is_object()) return Error{"消息被拒绝: 消息应为 JSON 对象"};
    const JsonValue& object = parsed.value();
    const auto given = object.find("secret");
    // The secret is checked before any other field, so a message from another source is refused
    // without its kind being read.
    if (given == object.end() || !given->is_string() || !sameSecret(given->get<std::string>(), secret)) {
        return Error{"消息被拒绝: 来源未经许可"};
    }
    const auto kind = object.find("kind");
    const auto name = object.find("name");
    const auto args = object.find("args");
    BridgeMessage message;
    if (name != object.end() && name->is_string()) message.name = name->get<std::string>();
    // A missing or null args becomes an empty array; any other value is kept as given.
    message.args = (args == object.end() || args->is_null()) ? JsonValue::array() : *args;
    // A kind that is absent or not a string becomes empty text, which matches no branch and falls
    // through to the unknown-kind refusal.
    const std::string kindText = (kind != object.end() && kind->is_string()) ? kind->get<std::string>() : "";
    if (kindText == "app") {
        message.kind = BridgeMessage::Kind::AppCall;
        if (const auto id = object.find("id"); id != object.end()) {
            // An id is optional, but when present it must be an unsigned JSON integer, so -1 or
            // 1.5 is refused.
            if (!id->is_number_unsigned()) return Error{"消息被拒绝: id 应为非负整数"};
            message.id = id->get<std::uint64_t>();
        }
        return message;
    }
    if (kindText == "drag") {
        message.kind = BridgeMessage::Kind::Drag;
        return message;
    }
    if (kindText == "window") {
        message.kind = BridgeMessage::Kind::Window;
        // Checked here because readWindowMessage indexes args[0] for OpenURL.
        if (!message.args.is_array()) return Error{"消息被拒绝: args 应为数组"};
        if (auto read = readWindowMessage(message); !read) return read.error();
        return message;
    }
    return Error{"消息被拒绝: 未知的消息种类"};
}

std::string encodeAnswer(const CallOutcome& outcome, std::optional<std::uint64_t> id) {
    // Sets exactly one of result or error, matching the script's check of whether 'error' is in
    // the answer.
    Json answer = Json::object();
    if (id) answer["id"] = *id;
    if (outcome.kind == CallOutcome::Kind::Success) {
        answer["result"] = outcome.value;
    } else {
        answer["error"] = outcome.text;
    }
    // With the replace handler, invalid UTF-8 in strings is written as U+FFFD instead of throwing.
    return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace talverin
