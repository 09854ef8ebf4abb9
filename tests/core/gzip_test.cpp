// Whole-body gzip decompression.
#include <gtest/gtest.h>

#include "core/gzip.h"
#include "support/gzip_body.h"

namespace talverin {
namespace {

using test::gzip;

// Each body is decoded under a 1 MiB cap (1 << 20), far above every payload here. Two members laid
// end to end decode to both payloads joined, so "ab" and "cd" give "abcd". An empty payload still
// decodes to an empty string rather than failing.
TEST(Gunzip, RestoresTheDocumentIncludingConcatenatedMembers) {
    const std::string document = R"({"pops":{}})";
    EXPECT_EQ(gunzip(gzip(document), 1 << 20).value(), document);
    EXPECT_EQ(gunzip(gzip("ab") + gzip("cd"), 1 << 20).value(), "abcd");
    EXPECT_EQ(gunzip(gzip(""), 1 << 20).value(), "");
}

TEST(Gunzip, RejectsDamagedBodies) {
    // The gzip trailer is a CRC-32 followed by a 4-byte size, so the CRC fills the eighth to fifth
    // bytes from the end. Index size - 6 lies inside the CRC while the deflate data stays intact.
    const std::string good = gzip(std::string(1000, 'x') + "end");
    std::string badChecksum = good;
    badChecksum[badChecksum.size() - 6] ^= 0x55;  // inside the CRC-32 of the trailer
    std::string badData = good;
    // Bytes 12 and 13 sit past the fixed 10-byte gzip header, in the compressed data. Only failure
    // is asserted for this body, with no expected message.
    badData[12] = static_cast<char>(0xff);
    badData[13] = static_cast<char>(0xff);

    const struct {
        const char* why;
        std::string body;
        const char* message;
    } cases[] = {
        {"plain text", R"({"pops":{}})", "gzip: invalid header"},
        {"empty body", "", "gzip: invalid header"},
        {"cut short", good.substr(0, good.size() / 2), "unexpected EOF"},
        {"checksum", badChecksum, "gzip: invalid checksum"},
        {"garbage after a member", good + "garbage!!!", "gzip: invalid header"},
    };
    for (const auto& c : cases) {
        auto result = gunzip(c.body, 1 << 20);
        // ASSERT ends the test at the first case that wrongly succeeds, so error() is never read
        // from a successful result.
        ASSERT_FALSE(result.ok()) << c.why;
        EXPECT_EQ(result.error().message, c.message) << c.why;
    }
    EXPECT_FALSE(gunzip(badData, 1 << 20).ok());
}

TEST(Gunzip, StopsAtTheOutputCap) {
    // 4 << 20 is 4,194,304 zero bytes. The assertion below keeps the packed form under 16 KiB,
    // which is a ratio above 256 to 1.
    const std::string bomb = gzip(std::string(4 << 20, '\0'));  // 4 MiB of zeros, a few KiB packed
    ASSERT_LT(bomb.size(), 16u << 10);
    auto capped = gunzip(bomb, 1 << 20);
    ASSERT_FALSE(capped.ok());
    EXPECT_NE(capped.error().message.find("上限"), std::string::npos);
    // The same body passes when the cap equals its decoded size exactly, so output that reaches
    // the cap without exceeding it is accepted.
    EXPECT_TRUE(gunzip(bomb, 4 << 20).ok());
}

}  // namespace
}  // namespace talverin
