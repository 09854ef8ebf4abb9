// talverin-catalogue: a small HTTP(S) server of the two catalogue documents.
//
//   talverin-catalogue [--listen HOST:PORT] [--catalogue FILE] [--names FILE]
//                      [--cert FILE --key FILE] [--delay-ms N]
//
// Serves the relay catalogue at /Brenmoor/quenmoor_source.php and the localized-name
// document, built from that catalogue and a table of Simplified Chinese names, at
// /Brenmoor/quenmoor.php. Without --catalogue it serves the bundled snapshot of the
// Counter-Strike 2 catalogue; without --names the bundled name table.
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "catalogue/names_document.h"
#include "core/catalogue.h"

// The bundled catalogue snapshot and name table are defined elsewhere and resolved at link time.
// Their sizes come separately because the bytes carry no terminator.
extern const unsigned char talverin_bundled_catalogue[];
extern const std::size_t talverin_bundled_catalogue_size;
extern const unsigned char talverin_bundled_names[];
extern const std::size_t talverin_bundled_names_size;

namespace {

using namespace talverin;

// Printed after any option error, in the same language as the program's other messages.
constexpr const char* kUsage =
    "用法: talverin-catalogue [--listen HOST:PORT] [--catalogue FILE] [--names FILE]\n"
    "                         [--cert FILE --key FILE] [--delay-ms N]\n";

struct Options {
    std::string host = "127.0.0.1";
    int port = 8787;
    std::string catalogueFile, namesFile, certFile, keyFile;
    int delayMs = 0;
};

// Views the bundled bytes without copying; the callers copy them into their own strings.
std::string_view bundled(const unsigned char* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Reads the whole file in binary through rdbuf. Failing to open it, or a stream left bad after the
// read, becomes an error that names the path.
Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"无法打开文件 " + path};
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return Error{"无法读取文件 " + path};
    return content.str();
}

// Every option takes a value, so a flag with nothing after it is rejected before any value is
// read. --listen splits at the last colon, so "::1:9000" gives host "::1" and port 9000. atoi
// turns a port or delay that is not a number into 0.
Result<Options> parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return Error{"选项 " + arg + " 缺少取值"};
        const std::string value = argv[++i];
        if (arg == "--listen") {
            const auto colon = value.rfind(':');
            if (colon == std::string::npos) return Error{"--listen 应为 HOST:PORT"};
            options.host = value.substr(0, colon);
            options.port = std::atoi(value.c_str() + colon + 1);
            // Port 0 passes this check on purpose: it means any free port, chosen at bind time
            // below.
            if (options.port < 0 || options.port > 65535) return Error{"端口无效: " + value};
        } else if (arg == "--catalogue") {
            options.catalogueFile = value;
        } else if (arg == "--names") {
            options.namesFile = value;
        } else if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--delay-ms") {
            options.delayMs = std::atoi(value.c_str());
        } else {
            return Error{"未知选项 " + arg};
        }
    }
    // TLS needs both files, so giving exactly one of them is an error.
    if (options.certFile.empty() != options.keyFile.empty()) return Error{"--cert 与 --key 须同时给出"};
    return options;
}

struct Documents {
    std::string relayCatalogue;
    std::string localizedNames;
};

// The localized-name document is built from the catalogue that is actually served, whether bundled
// or read from a file, so the two documents always describe the same relays. Any failure along the
// way is returned unchanged and makes main exit with 1.
Result<Documents> loadDocuments(const Options& options) {
    Documents documents;
    if (options.catalogueFile.empty()) {
        documents.relayCatalogue = bundled(talverin_bundled_catalogue, talverin_bundled_catalogue_size);
    } else {
        auto content = readFile(options.catalogueFile);
        if (!content) return content.error();
        documents.relayCatalogue = std::move(content).value();
    }
    std::string namesText(bundled(talverin_bundled_names, talverin_bundled_names_size));
    if (!options.namesFile.empty()) {
        auto content = readFile(options.namesFile);
        if (!content) return content.error();
        namesText = std::move(content).value();
    }
    auto names = catalogue::readNameTable(namesText);
    if (!names) return names.error();
    auto localized = catalogue::buildNamesDocument(documents.relayCatalogue, names.value());
    if (!localized) return localized.error();
    documents.localizedNames = std::move(localized).value();
    return documents;
}

// With a certificate the server is an httplib::SSLServer, returned through the base class. The
// caller checks is_valid, which fails when the certificate or key cannot be used.
std::unique_ptr<httplib::Server> makeServer(const Options& options) {
    if (options.certFile.empty()) return std::make_unique<httplib::Server>();
    return std::make_unique<httplib::SSLServer>(options.certFile.c_str(), options.keyFile.c_str());
}

}  // namespace

// Exit codes: 2 for bad options, 1 when the documents, the certificate or the bind fail; otherwise
// the result of serving.
int main(int argc, char** argv) {
    auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "Error: " << options.error().message << '\n' << kUsage;
        return 2;
    }
    auto documents = loadDocuments(options.value());
    if (!documents) {
        std::cerr << "Error: " << documents.error().message << '\n';
        return 1;
    }
    auto server = makeServer(options.value());
    if (!server->is_valid()) {
        std::cerr << "Error: 无法使用证书或私钥\n";
        return 1;
    }
    // The same delay is slept in every handler before each response, on the thread that handles
    // the request.
    const auto delay = std::chrono::milliseconds(options.value().delayMs);
    // Each handler captures its own copy of the body and of the delay.
    auto serve = [delay](const std::string& body) {
        return [delay, body](const httplib::Request&, httplib::Response& response) {
            std::this_thread::sleep_for(delay);
            response.set_content(body, "application/json; charset=utf-8");
        };
    };
    server->Get(std::string(kRelayCataloguePath), serve(documents.value().relayCatalogue));
    server->Get(std::string(kLocalizedNamesPath), serve(documents.value().localizedNames));

    // Port 0 takes any free port; the line below tells which, for scripts and tests.
    const Options& opts = options.value();
    // bind_to_any_port returns the port it chose, and a failed bind_to_port maps to -1, so the
    // single check that the port is at least 1 catches both failures.
    const int port = opts.port == 0 ? server->bind_to_any_port(opts.host)
                                    : (server->bind_to_port(opts.host, opts.port) ? opts.port : -1);
    if (port <= 0) {
        std::cerr << "Error: 无法监听 " << opts.host << ":" << opts.port << '\n';
        return 1;
    }
    // std::endl flushes, so a script or test reading this line sees it as soon as the socket is
    // bound.
    std::cout << "talverin-catalogue 正在监听 " << (opts.certFile.empty() ? "http" : "https") << "://"
              << opts.host << ":" << port << std::endl;
    // Blocks, serving requests, until the server stops.
    return server->listen_after_bind() ? 0 : 1;
}
