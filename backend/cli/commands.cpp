/*
 * Turns each parsed command into one or more calls of the operation table and prints the result
 * for a person: a table of servers, a few label-value lines, or the operation's JSON under --json.
 * kCommands is the single description of the commands, read both by parseCommand to decide which
 * options and codes are allowed and by the help texts. Commands that take codes first fetch the
 * server list and refuse unknown codes before anything changes; failures go to standard error and
 * become exit statuses through report. While a test runs, ProgressLine draws a ticking line on
 * standard error from its own thread.
 */
#include "cli/commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include "cli/exit_status.h"
#include "cli/table.h"
#include "cli/text_width.h"
#include "core/operations.h"

namespace talverin::cli {

namespace {

// ---- The commands, their options and help -------------------------------------------

struct CommandInfo {
    std::string_view name;
    std::string_view usage;    // after "talverin-cli "
    std::string_view summary;  // one line for the program's help
    std::string_view details;  // the rest of the command's help
    bool takesCodes;           // CODE arguments
    // Whether --yes or -y is accepted; otherwise parseCommand rejects it as an unknown option.
    bool takesYes;
    // Whether --loss is accepted; otherwise it is an unknown option.
    bool takesLoss;
};

// Appended to every command's help by commandHelp, since parseCommand accepts --json for every
// command.
constexpr std::string_view kJsonOption = "  --json    输出操作的 JSON 结果（与 call 相同），不输出表格\n";

constexpr CommandInfo kCommands[] = {
    {"list", "list [--json]", "列出服务器：代码、名称、第一个地址 (+其余个数)、延迟、丢包率",
     "下载服务器列表并以表格列出。\n", false, false, false},
    {"test", "test [--loss [CODE ...]] [--json]",
     "测试每个服务器的延迟（以及给定或全部服务器的丢包率），按结果排序",
     "先测试全部服务器的延迟，列表按延迟排序。\n"
     "  --loss    随后测试丢包率：给出代码时只测这些服务器，否则测全部；列表按丢包率排序\n"
     "在终端上，标准错误输出显示进度行。\n",
     true, false, true},
    {"lock", "lock CODE [CODE ...] [--yes] [--json]", "只保留这些服务器，阻止其余服务器的中继地址",
     "锁定前先确认：标准输入是终端时询问 [y/N]，只有回答 y 才锁定。\n"
     "  --yes, -y 不询问，直接锁定\n"
     "标准输入不是终端（脚本、管道）且没有 --yes 时不锁定，退出状态为 2。\n"
     "未知的服务器代码会被列出，什么也不改变（退出状态 2）。\n",
     true, true, false},
    {"clear", "clear [--json]", "清除锁定规则", "移除锁定写入的防火墙规则。\n", false, false, false},
    {"status", "status [--json]", "显示当前生效的锁定及其是否落后于当前目录",
     "从防火墙读取当前的锁定：是否锁定、阻止的地址数、保留的区域、目录版本，\n"
     "以及与当前目录相比漏封、误封的地址数和新增的区域。\n",
     false, false, false},
    {"dota2", "dota2 CODE [--json]", "显示强制使用该服务器的 Dota 2 控制台命令",
     "输出可粘贴到 Dota 2 控制台的命令；代码须是服务器列表中的代码。\n", true, false, false},
};

// Linear search of kCommands by exact name; null for any other name, which callers treat as no
// such command.
const CommandInfo* findCommand(std::string_view name) {
    for (const auto& command : kCommands)
        if (command.name == name) return &command;
    return nullptr;
}

// A lone "-" is not an option, so it is taken as a code or reported as an extra argument.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// ---- Running operations -------------------------------------------------------------

struct Called {
    bool ok = false;
    Json value;
    int status = kExitSuccess;  // the exit status when not ok
};

// An operation's outcome; a failure goes to standard error after `prefix`.
Called report(const CallOutcome& outcome, Console& console, std::string_view prefix = {}) {
    if (outcome.kind == CallOutcome::Kind::Success) return {true, outcome.value, kExitSuccess};
    console.err << prefix << outcome.text << '\n';
    // Refused maps to exit 2; every other non-success kind maps to exit 1, and the value is null.
    return {false, nullptr, outcome.kind == CallOutcome::Kind::Refused ? kExitRefused : kExitFailure};
}

// Runs one operation of the table and reports its outcome.
Called call(App& app, std::string_view name, const JsonValue& args, Console& console, std::string_view prefix = {}) {
    return report(callOperation(app, name, args), console, prefix);
}

// The operations take one argument, the list of codes, so codes a and b are sent as [["a","b"]].
JsonValue codesArgument(const std::vector<std::string>& codes) { return JsonValue::array({JsonValue(codes)}); }

// The codes in order, each once.
std::vector<std::string> distinct(const std::vector<std::string>& codes) {
    // Keeps the first occurrence of each code, so a, b, a gives a, b; the search is quadratic,
    // which suits the few codes of a command line.
    std::vector<std::string> out;
    for (const auto& code : codes)
        if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(code);
    return out;
}

const Json* serverByCode(const Json& servers, const std::string& code) {
    if (!servers.is_array()) return nullptr;
    for (const auto& server : servers)
        if (server.value("code", "") == code) return &server;
    return nullptr;
}

// Codes are compared exactly, as the lock compares them.
bool refuseUnknownCodes(const Json& servers, const std::vector<std::string>& codes, Console& console) {
    // Every unknown code is collected, so for a, x, y with x and y unknown one message lists x, y
    // and the result is true.
    std::string unknown;
    for (const auto& code : codes) {
        if (serverByCode(servers, code)) continue;
        unknown += (unknown.empty() ? "" : ", ") + code;
    }
    if (unknown.empty()) return false;
    console.err << "未知的服务器代码: " << unknown << '\n';
    return true;
}

// ---- The table of servers -----------------------------------------------------------

std::int64_t latencyOf(const Json& server) {
    const auto it = server.find("latency");
    // Absent or non-numeric latency reads as -1.
    return it != server.end() && it->is_number() ? it->get<std::int64_t>() : -1;
}

// The page's reading of latency: under 80 ms good, under 150 medium, else bad.
Cell latencyCell(std::int64_t latency) {
    // The not-measured marker is tested first; any other negative value is shown as a timeout.
    // Example: 120 gives 120ms in the medium tone.
    if (latency == kLatencyNotMeasured) return {"-", Tone::Plain};
    if (latency < 0) return {"超时", Tone::Muted};
    const Tone tone = latency < 80 ? Tone::Good : latency < 150 ? Tone::Medium : Tone::Bad;
    return {std::to_string(latency) + "ms", tone};
}

// The page's reading of loss: 0 good, up to 10 % medium, above bad; the tone follows
// the measured value, the text its whole number with halves rounded up.
Cell lossCell(const Json& server) {
    const auto it = server.find("packetLoss");
    // Absent, non-numeric or negative loss all show as "-".
    if (it == server.end() || !it->is_number()) return {"-", Tone::Plain};
    const double loss = it->get<double>();
    if (loss < 0) return {"-", Tone::Plain};
    const Tone tone = loss == 0 ? Tone::Good : loss <= 10 ? Tone::Medium : Tone::Bad;
    // Example: 2.5 becomes floor(3.0) = 3%, medium; 0.4 prints 0% yet stays medium, because the
    // tone uses the raw value.
    return {std::to_string(static_cast<std::int64_t>(std::floor(loss + 0.5))) + "%", tone};
}

std::string addressSummary(const Json& server) {
    const auto it = server.find("ips");
    // A missing, non-array or empty ips list shows as "-"; with three addresses the first is
    // followed by " (+2)", and a non-string first entry shows as "-".
    if (it == server.end() || !it->is_array() || it->empty()) return "-";
    std::string text = (*it)[0].is_string() ? (*it)[0].get<std::string>() : "-";
    if (it->size() > 1) text += " (+" + std::to_string(it->size() - 1) + ")";
    return text;
}

std::string serverTable(const Json& servers, const TerminalInfo& terminal) {
    Table table({{"代码"}, {"服务器名称", false, true}, {"IP地址", false, true}, {"延迟", true}, {"丢包率", true}});
    if (servers.is_array()) {
        for (const auto& server : servers) {
            table.addRow({{server.value("code", "")},
                          {server.value("name", "")},
                          {addressSummary(server)},
                          latencyCell(latencyOf(server)),
                          lossCell(server)});
        }
    }
    // Width fitting applies only when standard output is a terminal; 0 tells the table to keep its
    // natural widths.
    return table.render(terminal.outIsTerminal ? terminal.outWidth : 0, terminal.colour);
}

// ---- The progress line --------------------------------------------------------------

// "正在测试延迟...请稍候... 3 秒" on standard error while an operation runs, when standard
// error is a terminal; the line is wiped when the operation ends.
class ProgressLine {
public:
    ProgressLine(Console& console, std::string text) : console_(console), text_(std::move(text)) {
        if (!console_.terminal.errIsTerminal) return;
        draw(0);  // at once: a quick operation shows its line too
        // The thread starts only after the first draw, so the two never write at once; when
        // standard error is not a terminal no thread exists and the destructor does nothing.
        thread_ = std::thread([this] { run(); });
    }
    ~ProgressLine() {
        if (!thread_.joinable()) return;
        {
            // done_ is set under the mutex so the waiting thread cannot miss it between its check
            // and its wait; joining before the wipe keeps a last redraw from landing after it.
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_one();
        thread_.join();
        // Overwrites the widest line drawn so far with spaces and returns the cursor to the line's
        // start.
        console_.err << '\r' << std::string(shownWidth_, ' ') << '\r' << std::flush;
    }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void draw(long long seconds) {
        const std::string line = text_ + " " + std::to_string(seconds) + " 秒";
        const std::size_t width = displayWidth(line);
        // Pads with spaces up to the widest earlier line, so a shorter text fully covers the
        // previous one; widths are display widths, not byte counts.
        console_.err << '\r' << line << std::string(shownWidth_ > width ? shownWidth_ - width : 0, ' ') << std::flush;
        shownWidth_ = std::max(shownWidth_, width);
    }

    void run() {
        const auto start = std::chrono::steady_clock::now();
        std::unique_lock lock(mutex_);
        // Redraws every 250 ms with the whole seconds elapsed; wait_for returns true and ends the
        // loop once done_ is set, and its predicate ignores spurious wakeups.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return done_; })) {
            draw(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count());
        }
    }

    Console& console_;
    std::string text_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::size_t shownWidth_ = 0;
    std::thread thread_;
};

// ---- The commands -------------------------------------------------------------------

int printJson(const Json& value, Console& console) {
    // Compact JSON on one line, as the call command prints it.
    console.out << value.dump() << '\n';
    return kExitSuccess;
}

int runList(App& app, const CommandLine& line, Console& console) {
    const Called list = call(app, "GetServerList", JsonValue::array(), console);
    if (!list.ok) return list.status;
    if (line.json) return printJson(list.value, console);
    console.out << serverTable(list.value, console.terminal);
    return kExitSuccess;
}

std::vector<std::string> allCodes(const Json& servers) {
    std::vector<std::string> codes;
    if (servers.is_array())
        for (const auto& server : servers) codes.push_back(server.value("code", ""));
    return codes;
}

int runTest(App& app, const CommandLine& line, Console& console) {
    const Called list = call(app, "GetServerList", JsonValue::array(), console);
    if (!list.ok) return list.status;
    const std::vector<std::string> codes = distinct(line.codes);
    // Codes are checked before any measurement, so an unknown code costs no test and exits 2.
    if (refuseUnknownCodes(list.value, codes, console)) return kExitRefused;

    // The progress line is gone before an error is written.
    CallOutcome outcome;
    {
        ProgressLine progress(console, "正在测试延迟...请稍候...");
        outcome = callOperation(app, "TestAllLatency", JsonValue::array());
    }
    Called measured = report(outcome, console, "延迟测试失败: ");
    if (!measured.ok) return measured.status;
    if (line.loss) {
        // Without codes the loss test covers every server of the latency result, in its order.
        const std::vector<std::string> lossCodes = codes.empty() ? allCodes(measured.value) : codes;
        {
            ProgressLine progress(console, "正在测试丢包率...请稍候...");
            outcome = callOperation(app, "TestSelectedPacketLoss", codesArgument(lossCodes));
        }
        // The loss result replaces the latency result, so what is printed comes from the loss
        // test.
        measured = report(outcome, console, "丢包率测试失败: ");
        if (!measured.ok) return measured.status;
    }
    if (line.json) return printJson(measured.value, console);
    console.out << serverTable(measured.value, console.terminal);
    return kExitSuccess;
}

// The page's confirmation: the names when there are few, the count otherwise.
std::string lockQuestion(const Json& servers, const std::vector<std::string>& codes) {
    const std::string count = std::to_string(codes.size());
    std::string text;
    // Up to eight codes are named, one per line, in the order of the server list rather than of
    // the command line; more than eight give only the count.
    if (codes.size() <= 8) {
        text = "确定要锁定到以下 " + count + " 个服务器区域吗？\n\n";
        for (const auto& server : servers) {
            const std::string code = server.value("code", "");
            if (std::find(codes.begin(), codes.end(), code) == codes.end()) continue;
            text += "• " + server.value("name", "") + " (" + code + ")\n";
        }
    } else {
        text = "确定要锁定到选中的 " + count + " 个服务器区域吗？\n";
    }
    return text + "\n注意：该功能对LSP/WFP类游戏加速器无效！\n";
}

bool confirmed(Console& console) {
    console.err << "确认锁定？[y/N] " << std::flush;
    std::string answer;
    // End of input counts as no; the newline ends the prompt line.
    if (!std::getline(console.in, answer)) {
        console.err << '\n';
        return false;
    }
    // Spaces, tabs and carriage returns are removed anywhere and ASCII letters lowered, so " Y e
    // s\r" still confirms; anything else, an empty line included, declines.
    answer.erase(std::remove_if(answer.begin(), answer.end(), [](char c) { return c == ' ' || c == '\r' || c == '\t'; }),
                 answer.end());
    std::transform(answer.begin(), answer.end(), answer.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    return answer == "y" || answer == "yes";
}

int runLock(App& app, const CommandLine& line, Console& console) {
    const Called list = call(app, "GetServerList", JsonValue::array(), console);
    if (!list.ok) return list.status;
    // Duplicates are dropped, so "lock a a" locks one region and reports a count of one.
    const std::vector<std::string> codes = distinct(line.codes);
    if (refuseUnknownCodes(list.value, codes, console)) return kExitRefused;

    if (!line.yes) {
        // Nobody at a terminal to ask: a script must say --yes itself.
        if (!console.terminal.inIsTerminal) {
            console.err << "锁定需要确认，但标准输入不是终端；确认无误请加 --yes（未做任何更改）\n";
            return kExitRefused;
        }
        // The question and prompt go to standard error, leaving standard output for the result.
        console.err << lockQuestion(list.value, codes);
        if (!confirmed(console)) {
            console.err << "已取消，未做任何更改\n";
            return kExitRefused;
        }
    }
    // Reached only after --yes or a yes answer; the distinct codes are sent as one list.
    const Called locked = call(app, "LockServers", codesArgument(codes), console, "锁定失败: ");
    if (!locked.ok) return locked.status;
    if (line.json) return printJson(locked.value, console);
    console.out << "操作完成，已锁定到 " << codes.size() << " 个服务器区域！\n";
    return kExitSuccess;
}

int runClear(App& app, const CommandLine& line, Console& console) {
    const Called cleared = call(app, "ClearLock", JsonValue::array(), console, "清除失败: ");
    if (!cleared.ok) return cleared.status;
    if (line.json) return printJson(cleared.value, console);
    console.out << "清除完成，锁定规则已移除！\n";
    return kExitSuccess;
}

std::string joinTexts(const Json& texts) {
    std::string out;
    // Each element must be a string; they are joined with ", ".
    for (const auto& text : texts) out += (out.empty() ? "" : ", ") + text.get<std::string>();
    return out;
}

// "label  value" lines with the values lined up by display width.
void printFields(const std::vector<std::pair<std::string, Cell>>& fields, Console& console) {
    std::size_t labelWidth = 0;
    // The widest label sets the column, and each value starts two spaces past it.
    for (const auto& [label, value] : fields) labelWidth = std::max(labelWidth, displayWidth(label));
    for (const auto& [label, value] : fields) {
        console.out << label << std::string(labelWidth - displayWidth(label) + 2, ' ');
        // Colour codes wrap only the value and only when colour is on, so they never count toward
        // alignment.
        const bool tinted = console.terminal.colour && value.tone != Tone::Plain;
        if (tinted) console.out << toneStart(value.tone);
        console.out << value.text;
        if (tinted) console.out << kToneEnd;
        console.out << '\n';
    }
}

int runStatus(App& app, const CommandLine& line, Console& console) {
    const Called status = call(app, "GetLockStatus", JsonValue::array(), console);
    if (!status.ok) return status.status;
    if (line.json) return printJson(status.value, console);
    const Json& s = status.value;
    // A missing locked field counts as not locked.
    if (!s.value("locked", false)) {
        // Without the rights to read the firewall, or when reading it failed, no lock
        // found is no proof there is none.
        const Called admin = call(app, "CheckAdmin", JsonValue::array(), console);
        // Only a JSON true counts; a failed or non-boolean CheckAdmin reads as unable to read, and
        // a failure's text has already gone to standard error.
        const bool canRead = admin.ok && admin.value == true;
        // Rights are tested before the known flag, so without them the state is unknown whatever
        // GetLockStatus reported.
        const Cell state = !canRead               ? Cell{"锁定状态未知（需要管理员权限）", Tone::Medium}
                           : !s.value("known", true) ? Cell{"锁定状态未知（无法读取防火墙规则）", Tone::Medium}
                                                     : Cell{"未锁定"};
        printFields({{"锁定状态", state}}, console);
        return kExitSuccess;
    }
    const std::int64_t missing = s.value("missing", std::int64_t{0});
    const std::int64_t extra = s.value("extra", std::int64_t{0});
    const Json newCodes = s.value("newCodes", Json::array());
    // Stale when any address is missed or wrongly blocked or any region is new; each count
    // defaults to 0 when absent.
    const bool stale = missing > 0 || extra > 0 || !newCodes.empty();
    std::vector<std::pair<std::string, Cell>> fields = {
        {"锁定状态", {"已锁定", Tone::Good}},
        {"阻止地址", {std::to_string(s.value("blockedAddresses", std::int64_t{0})) + " 个"}},
        {"保留区域", s["keptCodes"].is_array() ? Cell{joinTexts(s["keptCodes"])} : Cell{"未记录", Tone::Muted}},
        {"目录版本", s["revision"].is_number() ? Cell{std::to_string(s["revision"].get<std::int64_t>())}
                                               : Cell{"未记录", Tone::Muted}},
        {"规则状态", stale ? Cell{"锁定规则已过期: 漏封 " + std::to_string(missing) + " 个地址，误封 " +
                                      std::to_string(extra) + " 个地址，新增 " + std::to_string(newCodes.size()) +
                                      " 个区域",
                                  Tone::Medium}
                           : Cell{"与当前目录一致", Tone::Good}},
    };
    // The new regions get their own line only when there are any.
    if (!newCodes.empty()) fields.push_back({"新增区域", {joinTexts(newCodes)}});
    printFields(fields, console);
    return kExitSuccess;
}

int runDota2(App& app, const CommandLine& line, Console& console) {
    const Called list = call(app, "GetServerList", JsonValue::array(), console);
    if (!list.ok) return list.status;
    if (refuseUnknownCodes(list.value, line.codes, console)) return kExitRefused;
    // parseCommand requires exactly one code for dota2, so codes[0] is that code, already checked
    // against the list.
    const Called command = call(app, "GetDota2Command", JsonValue::array({line.codes[0]}), console);
    if (!command.ok) return command.status;
    if (line.json) return printJson(command.value, console);
    // The result is printed as plain text, ready to paste.
    console.out << command.value.get<std::string>() << '\n';
    return kExitSuccess;
}

}  // namespace

bool isCommand(std::string_view name) { return findCommand(name) != nullptr; }

ParsedCommand parseCommand(std::string_view name, const std::vector<std::string>& args) {
    const CommandInfo* command = findCommand(name);
    if (!command) return {std::nullopt, "未知的命令: " + std::string(name)};
    CommandLine line;
    line.name = std::string(name);
    // Arguments are read left to right and the first bad one ends parsing with its message; --help
    // and --json are accepted by every command, --yes and --loss only where kCommands allows them.
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") line.help = true;
        else if (arg == "--json") line.json = true;
        else if (command->takesYes && (arg == "--yes" || arg == "-y")) line.yes = true;
        else if (command->takesLoss && arg == "--loss") line.loss = true;
        else if (isOption(arg)) return {std::nullopt, "未知的选项: " + arg};
        else if (!command->takesCodes) return {std::nullopt, "多余的参数: " + arg};
        else line.codes.push_back(arg);
    }
    // Help comes before the count checks, so "lock --help" is accepted with no codes; an unknown
    // option anywhere is still an error.
    if (line.help) return {line, {}};
    // Codes for test only pick the servers of the loss test, so without --loss they are refused.
    if (name == "test" && !line.codes.empty() && !line.loss) {
        return {std::nullopt, "服务器代码只能跟在 --loss 之后"};
    }
    if (name == "lock" && line.codes.empty()) return {std::nullopt, "lock 需要至少一个服务器代码"};
    if (name == "dota2" && line.codes.size() != 1) return {std::nullopt, "dota2 需要恰好一个服务器代码"};
    return {line, {}};
}

std::string programHelp() {
    std::vector<std::pair<std::string_view, std::string_view>> lines;
    for (const auto& command : kCommands) lines.emplace_back(command.usage, command.summary);
    lines.emplace_back("call OPERATION [ARG_JSON ...]", "运行一个操作，输出其 JSON 结果（供脚本使用）");
    lines.emplace_back("bridge", "从标准输入逐行读取调用（JSON 行），逐行回答");
    std::size_t width = 0;
    // Widths use byte length, which equals display width for these ASCII usage strings.
    for (const auto& [usage, summary] : lines) width = std::max(width, usage.size());

    std::string text = "用法: talverin-cli [--catalogue URL] [--ca-file FILE] COMMAND [选项]\n\n命令:\n";
    for (const auto& [usage, summary] : lines) {
        text += "  " + std::string(usage) + std::string(width - usage.size() + 2, ' ') + std::string(summary) + "\n";
    }
    return text +
           "\n"
           "选项:\n"
           "  --catalogue URL   目录服务的地址（默认为程序内置的地址）\n"
           "  --ca-file FILE    验证目录服务证书所用的 CA 证书文件\n"
           "  --help, -h        显示帮助；COMMAND --help 显示该命令的帮助\n"
           "\n"
           "表格的颜色只在标准输出是终端且没有设置 NO_COLOR 时出现。\n"
           "退出状态: 0 成功；1 操作失败；2 什么也没有做（用法错误、未知代码、未确认）。\n";
}

std::string commandUsage(std::string_view name) {
    const CommandInfo* command = findCommand(name);
    // An unknown name falls back to the whole program's help.
    return command ? "用法: talverin-cli [--catalogue URL] [--ca-file FILE] " + std::string(command->usage) + "\n"
                : programHelp();
}

std::string commandHelp(std::string_view name) {
    const CommandInfo* command = findCommand(name);
    if (!command) return programHelp();
    // Built as the usage line, the summary with a closing full stop, the details, then the shared
    // --json and --help lines.
    return commandUsage(name) + "\n" + std::string(command->summary) + "。\n" + std::string(command->details) +
           std::string(kJsonOption) + "  --help    显示本帮助\n";
}

int runCommand(App& app, const CommandLine& line, Console& console) {
    if (line.name == "list") return runList(app, line, console);
    if (line.name == "test") return runTest(app, line, console);
    if (line.name == "lock") return runLock(app, line, console);
    if (line.name == "clear") return runClear(app, line, console);
    if (line.name == "status") return runStatus(app, line, console);
    if (line.name == "dota2") return runDota2(app, line, console);
    // A name no branch handles prints the program help, since commandUsage finds no such command,
    // and exits 2.
    console.err << commandUsage(line.name);
    return kExitRefused;
}

}  // namespace talverin::cli
