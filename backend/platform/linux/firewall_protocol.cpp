/*
 * Builds and checks the one-line JSON messages passed between the program and the firewall helper.
 * The program encodes requests with the encode*Request functions. The helper parses them with
 * parseHelperRequest and replies with encodeDone, encodeMode, encodeRules, encodeTraffic or
 * encodeRefusal. The program then reads that reply with the matching read*Answer function. Both
 * directions share the same JSON field layout, through recordJson, textArray and readRecord, so
 * what one side writes the other reads back. Request errors carry the kRefused prefix. Answer
 * errors either pass the helper's own text through or carry the "unreadable" prefix.
 */
#include "platform/linux/firewall_protocol.h"

#include <algorithm>
#include <initializer_list>

#include "core/json_fields.h"

namespace talverin::linux_platform {

namespace {

// The prefix that refused() and parseHelperRequest put before every reason a request is turned
// away.
constexpr std::string_view kRefused = "请求被拒绝";

// Three levels (request, record, codes); every address and code one value.
constexpr JsonLimits kRequestLimits{.maxDepth = 3, .maxValues = 400000};
// Four levels cover the deepest answer: the answer object, then rules, then record, then the codes
// array.
constexpr JsonLimits kAnswerLimits{.maxDepth = 4, .maxValues = 400000};

Error refused(const std::string& why) { return Error::wrap(kRefused, Error{why}); }

// A compact dump has no line breaks and escapes any newline inside strings, so the trailing
// newline is the only one. The replace handler substitutes invalid UTF-8 instead of throwing.
std::string line(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n"; }

// Writes an absent record as null. A record with no revision writes "revision":null; for example,
// codes {"x"} with revision 3 gives {"codes":["x"],"revision":3}.
Json recordJson(const std::optional<LockRecord>& record) {
    if (!record) return nullptr;
    Json codes = Json::array();
    for (const auto& code : record->keptCodes) codes.push_back(code);
    Json object{{"codes", std::move(codes)}};
    object["revision"] = record->revision ? Json(*record->revision) : Json(nullptr);
    return object;
}

// True for an empty object. Otherwise every key must appear in the allowed list, which is how
// unknown members get rejected.
bool onlyMembers(const JsonValue& object, std::initializer_list<std::string_view> allowed) {
    return std::all_of(object.items().begin(), object.items().end(), [&](const auto& member) {
        return std::find(allowed.begin(), allowed.end(), member.key()) != allowed.end();
    });
}

// Stops at the first element that is not a string and names it in the error by its index, such as
// addresses[2]. An empty array is accepted here; callers decide whether empty is allowed.
Result<std::vector<std::string>> textArray(const JsonValue& value, const std::string& path) {
    if (!value.is_array()) return wrongType(path, "数组", value);
    std::vector<std::string> texts;
    texts.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!value[i].is_string()) return wrongType(path + "[" + std::to_string(i) + "]", "文本", value[i]);
        texts.push_back(value[i].get<std::string>());
    }
    return texts;
}

// null means "no record" and yields an empty optional. "codes" is required, while "revision" may
// be missing or null. Any member other than these two makes the value fail as a whole.
Result<std::optional<LockRecord>> readRecord(const JsonValue& value) {
    if (value.is_null()) return std::optional<LockRecord>{};
    if (!value.is_object() || !onlyMembers(value, {"codes", "revision"})) return wrongType("record", "锁定记录", value);
    LockRecord record;
    const auto codes = value.find("codes");
    if (codes == value.end()) return Error{"record 缺少 codes"};
    auto texts = textArray(*codes, "record.codes");
    if (!texts) return texts.error();
    record.keptCodes = std::move(texts).value();
    if (const auto revision = value.find("revision"); revision != value.end() && !revision->is_null()) {
        if (!revision->is_number_integer()) return wrongType("record.revision", "整数", *revision);
        record.revision = revision->get<std::int64_t>();
    }
    return std::optional<LockRecord>{std::move(record)};
}

// "record" is optional. Every address text must parse, or the whole lock fails, and an empty
// address list is refused before any parsing.
Result<HelperRequest> readLock(const JsonValue& message) {
    if (!onlyMembers(message, {"op", "addresses", "record"})) return Error{"lock 带有未知成员"};
    const auto addresses = message.find("addresses");
    if (addresses == message.end()) return Error{"lock 缺少 addresses"};
    auto texts = textArray(*addresses, "addresses");
    if (!texts) return texts.error();
    if (texts.value().empty()) return Error{"没有指定要阻止的IP地址"};
    auto parsed = parseAddresses(texts.value());
    if (!parsed) return parsed.error();
    HelperRequest request{HelperRequest::Op::Lock, std::move(parsed).value(), std::nullopt};
    if (const auto record = message.find("record"); record != message.end()) {
        auto read = readRecord(*record);
        if (!read) return read.error();
        request.record = std::move(read).value();
    }
    return request;
}

// Unlike lock, watch takes no record member, so one sent with it is refused as unknown.
Result<HelperRequest> readWatch(const JsonValue& message) {
    if (!onlyMembers(message, {"op", "addresses"})) return Error{"watch 带有未知成员"};
    const auto addresses = message.find("addresses");
    if (addresses == message.end()) return Error{"watch 缺少 addresses"};
    auto texts = textArray(*addresses, "addresses");
    if (!texts) return texts.error();
    if (texts.value().empty()) return Error{"没有可统计的中继地址"};
    auto parsed = parseAddresses(texts.value());
    if (!parsed) return parsed.error();
    return HelperRequest{HelperRequest::Op::Watch, std::move(parsed).value(), std::nullopt};
}

// Only a non-negative integer counts. A negative, fractional, string or missing value all give the
// same "missing" error.
Result<std::uint64_t> count(const JsonValue& entry, const char* name) {
    const auto value = entry.find(name);
    if (value == entry.end() || !value->is_number_unsigned()) return Error{std::string("缺少 ") + name};
    return value->get<std::uint64_t>();
}

// packets and bytes are both read before either error is returned, so a missing packets count is
// the one reported. A missing or null dropped leaves dropped unset.
Result<AddressTraffic> readTrafficEntry(const JsonValue& entry) {
    if (!entry.is_object()) return Error{"流量条目应为 JSON 对象"};
    const auto address = entry.find("address");
    const auto parsed = address != entry.end() && address->is_string() ? parseIpv4(address->get<std::string>())
                                                                      : std::nullopt;
    if (!parsed) return Error{"流量条目的地址无效"};
    auto packets = count(entry, "packets");
    auto bytes = count(entry, "bytes");
    if (!packets) return packets.error();
    if (!bytes) return bytes.error();
    AddressTraffic traffic{*parsed, packets.value(), bytes.value(), std::nullopt};
    if (const auto dropped = entry.find("dropped"); dropped != entry.end() && !dropped->is_null()) {
        auto drops = count(entry, "dropped");
        if (!drops) return drops.error();
        traffic.dropped = drops.value();
    }
    return traffic;
}

// The answer as an object that says it succeeded; a refusal's text comes back as the error.
Result<JsonValue> readAnswer(std::string_view text) {
    auto parsed = parseJson(text, kAnswerLimits);
    if (!parsed) return Error{"防火墙助手的回答无法读取: " + parsed.error().message};
    JsonValue& answer = parsed.value();
    if (!answer.is_object()) return Error{"防火墙助手的回答无法读取: 应为 JSON 对象"};
    // "error" is checked before "ok", so an answer that holds both is taken as a refusal.
    if (const auto error = answer.find("error"); error != answer.end()) {
        return Error{error->is_string() ? error->get<std::string>() : std::string("防火墙助手报告了错误")};
    }
    const auto ok = answer.find("ok");
    // "ok" must be present and equal true; any other value makes the line unreadable.
    if (ok == answer.end() || *ok != true) return Error{"防火墙助手的回答无法读取: 缺少 ok"};
    return std::move(answer);
}

// Gives the same prefix as readAnswer's own read failures, for faults found after the answer
// object was accepted.
Error unreadable(const Error& why) { return Error{"防火墙助手的回答无法读取: " + why.message}; }

}  // namespace

// These five requests carry only "op", which is all parseHelperRequest accepts for them.
std::string encodeModeRequest() { return line({{"op", "mode"}}); }
std::string encodeClearRequest() { return line({{"op", "clear"}}); }
std::string encodeReadRequest() { return line({{"op", "read"}}); }
std::string encodeUnwatchRequest() { return line({{"op", "unwatch"}}); }
std::string encodeTrafficRequest() { return line({{"op", "traffic"}}); }

std::string encodeWatchRequest(const std::vector<Ipv4Address>& watched) {
    Json addresses = Json::array();
    for (const auto& address : watched) addresses.push_back(formatIpv4(address));
    return line({{"op", "watch"}, {"addresses", std::move(addresses)}});
}

// The "record" member is omitted entirely when there is none, which readLock then reads as no
// record.
std::string encodeLockRequest(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record) {
    Json addresses = Json::array();
    for (const auto& address : blocked) addresses.push_back(formatIpv4(address));
    Json request{{"op", "lock"}, {"addresses", std::move(addresses)}};
    if (record) request["record"] = recordJson(record);
    return line(request);
}

Result<HelperRequest> parseHelperRequest(std::string_view text) {
    // The length is checked before parsing, so an oversized line never reaches the JSON parser.
    if (text.size() > kHelperMaxRequestBytes) return refused("请求过长");
    auto parsed = parseJson(text, kRequestLimits);
    if (!parsed) return refused("该行" + parsed.error().message);
    const JsonValue& message = parsed.value();
    if (!message.is_object()) return refused("该行应为 JSON 对象");
    const auto op = message.find("op");
    if (op == message.end() || !op->is_string()) return refused("缺少操作名 op");
    const std::string name = op->get<std::string>();
    if (name == "lock") {
        auto lock = readLock(message);
        if (!lock) return Error::wrap(kRefused, lock.error());
        return lock;
    }
    if (name == "watch") {
        auto watch = readWatch(message);
        if (!watch) return Error::wrap(kRefused, watch.error());
        return watch;
    }
    // The plain operations take no arguments: {"op":"read","x":1} is refused for having an unknown
    // member.
    const std::pair<std::string_view, HelperRequest::Op> plain[] = {
        {"mode", HelperRequest::Op::Mode},       {"clear", HelperRequest::Op::Clear},
        {"read", HelperRequest::Op::Read},       {"unwatch", HelperRequest::Op::Unwatch},
        {"traffic", HelperRequest::Op::Traffic}};
    for (const auto& [known, kind] : plain) {
        if (name != known) continue;
        if (!onlyMembers(message, {"op"})) return refused(name + " 带有未知成员");
        return HelperRequest{kind, {}, std::nullopt};
    }
    // The name is re-dumped as a JSON string, so quotes or control characters in it appear escaped
    // in the refusal text.
    return refused("未知操作 " + Json(name).dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string encodeDone() { return line({{"ok", true}}); }
std::string encodeMode(std::string_view mode) { return line({{"ok", true}, {"mode", mode}}); }
// The helper's error text goes out under "error", which readAnswer passes back to the program
// unchanged.
std::string encodeRefusal(std::string_view text) { return line({{"error", text}}); }

std::string encodeRules(const RulesInForce& rules) {
    Json blocked = Json::array();
    for (const auto& address : rules.blocked) blocked.push_back(formatIpv4(address));
    Json object{{"udp", rules.udpRule}, {"icmp", rules.icmpRule}, {"blocked", std::move(blocked)}};
    // A missing record is sent as null, and readRecord on the program's side reads null back as no
    // record.
    object["record"] = recordJson(rules.record);
    return line({{"ok", true}, {"rules", std::move(object)}});
}

std::string encodeTraffic(const std::vector<AddressTraffic>& traffic) {
    Json entries = Json::array();
    for (const auto& entry : traffic) {
        Json object{{"address", formatIpv4(entry.address)}, {"packets", entry.packets}, {"bytes", entry.bytes}};
        // A dropped count the helper did not gather goes out as null, and readTrafficEntry reads
        // it back as unset.
        object["dropped"] = entry.dropped ? Json(*entry.dropped) : Json(nullptr);
        entries.push_back(std::move(object));
    }
    return line({{"ok", true}, {"traffic", std::move(entries)}});
}

// Extra members beside "ok" are ignored; only success or the refusal text matters.
Status readDoneAnswer(std::string_view text) {
    auto answer = readAnswer(text);
    if (!answer) return answer.error();
    return {};
}

Result<std::string> readModeAnswer(std::string_view text) {
    auto answer = readAnswer(text);
    if (!answer) return answer.error();
    const auto mode = answer.value().find("mode");
    if (mode == answer.value().end() || !mode->is_string()) return unreadable(Error{"缺少 mode"});
    return mode->get<std::string>();
}

Result<RulesInForce> readRulesAnswer(std::string_view text) {
    auto answer = readAnswer(text);
    if (!answer) return answer.error();
    const auto rules = answer.value().find("rules");
    if (rules == answer.value().end() || !rules->is_object()) return unreadable(Error{"缺少 rules"});
    RulesInForce read;
    const auto udp = rules->find("udp");
    const auto icmp = rules->find("icmp");
    const auto blocked = rules->find("blocked");
    if (udp == rules->end() || !udp->is_boolean() || icmp == rules->end() || !icmp->is_boolean()) {
        return unreadable(Error{"缺少 udp 或 icmp"});
    }
    read.udpRule = udp->get<bool>();
    read.icmpRule = icmp->get<bool>();
    // udp and icmp must both be booleans and blocked must be present; "record" may be missing,
    // which leaves read.record unset.
    if (blocked == rules->end()) return unreadable(Error{"缺少 blocked"});
    auto texts = textArray(*blocked, "rules.blocked");
    if (!texts) return unreadable(texts.error());
    auto addresses = parseAddresses(texts.value());
    if (!addresses) return unreadable(addresses.error());
    read.blocked = std::move(addresses).value();
    if (const auto record = rules->find("record"); record != rules->end()) {
        auto parsed = readRecord(*record);
        if (!parsed) return unreadable(parsed.error());
        read.record = std::move(parsed).value();
    }
    return read;
}

// An empty traffic array gives an empty list. A single bad entry makes the whole answer unreadable
// rather than being skipped.
Result<std::vector<AddressTraffic>> readTrafficAnswer(std::string_view text) {
    auto answer = readAnswer(text);
    if (!answer) return answer.error();
    const auto entries = answer.value().find("traffic");
    if (entries == answer.value().end() || !entries->is_array()) return unreadable(Error{"缺少 traffic"});
    std::vector<AddressTraffic> traffic;
    traffic.reserve(entries->size());
    for (const auto& entry : *entries) {
        auto read = readTrafficEntry(entry);
        if (!read) return unreadable(read.error());
        traffic.push_back(read.value());
    }
    return traffic;
}

}  // namespace talverin::linux_platform
