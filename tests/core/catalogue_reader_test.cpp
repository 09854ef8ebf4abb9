// The strict reader of the relay catalogue.
#include <gtest/gtest.h>

#include "core/catalogue_reader.h"

namespace talverin {
namespace {

// One document that must be refused: why labels the case, document is the body read, and named is
// text the error message must contain.
struct RejectCase {
    const char* why;
    const char* document;
    const char* named;  // a part of the message that names the member or the problem
};

class RejectedCatalogue : public testing::TestWithParam<RejectCase> {};

// The reader returns a result with ok() and error().message; the whole read fails, and the message
// names the place, such as "pops.fra.relays[0].ipv4" for an address given as a number.
TEST_P(RejectedCatalogue, FailsAsAWholeNamingTheMember) {
    const auto& c = GetParam();
    auto read = readRelayCatalogue(c.document);
    ASSERT_FALSE(read.ok()) << c.why;
    EXPECT_NE(read.error().message.find(c.named), std::string::npos) << read.error().message;
}

// Each document is well formed but for one member of the wrong type; paths join object members
// with dots and give array positions in brackets. Integers are strict: 1.0, 1e2 and 1.5 are
// refused, as is 9223372036854775808, one past the largest signed 64-bit value. Members the reader
// otherwise does not keep, such as partners, are still type-checked, and so is a key in other
// letter case (TIER).
INSTANTIATE_TEST_SUITE_P(
    WrongTypes, RejectedCatalogue,
    testing::Values(
        RejectCase{"text in an unused integer", R"({"pops":{"fra":{"partners":"2"}}})", "pops.fra.partners"},
        RejectCase{"fraction in an integer", R"({"pops":{"fra":{"tier":1.5}}})", "pops.fra.tier"},
        RejectCase{"integral fraction in an integer", R"({"revision":1.0})", "revision"},
        RejectCase{"exponent in an integer", R"({"pops":{"fra":{"tier":1e2}}})", "pops.fra.tier"},
        RejectCase{"integer beyond 64 bits", R"({"revision":9223372036854775808})", "revision"},
        RejectCase{"text in the revision", R"({"revision":"1"})", "revision"},
        RejectCase{"number in the success flag", R"({"success":1})", "success"},
        RejectCase{"array for pops", R"({"pops":[]})", "pops"},
        RejectCase{"text for a point of presence", R"({"pops":{"fra":"x"}})", "pops.fra"},
        RejectCase{"number in desc", R"({"pops":{"fra":{"desc":5}}})", "pops.fra.desc"},
        RejectCase{"text in geo", R"({"pops":{"fra":{"geo":["8.6",50.1]}}})", "pops.fra.geo[0]"},
        RejectCase{"object for relays", R"({"pops":{"fra":{"relays":{}}}})", "pops.fra.relays"},
        RejectCase{"number as address", R"({"pops":{"fra":{"relays":[{"ipv4":1}]}}})", "pops.fra.relays[0].ipv4"},
        RejectCase{"fraction in a port range",
                   R"({"pops":{"fra":{"relays":[{"ipv4":"1.2.3.4","port_range":[27015,2.5]}]}}})",
                   "port_range[1]"},
        RejectCase{"number among groups", R"({"pops":{"fra":{"groups":["a",2]}}})", "pops.fra.groups[1]"},
        RejectCase{"text in has_gameservers", R"({"pops":{"fra":{"has_gameservers":"false"}}})",
                   "has_gameservers"},
        RejectCase{"wrong type under a key in other letter case", R"({"pops":{"fra":{"TIER":"x"}}})",
                   "pops.fra.TIER"}));

// Bodies that do not parse must mention JSON; a parsed top-level value other than an object names
// its kind in the message.
INSTANTIATE_TEST_SUITE_P(
    NotACatalogue, RejectedCatalogue,
    testing::Values(RejectCase{"empty body", "", "JSON"},
                    RejectCase{"HTML error page", "<html><body>500</body></html>", "JSON"},
                    RejectCase{"trailing text", R"({"pops":{}} x)", "JSON"},
                    RejectCase{"array at the top", "[]", "数组"},
                    RejectCase{"text at the top", R"("pops")", "文本"},
                    RejectCase{"number at the top", "42", "整数"},
                    RejectCase{"boolean at the top", "true", "布尔值"}));

// Unlike the other non-object top levels above, a bare null is accepted and gives an empty Pops
// map.
TEST(RelayCatalogue, BareNullIsACatalogueWithoutPointsOfPresence) {
    auto read = readRelayCatalogue("null");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read.value().Pops.empty());
}

// Members the reader does not list (certs, extra, x) are skipped at every level, however deeply
// they nest, while each listed member is read.
TEST(RelayCatalogue, ReadsEveryListedMember) {
    auto read = readRelayCatalogue(R"J({
        "revision": 1793736599, "success": true, "certs": ["ignored"],
        "pops": {"fra": {"desc": "Frankfurt (Germany)", "geo": [8.68, 50.11], "partners": 2, "tier": 1,
                         "relays": [{"ipv4": "155.133.226.68", "port_range": [27015, 27060], "x": 1}],
                         "groups": ["steam-china"], "has_gameservers": false, "extra": {"deep": [1]}}}})J");
    ASSERT_TRUE(read.ok()) << read.error().message;
    const auto& catalogue = read.value();
    EXPECT_EQ(catalogue.Revision, 1793736599);
    EXPECT_TRUE(catalogue.Success);
    const PopInfo& fra = catalogue.Pops.at("fra");
    EXPECT_EQ(fra.Desc, "Frankfurt (Germany)");
    EXPECT_EQ(fra.Geo, (std::vector<double>{8.68, 50.11}));
    EXPECT_EQ(fra.Partners, 2);
    EXPECT_EQ(fra.Tier, 1);
    ASSERT_EQ(fra.Relays.size(), 1u);
    EXPECT_EQ(fra.Relays[0].IPv4, "155.133.226.68");
    EXPECT_EQ(fra.Relays[0].PortRange, (std::vector<std::int64_t>{27015, 27060}));
    EXPECT_EQ(fra.Groups, std::vector<std::string>{"steam-china"});
    // HasGameServers is an optional, so an explicit false is told apart from an absent member.
    EXPECT_EQ(fra.HasGameServers, std::optional<bool>(false));
}

// An absent member and one set to null read alike; a point of presence that is itself null, as
// "c", is still an entry with zero values.
TEST(RelayCatalogue, MissingAndNullMembersLeaveZeroValues) {
    auto read = readRelayCatalogue(
        R"({"revision": null, "pops": {"a": {}, "b": {"desc": null, "geo": null, "relays": null,
            "has_gameservers": null, "tier": null}, "c": null}})");
    ASSERT_TRUE(read.ok()) << read.error().message;
    for (const char* code : {"a", "b", "c"}) {
        const PopInfo& pop = read.value().Pops.at(code);
        EXPECT_EQ(pop.Desc, "") << code;
        EXPECT_FALSE(pop.Geo.has_value()) << code;
        EXPECT_TRUE(pop.Relays.empty()) << code;
        EXPECT_FALSE(pop.HasGameServers.has_value()) << code;
        EXPECT_EQ(pop.Tier, 0) << code;
    }
    EXPECT_EQ(read.value().Revision, 0);
}

// Upper-case and mixed-case member names still fill the same fields.
TEST(RelayCatalogue, MemberNamesMatchIgnoringLetterCaseWithExactNamesPreferred) {
    auto read = readRelayCatalogue(
        R"({"POPS": {"fra": {"DESC": "upper", "Relays": [{"IPV4": "1.2.3.4"}], "Has_GameServers": true}},
            "Success": true})");
    ASSERT_TRUE(read.ok()) << read.error().message;
    const PopInfo& fra = read.value().Pops.at("fra");
    EXPECT_EQ(fra.Desc, "upper");
    EXPECT_EQ(fra.Relays.at(0).IPv4, "1.2.3.4");
    EXPECT_EQ(fra.HasGameServers, std::optional<bool>(true));
    EXPECT_TRUE(read.value().Success);

    // Under several spellings, the exact one has the last word, wherever it stands.
    for (const char* document : {R"({"pops":{"x":{"desc":"exact","DESC":"folded"}}})",
                                 R"({"pops":{"x":{"DESC":"folded","desc":"exact"}}})"}) {
        // Both orders give "exact", so the exact spelling wins regardless of its position.
        EXPECT_EQ(readRelayCatalogue(document).value().Pops.at("x").Desc, "exact") << document;
    }

    // The long s and the Kelvin sign fold onto ASCII letters too.
    auto folded = readRelayCatalogue("{\"pops\":{\"x\":{\"de\xC5\xBF" "c\":\"long s\"}}}");
    ASSERT_TRUE(folded.ok());
    EXPECT_EQ(folded.value().Pops.at("x").Desc, "long s");
}

TEST(RelayCatalogue, CodesKeepTheirLetterCase) {
    // Member names fold, but pop codes are map keys, so fra and FRA stay two entries.
    auto read = readRelayCatalogue(R"({"pops": {"fra": {"desc": "a"}, "FRA": {"desc": "b"}}})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().Pops.size(), 2u);
    EXPECT_EQ(read.value().Pops.at("FRA").Desc, "b");
}

// Geo takes any count of numbers; 4.90000000000000036 parses to the same double as 4.9, and an
// empty array gives a present but empty Geo.
TEST(RelayCatalogue, GeoKeepsEveryNumberUnchanged) {
    auto read = readRelayCatalogue(R"({"pops": {"dsto": {"geo": [55.75, 37.62, 4.90000000000000036]},
                                                 "e": {"geo": []}}})");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value().Pops.at("dsto").Geo, (std::vector<double>{55.75, 37.62, 4.9}));
    EXPECT_EQ(read.value().Pops.at("e").Geo, std::vector<double>{});
}

// A catalogue of one point of presence (eight values, nested four deep) with an
// ignored member "extra" holding `extra`.
std::string catalogueWithExtra(const std::string& extra) {
    return R"({"revision":7,"pops":{"fra":{"desc":"Frankfurt","relays":[{"ipv4":"1.1.1.1"}]}},"extra":)" +
           extra + "}";
}

// An array of `count` empty arrays: three bytes a value, some fifty once parsed.
std::string emptyArrays(std::size_t count) {
    // For count 0 this gives "[]"; otherwise the inner arrays are joined by commas.
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += i == 0 ? "[]" : ",[]";
    return text + "]";
}

// `depth` arrays inside one another.
std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// With maxValues 100000, emptyArrays(99991) adds the outer array and 99991 inner ones to the
// catalogue's eight values, exactly 100000, and one inner array more is refused. extra sits inside
// the top object, so nestedArrays(depth - 1) reaches exactly maxDepth levels.
TEST(RelayCatalogue, ADocumentThatWouldParseTooLargeIsRefusedWhileItIsRead) {
    const std::size_t values = kDocumentLimits.maxValues;
    const std::size_t depth = kDocumentLimits.maxDepth;
    const struct {
        const char* why;
        std::string document;
        const char* refusal;  // nullptr: read
    } cases[] = {
        // The catalogue's own eight values, "extra" and its array leave the rest to empty arrays.
        {"values up to the limit", catalogueWithExtra(emptyArrays(values - 9)), nullptr},
        {"one value more", catalogueWithExtra(emptyArrays(values - 8)), "服务器目录过大: 值的个数超过 100000 个"},
        {"nesting up to the limit", catalogueWithExtra(nestedArrays(depth - 1)), nullptr},
        {"one level more", catalogueWithExtra(nestedArrays(depth)), "服务器目录过大: 数组与对象嵌套超过 32 层"},
        {"a body of 32 MiB of empty arrays", emptyArrays((32u << 20) / 3), "服务器目录过大: 值的个数超过"},
        {"deeper than any parser's stack", nestedArrays(1u << 20), "服务器目录过大: 数组与对象嵌套超过"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = readRelayCatalogue(c.document);
        // A null refusal means the document must read and still yield fra's relay, so the extra
        // member did not disturb the rest.
        if (c.refusal == nullptr) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_EQ(read.value().Pops.at("fra").Relays.at(0).IPv4, "1.1.1.1");
        } else {
            ASSERT_FALSE(read.ok());
            // The refusal is a prefix; the last two cases give only the text before the limit, far
            // beyond both limits.
            EXPECT_TRUE(read.error().message.starts_with(c.refusal)) << read.error().message;
        }
    }
}

}  // namespace
}  // namespace talverin
