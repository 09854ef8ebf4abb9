// talverin-firewall: the one part of Talverin that may change the firewall. It holds
// CAP_NET_ADMIN (its own file capability, or root through pkexec) while the desktop
// program, a whole web engine, holds nothing. It speaks the line protocol of
// platform/linux/firewall_protocol.h on its standard input and output, does the lock's
// nftables work and nothing else, and ends at the end of its input.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "firewall_helper/serve.h"
#include "platform/linux/nftables_backend.h"

int main() {
    // Nothing the caller's environment names (modules, preloads, locales, paths) is
    // consulted from here on; the file capability already keeps the loader from it.
    clearenv();
    std::ios::sync_with_stdio(false);
    auto backend = talverin::linux_platform::makeNftablesBackend();
    return talverin::linux_platform::serveFirewallRequests(*backend, std::cin, std::cout);
}
