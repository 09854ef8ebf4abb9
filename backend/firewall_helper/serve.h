// The helper's loop: one request line in, one answer line out, until the input ends.
#pragma once

#include <iosfwd>

#include "platform/firewall_backend.h"

namespace talverin::linux_platform {

// Serves requests on `in` with `backend`; returns the exit status (0 at the end of
// the input). A refused line changes nothing and the next line is read as usual.
// `readOnly` refuses lock and clear, leaving mode and read.
int serveFirewallRequests(FirewallBackend& backend, std::istream& in, std::ostream& out, bool readOnly = false);

}  // namespace talverin::linux_platform
