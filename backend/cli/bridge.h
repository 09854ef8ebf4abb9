// The JSON-lines bridge of talverin-cli: the page's calling protocol on a stream.
//
// Each input line is one call, {"id": ..., "name": "...", "args": [...]}. Every call
// runs on a worker of its own as soon as it is read; each is answered with one line,
// {"id": ..., "result": ...} or {"id": ..., "error": "..."}, in the order the calls
// finish. A malformed line is answered with an error and runs nothing. At the end of
// the input the bridge waits for the calls still running.
#pragma once

#include <iosfwd>

#include "core/app.h"

namespace talverin {

int runBridge(App& app, std::istream& in, std::ostream& out);

}  // namespace talverin
