// The lenient reader of the localized-name document.
#include <gtest/gtest.h>

#include "core/catalogue_reader.h"

namespace talverin {
namespace {

// Each code gets exactly one relay, so its first relay is the given address; the second RelayInfo
// field is left empty.
ServerListResponse catalogueOf(std::initializer_list<std::pair<std::string, std::string>> firstRelays) {
    ServerListResponse catalogue;
    for (const auto& [code, address] : firstRelays) {
        catalogue.Pops[code].Relays.push_back(RelayInfo{address, {}});
    }
    return catalogue;
}

struct NamesCase {
    const char* why;
    const char* document;
    NameMap expected;
};

class LocalizedNames : public testing::TestWithParam<NamesCase> {};

TEST_P(LocalizedNames, YieldWhatCanBeRead) {
    const auto catalogue = catalogueOf({{"fra", "1.1.1.1"}, {"sto", "2.2.2.2"}, {"hkg", "3.3.3.3"}});
    EXPECT_EQ(extractChineseNames(GetParam().document, catalogue), GetParam().expected) << GetParam().why;
}

// A document that cannot be read, or has the wrong shape, yields an empty map rather than an
// error. "pops" must match exactly, so "Pops" names nothing, yet "RELAYS" and "IPv4" still match
// "hkg". A bad entry is skipped without losing the rest. Only the first relay is compared, as
// exact text, and an empty name is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalizedNames,
    testing::Values(
        NamesCase{"not JSON", "<html>", {}},
        NamesCase{"empty body", "", {}},
        NamesCase{"array at the top", R"([{"pops":{}}])", {}},
        NamesCase{"no pops member", R"({"Pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}]}}})", {}},
        NamesCase{"pops not an object", R"({"pops":[1]})", {}},
        NamesCase{"matching first relays",
                  R"({"pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}]},"斯德哥尔摩":{"relays":[{"ipv4":"2.2.2.2"}]}}})",
                  {{"fra", "法兰克福"}, {"sto", "斯德哥尔摩"}}},
        NamesCase{"bad entries are skipped alone",
                  R"({"pops":{"坏1":"text","坏2":{"relays":{}},"坏3":{"relays":[]},"坏4":{"relays":[{"ipv4":7}]},
                     "坏5":null,"香港":{"RELAYS":[{"IPv4":"3.3.3.3"}],"desc":5}}})",
                  {{"hkg", "香港"}}},
        NamesCase{"only the first relay takes part",
                  R"({"pops":{"法兰克福":{"relays":[{"ipv4":"9.9.9.9"},{"ipv4":"1.1.1.1"}]}}})", {}},
        NamesCase{"addresses compare as exact text",
                  R"({"pops":{"法兰克福":{"relays":[{"ipv4":" 1.1.1.1"}]}}})", {}},
        NamesCase{"an empty display name is kept for the merge to ignore",
                  R"({"pops":{"":{"relays":[{"ipv4":"1.1.1.1"}]}}})", {{"fra", ""}}},
        NamesCase{"members other than pops and relays are not examined",
                  R"({"success":"x","pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}],"groups":5}}})",
                  {{"fra", "法兰克福"}}}));

TEST(LocalizedNames, TwoPointsOfPresenceSharingAFirstRelayGiveTheNameToOne) {
    const auto catalogue = catalogueOf({{"a", "1.1.1.1"}, {"b", "1.1.1.1"}});
    // Both pops share the first relay, yet only one gets the name; which one is not asserted.
    const auto names = extractChineseNames(R"({"pops":{"共享":{"relays":[{"ipv4":"1.1.1.1"}]}}})", catalogue);
    EXPECT_EQ(names.size(), 1u);
}

TEST(LocalizedNames, PointsOfPresenceWithoutRelaysAreNeverMatched) {
    ServerListResponse catalogue = catalogueOf({{"fra", "1.1.1.1"}});
    // The pop created with no relays is never matched, not even by an empty address.
    catalogue.Pops["empty"];  // no relay at all
    const auto names = extractChineseNames(R"({"pops":{"空":{"relays":[{"ipv4":""}]}}})", catalogue);
    EXPECT_TRUE(names.empty());
}

TEST(LocalizedNames, ADocumentPastTheLimitsNamesNothing) {
    const auto catalogue = catalogueOf({{"fra", "1.1.1.1"}});
    const std::string entry = R"({"pops":{"法兰克福":{"relays":[{"ipv4":"1.1.1.1"}]}},"extra":)";
    // The array holds maxValues zeros on top of the other values in the document, so it exceeds
    // the value limit. The deep text opens maxDepth brackets inside the top object, one level past
    // the depth limit. Either breach discards the whole document, while the "[]" control still
    // names "fra".
    std::string manyValues = entry + "[0";
    for (std::size_t i = 1; i < kDocumentLimits.maxValues; ++i) manyValues += ",0";
    const std::string deep = entry + std::string(kDocumentLimits.maxDepth, '[') +
                             std::string(kDocumentLimits.maxDepth, ']') + "}";
    EXPECT_TRUE(extractChineseNames(manyValues + "]}", catalogue).empty());
    EXPECT_TRUE(extractChineseNames(deep, catalogue).empty());
    EXPECT_EQ(extractChineseNames(entry + "[]}", catalogue).at("fra"), "法兰克福");
}

}  // namespace
}  // namespace talverin
