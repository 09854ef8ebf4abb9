// The records of the server catalogue: one server as the program shows, measures
// and locks it (ServerInfo), and the two catalogue documents it is built from.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talverin {

// Sentinels of the two measured fields.
inline constexpr std::int64_t kLatencyNotMeasured = -2;
inline constexpr std::int64_t kLatencyNoAnswer = -1;
inline constexpr double kPacketLossNotMeasured = -1;

// One point of presence of the relay network, as shown, measured and locked.
// JSON keys: name, code, desc, ips, note, geo, latency, packetLoss.
struct ServerInfo {
    std::string Name;
    std::string Code;  // identifies the server everywhere (selection, lock, Dota 2 command)
    std::string Desc;
    std::vector<std::string> IPs;      // relay addresses in catalogue order; empty travels as null
    std::string Note;                  // remarks joined by " - "
    std::optional<std::vector<double>> Geo;  // copied unchanged: absent (null) differs from []
    std::int64_t Latency = kLatencyNotMeasured;
    double PacketLoss = kPacketLossNotMeasured;

    bool operator==(const ServerInfo&) const = default;
};

// A list of servers. The back end never holds an empty list apart from an absent one,
// so an empty list travels to the page as null (see the operation table).
using ServerList = std::vector<ServerInfo>;

struct RelayInfo {
    std::string IPv4;                    // ipv4
    std::vector<std::int64_t> PortRange;  // port_range: read, not used
};

struct PopInfo {
    std::string Desc;                        // desc
    std::optional<std::vector<double>> Geo;  // geo
    std::int64_t Partners = 0;               // partners: read, not used
    std::int64_t Tier = 0;                   // tier: read, not used
    std::vector<RelayInfo> Relays;           // relays
    std::vector<std::string> Groups;         // groups
    std::optional<bool> HasGameServers;      // has_gameservers: absent differs from false
};

// The relay catalogue document. Pops are kept by code; the walk order over them is
// not part of any contract.
struct ServerListResponse {
    std::int64_t Revision = 0;  // kept with a lock
    std::map<std::string, PopInfo> Pops;
    bool Success = false;  // read, not checked
};

// One entry of the localized-name document, keyed by its display name.
struct ChinesePopInfo {
    std::string Desc;
    std::vector<RelayInfo> Relays;
    std::vector<std::string> Groups;
    std::optional<bool> HasGameServers;
};

struct ChineseNameResponse {
    std::map<std::string, ChinesePopInfo> Pops;
};

}  // namespace talverin
