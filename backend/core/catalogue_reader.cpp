/*
 * Turns the two parsed documents into records. The relay catalogue is read through readObject and
 * forEachListedMember down to each relay, and each member reader stores into its record via store
 * or storeList. The first member that fails ends the whole read with its error. The localized-name
 * document is read against an already-read catalogue: each entry is matched by first relay
 * address, and entries that fail to read or match are skipped.
 */
#include "core/catalogue_reader.h"

#include <array>
#include <functional>

#include "core/json_fields.h"

namespace talverin {

namespace {

using ReadFn = std::function<Status(std::size_t, const JsonValue&, const std::string&)>;

// Reads the listed members of an object, or fails when `value` is neither an object
// nor null (a null leaves the record at its zero value).
Status readObject(const JsonValue& value, const std::string& path,
                  std::span<const std::string_view> keys, const ReadFn& onMember) {
    // Null succeeds without calling onMember, so the caller returns its default-built record.
    if (value.is_null()) return {};
    if (!value.is_object()) return wrongType(path, "对象", value);
    return forEachListedMember(value, keys, path, onMember);
}

// Stores a read value into `field`, or hands the error on.
template <typename T, typename F>
Status store(Result<T> read, F& field) {
    if (!read) return read.error();
    field = std::move(read).value();
    return {};
}

template <typename T>
Status storeList(Result<std::optional<std::vector<T>>> read, std::vector<T>& field) {
    if (!read) return read.error();
    // A nullopt list from readArray becomes an empty vector, so the field does not tell an absent
    // list from an empty one.
    field = std::move(read).value().value_or(std::vector<T>{});
    return {};
}

Result<RelayInfo> readRelay(const JsonValue& value, const std::string& path) {
    static constexpr std::array<std::string_view, 2> kKeys{"ipv4", "port_range"};
    RelayInfo relay;
    auto status = readObject(value, path, kKeys, [&](std::size_t key, const JsonValue& member,
                                                     const std::string& at) -> Status {
        // `key` is the member's position in kKeys: 0 is "ipv4", anything else "port_range".
        if (key == 0) return store(readText(member, at), relay.IPv4);
        return storeList(readArray<std::int64_t>(member, at, readInteger), relay.PortRange);
    });
    if (!status) return status.error();
    return relay;
}

Result<std::vector<RelayInfo>> readRelays(const JsonValue& value, const std::string& path) {
    auto relays = readArray<RelayInfo>(value, path, readRelay);
    if (!relays) return relays.error();
    return std::move(relays).value().value_or(std::vector<RelayInfo>{});
}

Result<PopInfo> readPop(const JsonValue& value, const std::string& path) {
    static constexpr std::array<std::string_view, 7> kKeys{
        "desc", "geo", "partners", "tier", "relays", "groups", "has_gameservers"};
    PopInfo pop;
    auto status = readObject(value, path, kKeys, [&](std::size_t key, const JsonValue& member,
                                                     const std::string& at) -> Status {
        // Cases follow kKeys order, and the default covers index 6, "has_gameservers". Geo keeps
        // readArray's optional as read, while Groups goes through storeList and loses it.
        switch (key) {
            case 0: return store(readText(member, at), pop.Desc);
            case 1: return store(readArray<double>(member, at, readNumber), pop.Geo);
            case 2: return store(readInteger(member, at), pop.Partners);
            case 3: return store(readInteger(member, at), pop.Tier);
            case 4: return store(readRelays(member, at), pop.Relays);
            case 5: return storeList(readArray<std::string>(member, at, readText), pop.Groups);
            default: return store(readOptionalBool(member, at), pop.HasGameServers);
        }
    });
    if (!status) return status.error();
    return pop;
}

// Entries of a later "pops" member join those of an earlier one, as a decoder that
// fills one map from every member that names it does.
Status readPops(const JsonValue& value, const std::string& path,
                std::map<std::string, PopInfo>& pops) {
    if (value.is_null()) return {};
    if (!value.is_object()) return wrongType(path, "对象", value);
    for (const auto& [code, member] : value.items()) {
        // Each entry's error path extends the member's, so path P and code fra give P.fra.
        auto pop = readPop(member, path + "." + code);
        if (!pop) return pop.error();
        // This is assignment, not insertion: a code seen again replaces the earlier record whole
        // instead of merging its fields.
        pops[code] = std::move(pop).value();
    }
    return {};
}

// The first relay address of a localized entry, when the entry reads as an object
// with a non-empty "relays" array of well-formed relays.
std::optional<std::string> firstRelayOfEntry(const JsonValue& entry) {
    static constexpr std::array<std::string_view, 1> kKeys{"relays"};
    std::vector<RelayInfo> relays;
    auto status = readObject(entry, "", kKeys, [&](std::size_t, const JsonValue& member,
                                                   const std::string& at) -> Status {
        return store(readRelays(member, at), relays);
    });
    // A read failure, a null entry, and an empty or null relays array all end the same way: the
    // entry names nothing.
    if (!status || relays.empty()) return std::nullopt;
    return relays.front().IPv4;
}

// The code of the first point of presence, in walk order, whose first relay has
// `address`.
const std::string* findPopByFirstRelay(const ServerListResponse& catalogue,
                                       const std::string& address) {
    // Pops is a std::map, so the walk goes in ascending code order. When two points of presence
    // share a first relay, the smaller code wins. The pointer points into `catalogue`.
    for (const auto& [code, pop] : catalogue.Pops) {
        if (!pop.Relays.empty() && pop.Relays.front().IPv4 == address) return &code;
    }
    return nullptr;
}

}  // namespace

Result<ServerListResponse> readRelayCatalogue(std::string_view text) {
    auto parsed = parseJson(text, kDocumentLimits);
    if (!parsed) return Error{"服务器目录" + parsed.error().message};
    const JsonValue& root = parsed.value();

    static constexpr std::array<std::string_view, 3> kKeys{"revision", "pops", "success"};
    ServerListResponse catalogue;
    // A bare null root returns the default catalogue, with no pops and Revision and Success at
    // their zero values.
    if (root.is_null()) return catalogue;
    if (!root.is_object()) return Error{"服务器目录的顶层应为对象，实际为" + jsonTypeName(root)};
    auto status = forEachListedMember(root, kKeys, "", [&](std::size_t key, const JsonValue& member,
                                                           const std::string& at) -> Status {
        switch (key) {
            case 0: return store(readInteger(member, at), catalogue.Revision);
            case 1: return readPops(member, at, catalogue.Pops);
            default: return store(readBool(member, at), catalogue.Success);
        }
    });
    if (!status) return Error{"服务器目录格式错误: " + status.error().message};
    return catalogue;
}

NameMap extractChineseNames(std::string_view document, const ServerListResponse& catalogue) {
    NameMap names;
    auto parsed = parseJson(document, kDocumentLimits);
    // Nothing here fails: an unparsable document, or one whose root is not an object, yields an
    // empty map.
    if (!parsed || !parsed.value().is_object()) return names;
    const JsonValue& root = parsed.value();
    const auto pops = root.find("pops");  // the exact name only
    if (pops == root.end() || !pops->is_object()) return names;

    for (const auto& [displayName, entry] : pops->items()) {
        const auto address = firstRelayOfEntry(entry);
        if (!address) continue;
        if (const std::string* code = findPopByFirstRelay(catalogue, *address)) {
            names[*code] = displayName;
        }
    }
    return names;
}

}  // namespace talverin
