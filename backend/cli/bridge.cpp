/*
 * Runs the JSON-lines call protocol: each non-blank input line is parsed into a Call on the
 * reading thread, then handed to CallWorkers, whose worker runs the operation and answers through
 * AnswerWriter. The writer's mutex is the only state the workers share, so each answer line stays
 * whole even when calls finish together. runBridge must wait for the workers before returning,
 * because the queued work refers to its local writer and to the App.
 */
#include "cli/bridge.h"

#include <istream>
#include <mutex>
#include <ostream>
#include <string>

#include "core/call_workers.h"
#include "core/operations.h"

namespace talverin {

namespace {

// Answers are written whole, one line at a time, by whichever call finishes.
class AnswerWriter {
public:
    explicit AnswerWriter(std::ostream& out) : out_(out) {}

    void result(const JsonValue& id, const Json& value) { write({{"id", Json(id)}, {"result", value}}); }
    void error(const JsonValue& id, const std::string& text) { write({{"id", Json(id)}, {"error", text}}); }

private:
    void write(const Json& answer) {
        // The whole line is built before locking so the lock covers only the write; the replace
        // handler turns invalid UTF-8 into replacement characters instead of throwing, and the
        // flush lets the reader see each answer as soon as it is written.
        const std::string line = answer.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
        std::lock_guard lock(mutex_);
        out_ << line << std::flush;
    }

    std::mutex mutex_;
    std::ostream& out_;
};

struct Call {
    JsonValue id;
    std::string name;
    JsonValue args;
};

Result<Call> parseCall(const std::string& line) {
    auto parsed = parseJson(line);
    if (!parsed) return Error{"调用被拒绝: 该行" + parsed.error().message};
    JsonValue& message = parsed.value();
    if (!message.is_object()) return Error{"调用被拒绝: 该行应为 JSON 对象"};
    Call call;
    // A missing id leaves the default value, which is echoed back as it is.
    if (auto id = message.find("id"); id != message.end()) call.id = *id;
    const auto name = message.find("name");
    if (name == message.end() || !name->is_string()) return Error{"调用被拒绝: 缺少操作名 name"};
    call.name = name->get<std::string>();
    const auto args = message.find("args");
    // Missing or null args become an empty argument list.
    call.args = (args == message.end() || args->is_null()) ? JsonValue::array() : *args;
    return call;
}

// The id of a malformed line, when one can still be read from it.
JsonValue idOf(const std::string& line) {
    auto parsed = parseJson(line);
    if (parsed && parsed.value().is_object()) {
        if (auto id = parsed.value().find("id"); id != parsed.value().end()) return *id;
    }
    return nullptr;
}

}  // namespace

int runBridge(App& app, std::istream& in, std::ostream& out) {
    AnswerWriter answers(out);
    CallWorkers workers;
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto call = parseCall(line);
        if (!call) {
            answers.error(idOf(line), call.error().message);
            continue;
        }
        // Copied before the call is moved into the task, because a failed submit still has to
        // answer with this id.
        const JsonValue id = call.value().id;
        const bool queued = workers.submit([&app, &answers, call = std::move(call).value()] {
            const CallOutcome outcome = callOperation(app, call.name, call.args);
            if (outcome.kind == CallOutcome::Kind::Success) {
                answers.result(call.id, outcome.value);
            } else {
                answers.error(call.id, outcome.text);
            }
        });
        if (!queued) answers.error(id, "调用被拒绝: 无法启动工作线程");
    }
    workers.waitIdle();  // every call still running is answered before the end
    return 0;
}

}  // namespace talverin
