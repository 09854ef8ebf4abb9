// Merging the two documents into the server list: the rules, and the real catalogues.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "catalogue/names_document.h"
#include "core/catalogue.h"
#include "support/catalogue_service.h"

namespace talverin {
namespace {

// This is a linear scan that returns the first server with the code, or nullptr. The pointer is
// valid only while the list it points into lives.
const ServerInfo* find(const ServerList& servers, const std::string& code) {
    for (const auto& server : servers) {
        if (server.Code == code) return &server;
    }
    return nullptr;
}

// The given pop object is wrapped as the value of "pops". On a failed build the failure is
// recorded and an empty list is returned, so later lookups give nullptr instead of crashing.
ServerList merge(const std::string& pops, const std::string& names = "{}") {
    auto servers = buildServerList(R"({"pops":)" + pops + "}", names);
    EXPECT_TRUE(servers.ok()) << servers.error().message;
    return servers.ok() ? servers.value() : ServerList{};
}

struct NoteCase {
    const char* pop;
    const char* note;  // nullptr: left out of the list
};

class MergeRule : public testing::TestWithParam<NoteCase> {};

// Every case places its pop under the single code "x".
TEST_P(MergeRule, NotesAndFilters) {
    const std::string pop = GetParam().pop;
    const ServerList servers = merge(R"({"x":)" + pop + "}");
    const ServerInfo* server = find(servers, "x");
    if (GetParam().note == nullptr) {
        EXPECT_EQ(server, nullptr) << pop;
    } else {
        ASSERT_NE(server, nullptr) << pop;
        EXPECT_EQ(server->Note, GetParam().note) << pop;
    }
}

// RELAY is spliced in by literal concatenation. Without groups the note is empty, and
// has_gameservers false adds its own note. "steam-china" adds a label joined with " - ", and a
// repeated group repeats it. Group matching is case-sensitive, so "Steam-China" adds nothing and
// only lowercase "cloud-test" drops the server. No relays drops it, while one relay with an empty
// address keeps it.
#define RELAY R"("relays":[{"ipv4":"1.2.3.4"}])"
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeRule,
    testing::Values(
        NoteCase{"{" RELAY "}", ""},
        NoteCase{"{" RELAY R"(,"has_gameservers":true})", ""},
        NoteCase{"{" RELAY R"(,"has_gameservers":false})", "仅中继"},
        NoteCase{"{" RELAY R"(,"groups":["steam-china","other"],"has_gameservers":false})",
                 "蒸汽平台(完美世界) - 仅中继"},
        NoteCase{"{" RELAY R"(,"groups":["steam-china","steam-china"]})", "蒸汽平台(完美世界) - 蒸汽平台(完美世界)"},
        NoteCase{"{" RELAY R"(,"groups":["Steam-China"]})", ""},
        NoteCase{"{" RELAY R"(,"groups":["steam-china","cloud-test"]})", nullptr},
        NoteCase{"{" RELAY R"(,"groups":["Cloud-Test"]})", ""},
        NoteCase{R"({"relays":[]})", nullptr},
        NoteCase{R"({"desc":"no relays"})", nullptr},
        NoteCase{R"({"relays":[{"ipv4":""}]})", ""}));
#undef RELAY

TEST(Merge, NewServersAreUnmeasuredAndKeepTheirAddressesInOrder) {
    // Empty ipv4 entries are skipped and the rest keep document order. Latency -2 and PacketLoss
    // -1 are the values a new, unmeasured server starts with. A pop whose only relay is empty
    // stays, with no addresses and no Geo.
    const ServerList servers = merge(
        R"({"fra":{"desc":"Frankfurt","geo":[8.68,50.12],"relays":[{"ipv4":"1.1.1.3"},{"ipv4":""},{"ipv4":"1.1.1.1"}]},
            "none":{"desc":"Nowhere","relays":[{"ipv4":""}]}})");
    const ServerInfo* fra = find(servers, "fra");
    ASSERT_NE(fra, nullptr);
    EXPECT_EQ(fra->IPs, (std::vector<std::string>{"1.1.1.3", "1.1.1.1"}));
    EXPECT_EQ(fra->Latency, -2);
    EXPECT_EQ(fra->PacketLoss, -1);
    EXPECT_EQ(fra->Name, "Frankfurt");
    EXPECT_EQ(fra->Geo, (std::vector<double>{8.68, 50.12}));
    const ServerInfo* none = find(servers, "none");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->IPs.empty());
    EXPECT_FALSE(none->Geo.has_value());
}

// Names come from the second document, matched by relay address. The empty key matched to "sto"
// leaves Name equal to Desc.
TEST(Merge, LocalizedNamesReplaceTheDescriptionAsName) {
    const ServerList servers = merge(
        R"({"fra":{"desc":"Frankfurt","relays":[{"ipv4":"1.1.1.1"}]},"sto":{"desc":"Stockholm","relays":[{"ipv4":"2.2.2.2"}]}})",
        R"({"pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}]},"":{"relays":[{"ipv4":"2.2.2.2"}]}}})");
    EXPECT_EQ(find(servers, "fra")->Name, "法兰克福");
    EXPECT_EQ(find(servers, "fra")->Desc, "Frankfurt");
    EXPECT_EQ(find(servers, "sto")->Name, "Stockholm");  // an empty name gives no name
}

TEST(Merge, SuccessFalseStillYieldsTheList) {
    // A false success flag does not stop the merge. An empty names text is accepted as well.
    auto servers = buildServerList(R"({"success":false,"pops":{"x":{"relays":[{"ipv4":"1.2.3.4"}]}}})", "");
    ASSERT_TRUE(servers.ok());
    EXPECT_EQ(servers.value().size(), 1u);
}

TEST(Merge, NothingQualifyingGivesAnEmptyList) {
    EXPECT_TRUE(merge(R"({"a":{"relays":[]},"b":{"groups":["cloud-test"],"relays":[{"ipv4":"1.1.1.1"}]}})").empty());
}

// The real catalogues, checked against a plain walk of the same documents.
struct RealCatalogue {
    // file is relative to the sdr data directory; servers is the number of entries expected after
    // merging.
    const char* file;
    std::size_t servers;
};

class RealCatalogues : public testing::TestWithParam<RealCatalogue> {};

TEST_P(RealCatalogues, MergeAsTheDocumentsSay) {
    // The catalogue text is merged with a names document built from the same text and the name
    // table. Then the raw JSON is walked on its own as a second opinion.
    const std::string text = test::readFile(std::string(TALVERIN_DATA_DIR) + "/sdr/" + GetParam().file);
    const auto table = catalogue::readNameTable(test::readFile(std::string(TALVERIN_DATA_DIR) + "/pop-names-zh.tsv"));
    ASSERT_TRUE(table.ok());
    const auto names = catalogue::buildNamesDocument(text, table.value());
    ASSERT_TRUE(names.ok());
    auto merged = buildServerList(text, names.value());
    ASSERT_TRUE(merged.ok()) << merged.error().message;
    const ServerList& servers = merged.value();
    EXPECT_EQ(servers.size(), GetParam().servers);

    const auto document = nlohmann::json::parse(text);
    for (const auto& [code, pop] : document["pops"].items()) {
        const ServerInfo* server = find(servers, code);
        // Only relay-less pops are expected to be absent. This walk therefore also asserts that no
        // pop in these snapshots has an empty ipv4 or a group that drops it.
        if (!pop.contains("relays") || pop["relays"].empty()) {
            EXPECT_EQ(server, nullptr) << code << " has no relay and must be left out";
            continue;
        }
        ASSERT_NE(server, nullptr) << code;
        std::vector<std::string> addresses;
        for (const auto& relay : pop["relays"]) addresses.push_back(relay["ipv4"]);
        EXPECT_EQ(server->IPs, addresses) << code;
        EXPECT_EQ(server->Desc, pop["desc"].get<std::string>()) << code;
        EXPECT_EQ(server->Geo, pop["geo"].get<std::vector<double>>()) << code;
        const auto name = table.value().find(code);
        // The table lookup mirrors the merge's fallback: the localized name when the code has one,
        // otherwise the description.
        EXPECT_EQ(server->Name, name != table.value().end() ? name->second : server->Desc) << code;
    }
}

INSTANTIATE_TEST_SUITE_P(Snapshots, RealCatalogues,
                         testing::Values(RealCatalogue{"cs2-rev1784582254.json", 41},
                                         RealCatalogue{"cs2-rev1793736599.json", 45},
                                         RealCatalogue{"dota2-rev1784582254.json", 29},
                                         RealCatalogue{"deadlock-rev1784582254.json", 29}));

// An empty names document gives no localized names.
TEST(RealCatalogues, SwappedCoordinatesOfNewerPointsOfPresenceStayAsGiven) {
    const std::string text = test::readFile(std::string(TALVERIN_DATA_DIR) + "/sdr/cs2-rev1793736599.json");
    auto merged = buildServerList(text, "");
    ASSERT_TRUE(merged.ok());
    const ServerInfo* dfra = find(merged.value(), "dfra");
    ASSERT_NE(dfra, nullptr);
    // Coordinates are copied unchanged: this pop lists latitude first and is not swapped.
    EXPECT_EQ(dfra->Geo, (std::vector<double>{50.11, 8.68}));  // latitude first, as the catalogue has it
    EXPECT_EQ(dfra->IPs, (std::vector<std::string>{"89.222.108.161", "89.222.108.162"}));
}

}  // namespace
}  // namespace talverin
