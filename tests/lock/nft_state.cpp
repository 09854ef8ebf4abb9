/*
 * Reads the kernel's nftables rule set back through libnftables as JSON and takes the program's
 * inet "talverin" table apart into a LockTable, then checks those parts against the exact shape a
 * complete lock has. runCapturing is the one path into libnftables: the JSON listing and the
 * fixtures' plain commands (runNft) both go through it. readLockTable walks the listing once and
 * sorts the set's elements. lockedAddresses compares every other part with literal JSON. asSet
 * normalises an expected address list the same way, so the two lists compare directly.
 */
#include "lock/nft_state.h"

#include <nftables/libnftables.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace talverin::test {

namespace {

using nlohmann::json;

// Lets unique_ptr free the context on every exit from runCapturing, the throw included.
struct ContextDeleter {
    void operator()(nft_ctx* context) const { nft_ctx_free(context); }
};

// Runs `commands` and returns what they printed; throws with nftables' complaint.
std::string runCapturing(const std::string& commands, bool asJson) {
    // A fresh context for each call, so buffered output or errors of one call never show up in
    // another.
    std::unique_ptr<nft_ctx, ContextDeleter> context(nft_ctx_new(NFT_CTX_DEFAULT));
    if (!context) throw std::runtime_error("nft_ctx_new failed");
    // With both buffers on, nftables keeps its output and complaints in memory instead of printing
    // them, so they can be returned or put into the exception.
    nft_ctx_buffer_output(context.get());
    nft_ctx_buffer_error(context.get());
    // JSON only for listings; plain commands print text, which runNft discards.
    if (asJson) nft_ctx_output_set_flags(context.get(), NFT_CTX_OUTPUT_JSON);
    // A nonzero result means some command in the buffer failed; the whole buffer goes into the
    // message.
    if (nft_run_cmd_from_buffer(context.get(), commands.c_str()) != 0) {
        throw std::runtime_error("nftables refused \"" + commands + "\": " + nft_ctx_get_error_buffer(context.get()));
    }
    // The buffer is copied into the returned string before the context is freed at scope end.
    return nft_ctx_get_output_buffer(context.get());
}

// Objects without a family or table key compare as "" and so never count as the lock's.
bool inLockTable(const json& object) {
    return object.value("family", "") == "inet" && object.value("table", "") == "talverin";
}

// Takes the object by value so the caller's JSON is untouched; an absent key is simply skipped.
json withoutKeys(json object, std::initializer_list<const char*> keys) {
    for (const char* key : keys) object.erase(key);
    return object;
}

// The rule set of a lock, as nftables lists it back.
json expectedRules() {
    const json toSet = {{"match", {{"op", "=="},
                                   {"left", {{"payload", {{"protocol", "ip"}, {"field", "daddr"}}}}},
                                   {"right", "@blocked"}}}};
    // An inclusive port range, listed as a two-element array.
    const json udpPorts = {{"match", {{"op", "=="},
                                      {"left", {{"payload", {{"protocol", "udp"}, {"field", "dport"}}}}},
                                      {"right", {{"range", {27015, 27204}}}}}}};
    const json icmp = {{"match", {{"op", "=="},
                                  {"left", {{"payload", {{"protocol", "ip"}, {"field", "protocol"}}}}},
                                  {"right", "icmp"}}}};
    const json drop = {{"drop", nullptr}};
    // Array comparison at the check in lockedAddresses is order-sensitive, so the UDP rule must
    // come before the ICMP rule.
    return json::array({{{"comment", "talverinudp"}, {"expr", {udpPorts, toSet, drop}}},
                        {{"comment", "talverinicmp"}, {"expr", {icmp, toSet, drop}}}});
}

}  // namespace

json listRuleset() { return json::parse(runCapturing("list ruleset", true)); }

std::optional<LockTable> readLockTable() {
    bool present = false;
    LockTable table;
    // Starts as an empty array rather than null, so a table without rules still compares as an
    // array.
    table.rules = json::array();
    const json ruleset = listRuleset();
    // The listing is {"nftables": [...]}, each entry an object with one key naming its kind.
    for (const auto& entry : ruleset["nftables"]) {
        if (entry.contains("table")) {
            const auto& t = entry["table"];
            // Table entries only mark presence; tables of other families or names are passed over.
            present = present || (t["family"] == "inet" && t["name"] == "talverin");
            continue;
        }
        for (const auto& [kind, object] : entry.items()) {
            // The metainfo entry has no family or table, so it is skipped by name.
            if (kind == "metainfo" || !inLockTable(object)) continue;
            if (kind == "rule") {
                // Keeps only comment and expressions, dropping handle, family and the like; a rule
                // without a comment gets "".
                table.rules.push_back({{"comment", object.value("comment", "")}, {"expr", object["expr"]}});
                continue;
            }
            // Every non-rule object in the table counts: sets, chains and any other kind.
            ++table.objects;
            if (kind == "set") {
                // A set without elements lists no "elem" key and yields no addresses.
                for (const auto& element : object.value("elem", json::array())) {
                    // An element with its counter lists as {"elem": {"val": ..., "counter": ...}}.
                    const bool counted = element.is_object() && element.contains("elem") &&
                                         element["elem"].value("val", json()).is_string();
                    // A plain string is taken as is, a counted element by its "val"; any other
                    // form (a range, a prefix) is kept as its JSON text, so it still shows up in a
                    // comparison.
                    table.addresses.push_back(element.is_string() ? element.get<std::string>()
                                              : counted          ? element["elem"]["val"].get<std::string>()
                                                                 : element.dump());
                }
                // The handle changes with each creation and the elements are already in addresses,
                // so both are left out of the comparison.
                table.set = withoutKeys(object, {"handle", "elem"});
            } else if (kind == "chain") {
                table.chain = withoutKeys(object, {"handle"});
            }
        }
    }
    // A table that lists no objects is still returned; only its absence gives nullopt.
    if (!present) return std::nullopt;
    // Sorted so that the comparison with asSet does not depend on listing order.
    std::sort(table.addresses.begin(), table.addresses.end());
    return table;
}

std::optional<std::vector<std::string>> lockedAddresses(const LockTable& table) {
    const json set = {{"family", "inet"}, {"name", "blocked"}, {"table", "talverin"}, {"type", "ipv4_addr"},
                      {"stmt", json::array({{{"counter", nullptr}}})}};
    const json chain = {{"family", "inet"}, {"table", "talverin"}, {"name", "output"}, {"type", "filter"},
                        {"hook", "output"}, {"prio", 0}, {"policy", "accept"}};
    // Whole-object comparisons: any extra key, a third object or one more rule rejects the table.
    if (table.objects != 2 || table.set != set || table.chain != chain || table.rules != expectedRules()) {
        return std::nullopt;
    }
    return table.addresses;
}

void runNft(const std::string& commands) { runCapturing(commands, false); }

// Example: {"b", "a", "b"} becomes {"a", "b"}.
std::vector<std::string> asSet(std::vector<std::string> addresses) {
    std::sort(addresses.begin(), addresses.end());
    addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
    return addresses;
}

}  // namespace talverin::test
