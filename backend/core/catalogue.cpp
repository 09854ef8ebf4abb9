/*
 * Downloads the relay catalogue and its localized names at the same time on two detached threads,
 * then turns them into the server list. Each worker fetches one URL, gunzipping the body when the
 * response says gzip, and leaves its body or error in a shared Delivery. fetchCatalogue returns
 * the first error as soon as it arrives; otherwise it waits for both bodies. buildCatalogue parses
 * the relay catalogue, looks up names for it, keeps the pops that qualify and makes one ServerInfo
 * for each.
 */
#include "core/catalogue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/gzip.h"

namespace talverin {

namespace {

constexpr std::string_view kSteamChinaNote = "蒸汽平台(完美世界)";
constexpr std::string_view kRelayOnlyNote = "仅中继";

// Two notes give "A - B"; none give an empty string.
std::string joinNotes(const std::vector<std::string_view>& notes) {
    std::string joined;
    for (const auto& note : notes) {
        if (!joined.empty()) joined += " - ";
        joined += note;
    }
    return joined;
}

// A pop without relays, or in the cloud-test group, is left out of the list.
bool qualifies(const PopInfo& pop) {
    if (pop.Relays.empty()) return false;
    for (const auto& group : pop.Groups) {
        if (group == "cloud-test") return false;
    }
    return true;
}

ServerInfo makeServer(const std::string& code, const PopInfo& pop, const NameMap& names) {
    std::vector<std::string_view> notes;
    for (const auto& group : pop.Groups) {
        if (group == "steam-china") notes.push_back(kSteamChinaNote);
    }
    if (pop.HasGameServers == false) notes.push_back(kRelayOnlyNote);

    ServerInfo server;
    // Relays without an IPv4 address are skipped, so a pop that qualified can still end with no
    // addresses.
    for (const auto& relay : pop.Relays) {
        if (!relay.IPv4.empty()) server.IPs.push_back(relay.IPv4);
    }
    const auto named = names.find(code);
    // A name found in the map and not empty wins; otherwise the pop's Desc serves as the name.
    server.Name = (named != names.end() && !named->second.empty()) ? named->second : pop.Desc;
    server.Code = code;
    server.Desc = pop.Desc;
    server.Note = joinNotes(notes);
    server.Geo = pop.Geo;
    return server;
}

// The two document bodies and up to two errors, in the order they arrive. Each has
// room for all that can be put into it, so a worker never waits to deliver, even
// after the download it belonged to has ended.
struct Delivery {
    std::mutex mutex;
    std::condition_variable arrived;
    // Slot 0 holds the relay catalogue and slot 1 the localized names.
    std::optional<std::string> bodies[2];
    std::deque<Error> errors;
    int pending = 0;  // deliveries made and not yet taken
};

}  // namespace

Result<std::string> fetchURL(HttpClient& client, const std::string& url) {
    HttpRequest request{url, {{"User-Agent", std::string(kUserAgent)}, {"Accept-Encoding", "gzip"}}};
    auto response = client.get(request);
    if (!response) return response.error();
    const std::string* encoding = response.value().header("Content-Encoding");
    // Only an exact "gzip" is decompressed, capped at kMaxDocumentBytes; any other body is
    // returned as received.
    if (encoding != nullptr && *encoding == "gzip") {
        return gunzip(response.value().body, kMaxDocumentBytes);
    }
    return std::move(response.value().body);
}

ServerList mergeCatalogue(const ServerListResponse& catalogue, const NameMap& names) {
    ServerList servers;
    for (const auto& [code, pop] : catalogue.Pops) {
        if (qualifies(pop)) servers.push_back(makeServer(code, pop, names));
    }
    return servers;
}

Result<Catalogue> buildCatalogue(std::string_view relayCatalogue, std::string_view localizedNames) {
    auto catalogue = readRelayCatalogue(relayCatalogue);
    if (!catalogue) return catalogue.error();
    // The names are extracted with the parsed catalogue at hand, and the catalogue's Revision is
    // carried along.
    return Catalogue{mergeCatalogue(catalogue.value(), extractChineseNames(localizedNames, catalogue.value())),
                     catalogue.value().Revision};
}

Result<ServerList> buildServerList(std::string_view relayCatalogue, std::string_view localizedNames) {
    auto catalogue = buildCatalogue(relayCatalogue, localizedNames);
    if (!catalogue) return catalogue.error();
    return std::move(catalogue.value().servers);
}

Result<ServerList> fetchServerData(std::shared_ptr<HttpClient> client, const std::string& baseUrl) {
    auto catalogue = fetchCatalogue(std::move(client), baseUrl);
    if (!catalogue) return catalogue.error();
    return std::move(catalogue.value().servers);
}

Result<Catalogue> fetchCatalogue(std::shared_ptr<HttpClient> client, const std::string& baseUrl) {
    // Shared so that a detached worker keeps the Delivery alive after this function has returned.
    auto delivery = std::make_shared<Delivery>();
    const std::string urls[2] = {baseUrl + std::string(kRelayCataloguePath),
                                 baseUrl + std::string(kLocalizedNamesPath)};
    for (int slot = 0; slot < 2; ++slot) {
        // The workers own what they use: a worker whose result is no longer wanted
        // runs to its end and delivers into a queue nobody reads.
        std::thread([client, delivery, url = urls[slot], slot] {
            auto body = fetchURL(*client, url);
            std::lock_guard lock(delivery->mutex);
            if (body) {
                delivery->bodies[slot] = std::move(body).value();
            } else {
                delivery->errors.push_back(body.error());
            }
            ++delivery->pending;
            delivery->arrived.notify_one();
        }).detach();
    }

    std::unique_lock lock(delivery->mutex);
    for (int taken = 0; taken < 2; ++taken) {
        // Each pass takes one delivery, in whichever order the two workers finish.
        delivery->arrived.wait(lock, [&] { return delivery->pending > 0; });
        --delivery->pending;
        // An error ends the wait at once; the other worker still finishes and delivers into the
        // orphaned Delivery.
        if (!delivery->errors.empty()) return delivery->errors.front();
    }
    // Reached only when both deliveries were bodies, so both slots are filled.
    const std::string relayCatalogue = std::move(*delivery->bodies[0]);
    const std::string localizedNames = std::move(*delivery->bodies[1]);
    // Parsing runs after the lock is released.
    lock.unlock();
    return buildCatalogue(relayCatalogue, localizedNames);
}

}  // namespace talverin
