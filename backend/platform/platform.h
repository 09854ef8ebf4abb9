// What the portable core needs from the operating system, gathered in one place.
// Each OS supplies makePlatform() in platform/<os>/; the core never asks which OS
// it runs on.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/firewall_backend.h"
#include "platform/http_client.h"
#include "platform/network.h"

namespace talverin {

struct Platform {
    std::function<std::unique_ptr<HttpClient>(const HttpClientOptions&)> makeHttpClient;
    // The sockets, addresses and clock of the measurements.
    std::function<std::shared_ptr<Network>()> makeNetwork;
    // The computer's host name; empty text when it cannot be read.
    std::function<std::string()> hostName;
    // Whether the firewall can be changed from here: the process holds the right itself,
    // or it can start a helper that holds it. Measuring needs no right.
    std::function<bool()> isAdmin;
    // Asks the OS to start the services the firewall needs; failures are ignored.
    std::function<void()> ensureFirewallServices;
    // The firewall back ends in the order the selection tries them.
    std::vector<std::shared_ptr<FirewallBackend>> firewallBackends;
};

Platform makePlatform();

}  // namespace talverin
