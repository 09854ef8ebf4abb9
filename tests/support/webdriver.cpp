/*
 * Drives WebKitWebDriver over HTTP on 127.0.0.1. The constructor starts the driver as a child
 * Process, waits for its /status to answer and opens a session, whose id every later command puts
 * into its path. command is the single route for requests: it turns missing, unparsable or non-200
 * answers into exceptions and otherwise hands back the answer's value member.
 */
#include "support/webdriver.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/wait.h"

namespace talverin::test {

namespace {

using nlohmann::json;

// The key under which an answer to /element carries the found element's id.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

std::string decodeBase64(const std::string& text) {
    static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    unsigned buffer = 0;
    int bits = 0;
    // Characters outside the alphabet, padding and line breaks included, are skipped, and leftover
    // bits short of a byte are dropped: "TWE=" gives 19, 22, 4, so bytes 77 and 97, "Ma".
    for (const char c : text) {
        const auto index = kAlphabet.find(c);
        if (index == std::string::npos) continue;
        buffer = (buffer << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xff);
        }
    }
    return bytes;
}

}  // namespace

WebDriverSession::WebDriverSession(const std::string& binary, int port, std::vector<std::string> driverPrefix)
    : driver_([&] {
          // driver_ is declared before http_, so the driver process starts first; its argument
          // list is the prefix followed by the WebKitWebDriver command.
          driverPrefix.insert(driverPrefix.end(),
                              {"/usr/bin/WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)});
          return driverPrefix;
      }()),
      http_(std::make_unique<httplib::Client>("127.0.0.1", port)) {
    http_->set_read_timeout(std::chrono::seconds(120));
    // The wait's result is ignored: a driver that never answered makes the session request throw
    // instead.
    waitUntil([&] { return static_cast<bool>(http_->Get("/status")); }, std::chrono::seconds(5),
              std::chrono::milliseconds(50));
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", json::array()}}}}}}}};
    session_ = command("POST", "/session", capabilities)["sessionId"].get<std::string>();
}

WebDriverSession::~WebDriverSession() {
    try {
        close();
    } catch (...) {
    }
}

void WebDriverSession::close() {
    if (session_.empty()) return;
    // session_ is emptied before the request, so a second close, including the destructor's, sends
    // nothing even when this one failed.
    const std::string session = std::exchange(session_, {});
    http_->Delete("/session/" + session);
}

json WebDriverSession::command(const std::string& method, const std::string& path, const json& body) {
    // Only creating a session goes to /session itself; a null body is sent as an empty JSON
    // object, and any method but GET and DELETE is sent as POST.
    const std::string target = path == "/session" ? path : "/session/" + session_ + path;
    httplib::Result result = method == "GET"    ? http_->Get(target)
                             : method == "DELETE" ? http_->Delete(target)
                                                  : http_->Post(target, body.is_null() ? "{}" : body.dump(),
                                                                "application/json");
    if (!result) throw std::runtime_error("WebDriver: no answer to " + method + " " + path);
    // Parsing without exceptions marks bad JSON as discarded, so it reaches the readable error
    // below.
    const json answer = json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value")) {
        throw std::runtime_error("WebDriver: unreadable answer " + result->body);
    }
    if (result->status != 200) {
        throw std::runtime_error("WebDriver " + path + ": " + answer["value"].dump());
    }
    return answer["value"];
}

json WebDriverSession::execute(const std::string& script, json args) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", std::move(args)}});
}

json WebDriverSession::executeAsync(const std::string& script, json args) {
    return command("POST", "/execute/async", {{"script", script}, {"args", std::move(args)}});
}

bool WebDriverSession::waitFor(const std::string& expression, int timeoutMs) {
    // The !! turns the expression's truthiness into a JSON boolean; an error from execute ends the
    // wait by propagating.
    return waitUntil([&] { return execute("return !!(" + expression + ");") == true; },
                     std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(50));
}

std::string WebDriverSession::findElement(const std::string& css) {
    return command("POST", "/element", {{"using", "css selector"}, {"value", css}})[kElementKey].get<std::string>();
}

std::string WebDriverSession::findByXPath(const std::string& xpath) {
    return command("POST", "/element", {{"using", "xpath"}, {"value", xpath}})[kElementKey].get<std::string>();
}

void WebDriverSession::click(const std::string& element) { command("POST", "/element/" + element + "/click"); }

std::string WebDriverSession::url() { return command("GET", "/url").get<std::string>(); }

void WebDriverSession::screenshot(const std::string& path) {
    const std::string png = decodeBase64(command("GET", "/screenshot").get<std::string>());
    std::ofstream(path, std::ios::binary) << png;
}

int WebDriverSession::programPid() const {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A stat file that cannot be read, such as one of a process that ended, is skipped; the
        // first process whose parent is the driver wins, and 0 means none.
        if (!std::getline(stat, line)) continue;
        // "pid (comm) state ppid ...": the name may hold spaces, so read after the last ')'.
        std::istringstream rest(line.substr(line.rfind(')') + 1));
        std::string state;
        int parent = 0;
        rest >> state >> parent;
        if (parent == driver_.pid()) return std::stoi(entry.path().filename().string());
    }
    return 0;
}

}  // namespace talverin::test
