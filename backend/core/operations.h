// The operation table: the one place that binds the names of App's operations to
// their calls. For each operation it decodes the JSON arguments into typed values,
// refuses a wrong count or an undecodable argument before anything runs, makes the
// call and encodes its result. The GUI bridge and talverin-cli both go through it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/json_fields.h"

namespace talverin {

struct CallOutcome {
    enum class Kind {
        Success,   // `value` holds the encoded result
        Failure,   // the operation returned an error; `text` holds it
        Refused,   // the call never ran: unknown name, wrong count, bad argument
    };
    Kind kind = Kind::Success;
    Json value;
    std::string text;
};

// Runs operation `name` of `app` with `args` (a JSON array of the arguments).
CallOutcome callOperation(App& app, std::string_view name, const JsonValue& args);

// The names of the bound operations, in table order.
std::vector<std::string_view> operationNames();

}  // namespace talverin
