// The bridge between the page and the shell, apart from any web view: the script that
// gives the page window.talverin, and the messages that script sends.
//
// The script is injected into the top document of the page before the page's own
// scripts run. It keeps a secret of this launch in its closure and puts it into every
// message; the shell refuses any message without it. Each message is one JSON text:
//   {"secret": "...", "kind": "app", "name": "GetServerList", "args": [...]}
//   {"secret": "...", "kind": "window", "name": "OpenURL", "args": ["https://..."]}
//   {"secret": "...", "kind": "drag"}
// An app call is answered with {"result": ...} or {"error": "..."}; the script resolves
// the page's promise with the result or rejects it with the error text alone. Where the
// web view carries messages one way at a time, the script numbers its app calls
// ("id": 1, 2, ...) and the answer carries the number back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/json_fields.h"
#include "core/operations.h"
#include "core/result.h"

namespace talverin {

// The name under which the shell registers its message handler.
inline constexpr std::string_view kBridgeHandlerName = "talverin";

enum class WindowOperation { Minimise, ToggleMaximise, Quit, OpenURL };

// How the script reaches the shell. WebKitGTK's message handler answers each message
// with a promise of its own; WebView2 posts web messages each way
// (window.chrome.webview), so the script matches answers to calls by their number and
// window messages go unanswered.
enum class BridgeTransport { WebKitMessageHandler, WebViewMessages };

struct BridgeMessage {
    enum class Kind { AppCall, Window, Drag };
    Kind kind = Kind::AppCall;
    std::string name;           // the operation of an app call
    JsonValue args;             // an app call's arguments, always an array
    WindowOperation window{};   // the operation of a window message
    std::string url;            // OpenURL's address
    std::optional<std::uint64_t> id;  // an app call's number, where the transport numbers them
};

// A fresh secret for one launch: 256 random bits as hexadecimal text.
std::string makeBridgeSecret();

// The script that defines window.talverin.App.<Operation> for each of `operations`,
// window.talverin.Window.{Minimise, ToggleMaximise, Quit, OpenURL}, and reports presses
// on elements whose --talverin-drag is "drag".
std::string bridgeScript(std::string_view secret, std::span<const std::string_view> operations,
                         BridgeTransport transport);

// Reads one message. Refused, with the reason, when it is not a JSON object, lacks the
// secret or carries another, names no known kind or window operation, or carries a
// number that is not a whole number from 0 up.
Result<BridgeMessage> readBridgeMessage(std::string_view text, std::string_view secret);

// The answer to an app call, as the script expects it, with the call's number if it
// came with one.
std::string encodeAnswer(const CallOutcome& outcome, std::optional<std::uint64_t> id = std::nullopt);

}  // namespace talverin
