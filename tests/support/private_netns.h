// A network namespace of the process's own, for tests and benchmarks that change the
// firewall: whatever they write lives and dies with the namespace, and the machine's
// own ruleset is never touched.
#pragma once

#include <string>

namespace talverin::test {

// Moves the calling process into a new, empty network namespace with its loopback
// interface up. Call it first in main, before any thread starts: a namespace is a
// property of each thread, and only threads started afterwards inherit it. Child
// processes started afterwards share the namespace. Returns the reason on failure
// (without CAP_SYS_ADMIN, for one), else an empty text.
std::string enterPrivateNetworkNamespace();

// What enterPrivateNetworkNamespace answered in this process; empty when it worked.
const std::string& privateNetworkNamespaceFailure();

}  // namespace talverin::test
