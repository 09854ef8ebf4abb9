// A running talverin-catalogue on a free port of 127.0.0.1, for the length of a test.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace talverin::test {

class CatalogueService {
public:
    // Extra options go to talverin-catalogue (--catalogue FILE, --delay-ms N, ...).
    explicit CatalogueService(std::vector<std::string> options = {});
    // "http://127.0.0.1:PORT" (or https with --cert/--key)
    const std::string& url() const { return url_; }

private:
    Process process_;
    std::string url_;
};

std::vector<std::string> catalogueArgs(std::vector<std::string> options);

// Writes `content` to a file in the test process's temporary folder, which goes when
// the process ends.
std::string writeTempFile(const std::string& name, const std::string& content);
std::string readFile(const std::string& path);

}  // namespace talverin::test
