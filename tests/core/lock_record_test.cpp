// The lock's record as one line of text: what comes back is what went in, whatever the
// catalogue put into a code, and anything that is not a whole record reads as none.
#include <gtest/gtest.h>

#include <limits>

#include "core/lock_record_text.h"

namespace talverin {
namespace {

TEST(LockRecordText, EveryCodeComesBackAndTheLineStaysPlainAscii) {
    const struct {
        std::vector<std::string> codes;
        std::optional<std::int64_t> revision;
        std::string line;
    } cases[] = {
        {{"fra", "sto"}, 1793736599, "talverin/1 r=1793736599 k=fra,sto"},
        {{}, std::nullopt, "talverin/1 k="},
        {{"bom2", "A-b.c_d~e"}, -5, "talverin/1 r=-5 k=bom2,A-b.c_d~e"},
        {{"a,b", "c d", "x%y"}, 0, "talverin/1 r=0 k=a%2Cb,c%20d,x%25y"},
        // What could end the quoted comment, the line or the ruleset text around it.
        {{"\"", "\\", "a\nb", "};", "#"}, 1, "talverin/1 r=1 k=%22,%5C,a%0Ab,%7D%3B,%23"},
        {{"北京"}, std::numeric_limits<std::int64_t>::max(), "talverin/1 r=9223372036854775807 k=%E5%8C%97%E4%BA%AC"},
        {{"r=1", " k=x"}, std::numeric_limits<std::int64_t>::min(), "talverin/1 r=-9223372036854775808 k=r%3D1,%20k%3Dx"},
    };
    for (const auto& c : cases) {
        const std::string line = encodeLockRecord(LockRecord{c.codes, c.revision});
        EXPECT_EQ(line, c.line);
        const auto back = decodeLockRecord(line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(*back, (LockRecord{c.codes, c.revision})) << line;
    }
}

TEST(LockRecordText, EmptyAndRepeatedCodesAreLeftOut) {
    const std::string line = encodeLockRecord(LockRecord{{"fra", "", "sto", "fra"}, 7});
    EXPECT_EQ(line, "talverin/1 r=7 k=fra,sto");
}

// Written by hand, by a later version, cut short or in a form this version never writes.
TEST(LockRecordText, AnythingButAWholeCanonicalRecordIsNone) {
    for (const char* line : {
             "", "talverin", "talverin/2 r=1 k=fra", "talverin/1", "talverin/1 r=5", "Talverin/1 k=fra",
             "talverin/1 k=fra,", "talverin/1 k=,fra", "talverin/1 k=fra,,sto", "talverin/1 k=fra,fra",
             "talverin/1 k=%2c", "talverin/1 k=%41", "talverin/1 k=%4", "talverin/1 k=%", "talverin/1 k=a b",
             "talverin/1 k=a\"", "talverin/1 r=01 k=a", "talverin/1 r=-0 k=a", "talverin/1 r=+1 k=a",
             "talverin/1 r= k=a", "talverin/1 r=99999999999999999999 k=a", "talverin/1 k=a r=5",
             "talverin/1  k=a", "talverin/1 k=a ", "locked by hand", "talverin/1x k=a",
         }) {
        EXPECT_FALSE(decodeLockRecord(line)) << line;
    }
}

// nftables keeps at most 128 bytes of a comment: codes that do not all fit are left out
// whole, and the line then reads back as no record.
TEST(LockRecordText, CodesThatDoNotFitAreLeftOutWhole) {
    const std::string head = "talverin/1 r=1793736599 k=";
    std::vector<std::string> codes;
    std::string full = head;
    for (int i = 0; full.size() + 5 <= 128; ++i) {
        codes.push_back("c" + std::to_string(100 + i));
        full += (i ? "," : "") + codes.back();
    }
    ASSERT_LE(full.size(), 128u);
    EXPECT_EQ(encodeLockRecord(LockRecord{codes, 1793736599}, 128), full);

    codes.push_back("c999");
    const std::string cut = encodeLockRecord(LockRecord{codes, 1793736599}, 128);
    EXPECT_EQ(cut, "talverin/1 r=1793736599");
    EXPECT_FALSE(decodeLockRecord(cut));
    // Escaping counts: one code of 43 bytes that all need it no longer fits.
    EXPECT_EQ(encodeLockRecord(LockRecord{{std::string(43, ' ')}, std::nullopt}, 128), "talverin/1");
}

}  // namespace
}  // namespace talverin
