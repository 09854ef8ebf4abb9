// A small WebDriver client for WebKitWebDriver: one session of the program under test,
// scripts run in its page, elements found and clicked, screenshots taken.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace httplib {
class Client;
}

namespace talverin::test {

class WebDriverSession {
public:
    // Starts WebKitWebDriver on `port` of 127.0.0.1 and a session of `binary`, which
    // WebKitWebDriver starts with the environment of this process. `driverPrefix` runs
    // before WebKitWebDriver (another user and environment, say), and so before the program.
    WebDriverSession(const std::string& binary, int port, std::vector<std::string> driverPrefix = {});
    ~WebDriverSession();
    WebDriverSession(const WebDriverSession&) = delete;
    WebDriverSession& operator=(const WebDriverSession&) = delete;

    // Runs `script` as a function body in the page; arguments[i] are `args`.
    nlohmann::json execute(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // The same, finished when the script calls arguments[arguments.length - 1](value).
    nlohmann::json executeAsync(const std::string& script, nlohmann::json args = nlohmann::json::array());
    // Waits until `expression` (a JavaScript expression) is truthy; false on timeout.
    bool waitFor(const std::string& expression, int timeoutMs = 20000);

    std::string findElement(const std::string& css);
    std::string findByXPath(const std::string& xpath);
    void click(const std::string& element);
    std::string url();
    // Saves a PNG of the page as the program shows it.
    void screenshot(const std::string& path);
    // The program's process id (the child of WebKitWebDriver).
    int programPid() const;
    // Ends the session; the program ends with it.
    void close();

private:
    nlohmann::json command(const std::string& method, const std::string& path, const nlohmann::json& body = nullptr);

    Process driver_;
    std::unique_ptr<httplib::Client> http_;
    std::string session_;
};

}  // namespace talverin::test
