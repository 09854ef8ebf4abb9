/*
 * Routes a named call from the page to one of App's operations through a static table.
 * callOperation finds the first entry whose name matches, and decodeArguments checks that the JSON
 * is an array with exactly as many items as the entry has params. Each item is then decoded into
 * the variant alternative its Param names. The entry's run lambda calls App with those typed
 * values, and an encode overload turns the Result or Status into a Success or Failure outcome. Any
 * decoding problem stops the call as Refused before App is touched.
 */
#include "core/operations.h"

#include <array>
#include <functional>
#include <optional>
#include <variant>

#include "core/server_json.h"

namespace talverin {

namespace {

// Each kind has exactly one Argument alternative: Text is a string, TextList is a TextList and
// ServerList is a ServerListArg. decodeArgument produces that pairing and the accessors of
// Arguments depend on it.
enum class Param { Text, TextList, ServerList };

using TextList = std::vector<std::string>;
// A list of servers from the page; nullopt when the page sent null.
using ServerListArg = std::optional<ServerList>;
using Argument = std::variant<std::string, TextList, ServerListArg>;

// The accessors index without bounds checks and use std::get, which throws bad_variant_access on
// the wrong alternative. A run lambda must therefore read index i only through the accessor that
// matches params[i]; the count check in decodeArguments keeps i in range.
struct Arguments {
    std::vector<Argument> values;
    const std::string& text(std::size_t i) const { return std::get<std::string>(values[i]); }
    const TextList& texts(std::size_t i) const { return std::get<TextList>(values[i]); }
    const ServerListArg& servers(std::size_t i) const { return std::get<ServerListArg>(values[i]); }
};

// params gives both the number and the kinds of the arguments; run receives them already decoded.
struct Operation {
    std::string_view name;
    std::vector<Param> params;
    std::function<CallOutcome(App&, const Arguments&)> run;
};

CallOutcome success(Json value) { return {CallOutcome::Kind::Success, std::move(value), {}}; }
// A failure carries only the error's message, with a null value.
CallOutcome failure(const Error& error) { return {CallOutcome::Kind::Failure, nullptr, error.message}; }
CallOutcome refusal(std::string text) { return {CallOutcome::Kind::Refused, nullptr, std::move(text)}; }

CallOutcome encode(const Result<ServerList>& result) {
    return result ? success(toJson(result.value())) : failure(result.error());
}
// A successful Status encodes as JSON null.
CallOutcome encode(const Status& status) { return status ? success(nullptr) : failure(status.error()); }

Json encode(const AppInfo& info) {
    Json object = Json::object();  // keys in sorted order, as the page has always seen them
    object["firewallMode"] = info.firewallMode;
    object["hostname"] = info.hostname;
    object["isAdmin"] = info.isAdmin;
    object["serverCount"] = info.serverCount;
    return object;
}

// Always an array, so an empty list encodes as [] rather than null.
Json encodeTexts(const std::vector<std::string>& texts) {
    Json array = Json::array();
    for (const auto& text : texts) array.push_back(text);
    return array;
}

// The optional keptCodes and revision become null when absent, so the page can tell "unknown"
// apart from an empty list or a zero.
Json encode(const LockStatus& status) {
    Json object = Json::object();
    object["locked"] = status.locked;
    object["known"] = status.known;
    object["blockedAddresses"] = status.blockedAddresses;
    object["keptCodes"] = status.keptCodes ? encodeTexts(*status.keptCodes) : Json(nullptr);
    object["revision"] = status.revision ? Json(*status.revision) : Json(nullptr);
    object["missing"] = status.missing;
    object["extra"] = status.extra;
    object["newCodes"] = encodeTexts(status.newCodes);
    return object;
}

// The two kept counts and the blocked count are sent as numbers, and the blocked addresses that
// answered are sent as a list of texts.
CallOutcome encode(const Result<LockVerification>& result) {
    if (!result) return failure(result.error());
    const LockVerification& verification = result.value();
    Json object = Json::object();
    object["blockedProbed"] = verification.blockedProbed;
    object["blockedAnswered"] = encodeTexts(verification.blockedAnswered);
    object["keptProbed"] = verification.keptProbed;
    object["keptAnswered"] = verification.keptAnswered;
    return success(std::move(object));
}

// Every server with a count, as a list even when it is empty.
CallOutcome encode(const Result<std::vector<RelayTraffic>>& result) {
    if (!result) return failure(result.error());
    Json rows = Json::array();
    for (const auto& row : result.value()) {
        Json object = Json::object();
        object["code"] = row.code;
        object["packets"] = row.packets;
        object["bytes"] = row.bytes;
        // null means no back end reported drops for any of this server's addresses; it is distinct
        // from a count of 0.
        object["dropped"] = row.dropped ? Json(*row.dropped) : Json(nullptr);
        rows.push_back(std::move(object));
    }
    return success(std::move(rows));
}

// Built once on the first call; C++ guarantees this static initialisation even under concurrent
// first calls. Lookup is a linear scan that stops at the first match, so a repeated name would
// hide every later entry. The order here is the order operationNames reports.
const std::vector<Operation>& operationTable() {
    static const std::vector<Operation> table = {
        {"GetAppInfo", {}, [](App& app, const Arguments&) { return success(encode(app.GetAppInfo())); }},
        {"CheckAdmin", {}, [](App& app, const Arguments&) { return success(app.CheckAdmin()); }},
        {"GetDota2Command", {Param::Text},
         [](App& app, const Arguments& a) { return success(app.GetDota2Command(a.text(0))); }},
        {"GetServerList", {}, [](App& app, const Arguments&) { return encode(app.GetServerList()); }},
        {"FetchServerData", {}, [](App& app, const Arguments&) { return encode(app.FetchServerData()); }},
        {"TestAllLatency", {}, [](App& app, const Arguments&) { return encode(app.TestAllLatency()); }},
        {"TestLatency", {Param::ServerList},
         [](App& app, const Arguments& a) {
             // The list comes back as it was given: [] stays [], null stays null.
             const ServerListArg& given = a.servers(0);
             // A null list is measured as an empty one. The error check comes first, so a failed
             // measurement is reported whether the list was null or empty.
             auto measured = app.TestLatency(given.value_or(ServerList{}));
             if (!measured) return failure(measured.error());
             // An explicit [] is answered with a literal empty array without going through toJson;
             // a null list instead falls through to toJson of whatever the measurement returned.
             if (given && given->empty()) return success(Json::array());
             return success(toJson(measured.value()));
         }},
        {"TestSingleLatency", {Param::Text},
         [](App& app, const Arguments& a) {
             auto latency = app.TestSingleLatency(a.text(0));
             return latency ? success(latency.value()) : failure(latency.error());
         }},
        {"TestPacketLoss", {Param::TextList},
         [](App& app, const Arguments& a) { return encode(app.TestPacketLoss(a.texts(0))); }},
        {"TestSelectedPacketLoss", {Param::TextList},
         [](App& app, const Arguments& a) { return encode(app.TestSelectedPacketLoss(a.texts(0))); }},
        {"GetFirewallMode", {}, [](App& app, const Arguments&) { return success(app.GetFirewallMode()); }},
        {"LockServers", {Param::TextList},
         [](App& app, const Arguments& a) { return encode(app.LockServers(a.texts(0))); }},
        {"ClearLock", {}, [](App& app, const Arguments&) { return encode(app.ClearLock()); }},
        {"AddFirewallRules", {Param::TextList},
         [](App& app, const Arguments& a) { return encode(app.AddFirewallRules(a.texts(0))); }},
        {"RemoveFirewallRules", {}, [](App& app, const Arguments&) { return encode(app.RemoveFirewallRules()); }},
        {"GetLockStatus", {}, [](App& app, const Arguments&) { return success(encode(app.GetLockStatus())); }},
        {"VerifyLock", {}, [](App& app, const Arguments&) { return encode(app.VerifyLock()); }},
        {"StartTrafficWatch", {}, [](App& app, const Arguments&) { return encode(app.StartTrafficWatch()); }},
        {"StopTrafficWatch", {}, [](App& app, const Arguments&) { return encode(app.StopTrafficWatch()); }},
        {"GetRelayTraffic", {}, [](App& app, const Arguments&) { return encode(app.GetRelayTraffic()); }},
    };
    return table;
}

// path names the argument in error texts, counted from 1. For TextList, a null decoded by
// readArray becomes an empty list. For ServerList, the nullopt is kept so the operation can tell
// null from [].
Result<Argument> decodeArgument(Param param, const JsonValue& value, const std::string& path) {
    switch (param) {
        case Param::Text: {
            auto text = readText(value, path);
            if (!text) return text.error();
            return Argument{std::move(text).value()};
        }
        case Param::TextList: {
            auto texts = readArray<std::string>(value, path, readText);
            if (!texts) return texts.error();
            return Argument{std::move(texts).value().value_or(TextList{})};
        }
        case Param::ServerList: {
            auto servers = readArray<ServerInfo>(value, path, readServerInfo);
            if (!servers) return servers.error();
            return Argument{ServerListArg{std::move(servers).value()}};
        }
    }
    // Reached only when param holds a value outside the three enumerators.
    return Error{"未知的参数类型"};
}

// Checks run in order: array shape, then exact count, then each item, stopping at the first bad
// one. For example, TestLatency called with [] fails the count check (1 expected, 0 received) and
// no item is decoded.
Result<Arguments> decodeArguments(const Operation& operation, const JsonValue& args) {
    if (!args.is_array()) return Error{"参数应为数组，实际为" + jsonTypeName(args)};
    if (args.size() != operation.params.size()) {
        return Error{std::string(operation.name) + " 需要 " + std::to_string(operation.params.size()) +
                     " 个参数，收到 " + std::to_string(args.size()) + " 个"};
    }
    Arguments decoded;
    for (std::size_t i = 0; i < args.size(); ++i) {
        auto argument = decodeArgument(operation.params[i], args[i], "参数" + std::to_string(i + 1));
        if (!argument) return argument.error();
        decoded.values.push_back(std::move(argument).value());
    }
    return decoded;
}

}  // namespace

// Only argument problems and unknown names become Refused. Errors that App itself returns come
// back through the entry's encode as Failure.
CallOutcome callOperation(App& app, std::string_view name, const JsonValue& args) {
    for (const auto& operation : operationTable()) {
        if (operation.name != name) continue;
        auto decoded = decodeArguments(operation, args);
        if (!decoded) return refusal("调用被拒绝: " + decoded.error().message);
        return operation.run(app, decoded.value());
    }
    return refusal("调用被拒绝: 没有名为 " + std::string(name) + " 的操作");
}

std::vector<std::string_view> operationNames() {
    std::vector<std::string_view> names;
    for (const auto& operation : operationTable()) names.push_back(operation.name);
    return names;
}

}  // namespace talverin
