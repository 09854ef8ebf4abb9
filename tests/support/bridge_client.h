// talverin-cli bridge as the page drives it: one JSON line per call, one answer line
// each. Calls here are made one at a time, so each answer is the call's own.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/process.h"

namespace talverin::test {

class BridgeClient {
public:
    explicit BridgeClient(const std::string& catalogueUrl)
        : process_({binaryPath("talverin-cli"), "--catalogue", catalogueUrl, "bridge"}) {}
    // A whole command line that ends in a bridge (another user's, say).
    explicit BridgeClient(std::vector<std::string> argv) : process_(std::move(argv)) {}
    ~BridgeClient() {
        process_.closeInput();
        process_.wait();
    }
    BridgeClient(const BridgeClient&) = delete;
    BridgeClient& operator=(const BridgeClient&) = delete;

    // The whole answer: {"id": ..., "result": ...} or {"id": ..., "error": "..."}.
    nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::array()) {
        process_.write(nlohmann::json{{"id", ++id_}, {"name", name}, {"args", std::move(args)}}.dump() + "\n");
        const auto line = process_.readLine(std::chrono::seconds(60));
        if (!line) throw std::runtime_error("the bridge gave no answer to " + name);
        return nlohmann::json::parse(*line);
    }

    pid_t pid() const { return process_.pid(); }

private:
    Process process_;
    int id_ = 0;
};

}  // namespace talverin::test
