// The line protocol between the program and talverin-firewall, the small helper that
// alone holds the right to change the firewall.
//
// Each request is one line holding one JSON object:
//   {"op":"mode"}                                   which mode the helper can serve
//   {"op":"lock","addresses":["a.b.c.d",...],"record":{"codes":[...],"revision":N}}
//   {"op":"clear"}
//   {"op":"read"}                                   the rules in force
//   {"op":"watch","addresses":["a.b.c.d",...]}      start the traffic watch
//   {"op":"unwatch"}                                stop it
//   {"op":"traffic"}                                its counts
// and each is answered with one line: {"ok":true, ...} or {"error":"<text>"}.
// "mode" answers {"ok":true,"mode":"nftables"} (or "None"); "read" answers
// {"ok":true,"rules":{"udp":B,"icmp":B,"blocked":[...],"record":{...}|null}}; "traffic"
// answers {"ok":true,"traffic":[{"address":"a.b.c.d","packets":N,"bytes":N,"dropped":N|null},...]}.
//
// The helper trusts nothing it is sent: a line that is too long, not JSON, not one of
// these requests, or holding an address that is not dotted IPv4 is refused whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/firewall_backend.h"

namespace talverin::linux_platform {

// The longest request line the helper reads. A lock of every relay address in the
// largest catalogue the program accepts (1 MiB) stays well under it.
inline constexpr std::size_t kHelperMaxRequestBytes = 2u << 20;
// The longest answer line the program reads (a read-back of the largest lock).
inline constexpr std::size_t kHelperMaxAnswerBytes = 8u << 20;
// The helper's one argument: it then answers mode and read only. The polkit action
// that lets it be started without a password names this argument.
inline constexpr const char* kReadOnlySwitch = "--read-only";

struct HelperRequest {
    enum class Op { Mode, Lock, Clear, Read, Watch, Unwatch, Traffic };
    Op op = Op::Mode;
    std::vector<Ipv4Address> addresses;  // Lock and Watch only, every one parsed
    std::optional<LockRecord> record;    // Lock only
};

std::string encodeModeRequest();
std::string encodeLockRequest(const std::vector<Ipv4Address>& blocked, const std::optional<LockRecord>& record);
std::string encodeClearRequest();
std::string encodeReadRequest();
std::string encodeWatchRequest(const std::vector<Ipv4Address>& watched);
std::string encodeUnwatchRequest();
std::string encodeTrafficRequest();

// One request line (without its newline); the error's text says why it was refused.
Result<HelperRequest> parseHelperRequest(std::string_view line);

// Answer lines, each ending in a newline.
std::string encodeDone();
std::string encodeMode(std::string_view mode);
std::string encodeRules(const RulesInForce& rules);
std::string encodeRefusal(std::string_view text);
std::string encodeTraffic(const std::vector<AddressTraffic>& traffic);

// One answer line read by the program: the error's text is the helper's own refusal or
// failure, passed on unchanged, or why the line itself could not be read.
Status readDoneAnswer(std::string_view line);
Result<std::string> readModeAnswer(std::string_view line);
Result<RulesInForce> readRulesAnswer(std::string_view line);
Result<std::vector<AddressTraffic>> readTrafficAnswer(std::string_view line);

}  // namespace talverin::linux_platform
