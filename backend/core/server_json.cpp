/*
 * Converts ServerInfo and ServerList to the page's JSON and reads a server back from it. toJson
 * writes every key, using null for an empty address list or an absent geo, and passes doubles
 * through jsonNumber so integral values carry no fraction. readServerInfo starts from zeroed
 * measurements, fills only the members it finds, and fails on the first member of a wrong type.
 */
#include "core/server_json.h"

#include <array>
#include <cmath>

namespace talverin {

Json jsonNumber(double value) {
    // A finite, integral value smaller than 1e15 in size fits an int64 exactly: 30.0 becomes 30
    // and -1.0 becomes -1, while 0.5, NaN and infinities stay doubles.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e15) {
        return static_cast<std::int64_t>(value);
    }
    return value;
}

Json toJson(const ServerInfo& server) {
    Json object = Json::object();
    object["name"] = server.Name;
    object["code"] = server.Code;
    object["desc"] = server.Desc;
    // An empty list is written as null, so a server with no address reads back with IPs empty.
    object["ips"] = server.IPs.empty() ? Json(nullptr) : Json(server.IPs);
    object["note"] = server.Note;
    object["geo"] = nullptr;
    if (server.Geo) {
        object["geo"] = Json::array();
        for (double coordinate : *server.Geo) object["geo"].push_back(jsonNumber(coordinate));
    }
    object["latency"] = server.Latency;
    object["packetLoss"] = jsonNumber(server.PacketLoss);
    return object;
}

Json toJson(const ServerList& servers) {
    if (servers.empty()) return nullptr;
    Json array = Json::array();
    for (const auto& server : servers) array.push_back(toJson(server));
    return array;
}

Result<ServerInfo> readServerInfo(const JsonValue& value, const std::string& path) {
    static constexpr std::array<std::string_view, 8> kKeys{
        "name", "code", "desc", "ips", "note", "geo", "latency", "packetLoss"};
    ServerInfo server;
    server.Latency = 0;  // a missing key leaves 0, not the "not measured" sentinel
    server.PacketLoss = 0;
    // A null server yields the zeroed record, not an error.
    if (value.is_null()) return server;
    if (!value.is_object()) return wrongType(path, "对象", value);

    auto assign = [](auto read, auto& field) -> Status {
        if (!read) return read.error();
        field = std::move(read).value();
        return {};
    };
    auto status = forEachListedMember(value, kKeys, path, [&](std::size_t key, const JsonValue& member,
                                                              const std::string& at) -> Status {
        switch (key) {
            case 0: return assign(readText(member, at), server.Name);
            case 1: return assign(readText(member, at), server.Code);
            case 2: return assign(readText(member, at), server.Desc);
            case 3: {
                auto ips = readArray<std::string>(member, at, readText);
                if (!ips) return ips.error();
                // A null ips member reads as no list and leaves IPs empty.
                server.IPs = std::move(ips).value().value_or(std::vector<std::string>{});
                return {};
            }
            case 4: return assign(readText(member, at), server.Note);
            case 5: return assign(readArray<double>(member, at, readNumber), server.Geo);
            case 6: return assign(readInteger(member, at), server.Latency);
            // Index 7 of kKeys, which is packetLoss; every other index is handled above.
            default: return assign(readNumber(member, at), server.PacketLoss);
        }
    });
    if (!status) return status.error();
    return server;
}

}  // namespace talverin
