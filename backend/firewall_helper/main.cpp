// talverin-firewall: the one part of Talverin that may change the firewall. It holds
// CAP_NET_ADMIN (its own file capability, or root through pkexec) while the desktop
// program, a whole web engine, holds nothing. It speaks the line protocol of
// platform/linux/firewall_protocol.h on its standard input and output, does the lock's
// nftables work and nothing else, and ends at the end of its input.
//
// Started as `talverin-firewall --read-only` it answers only the requests that change
// nothing (mode, read): polkit lets that form run without a password, so the program
// can show the lock in force before the first lock or clear has asked for one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "firewall_helper/serve.h"
#include "platform/linux/firewall_protocol.h"
#include "platform/linux/nftables_backend.h"

int main(int argc, char** argv) {
    // Exactly no argument or the one switch: pkexec picks the polkit action by the
    // first argument, so anything else is refused before any request is read.
    const bool readOnly = argc == 2 && std::strcmp(argv[1], talverin::linux_platform::kReadOnlySwitch) == 0;
    if (argc > 2 || (argc == 2 && !readOnly)) {
        std::fputs("usage: talverin-firewall [--read-only]\n", stderr);
        return 2;
    }
    // Nothing the caller's environment names (modules, preloads, locales, paths) is
    // consulted from here on; the file capability already keeps the loader from it.
    clearenv();
    std::ios::sync_with_stdio(false);
    auto backend = talverin::linux_platform::makeNftablesBackend();
    return talverin::linux_platform::serveFirewallRequests(*backend, std::cin, std::cout, readOnly);
}
