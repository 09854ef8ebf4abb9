// The text layout of talverin-cli's tables: display widths of mixed scripts, cutting a
// text to a width, and columns that line up when Chinese and Latin texts meet.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/table.h"
#include "cli/text_width.h"

namespace talverin::cli {
namespace {

TEST(DisplayWidth, CountsWideCharactersTwiceAndMarksNotAtAll) {
    const struct {
        const char* text;
        std::size_t width;
    } cases[] = {
        {"", 0},
        {"fra", 3},
        {"德国法兰克福", 12},
        {"阿里云成都（移动）", 18},              // fullwidth brackets are wide
        {"ＡＢ１", 6},                          // fullwidth Latin letters and digits
        {"ｱｲ", 2},                              // halfwidth katakana stay narrow
        {"한국어", 6},                           // Hangul syllables
        {"ひらがなカタカナ", 16},
        {"\xF0\xA0\x80\x80", 2},                // U+20000, a CJK ideograph beyond the first plane
        {"🎮", 2},                               // emoji of wide presentation
        {"e\xCC\x81", 1},                       // e and a combining acute accent
        {"Ünïcödé", 7},                          // precomposed Latin letters
        {"155.133.248.36 (+3)", 19},
        {"超时", 4},
        {"\x1b", 0},                            // control characters take no column
        {"a\xFF" "b", 3},                       // a stray byte counts one
        {"\xE5\xBE", 2},                        // a cut sequence: each byte one
        {"\xC0\xAF", 2},                        // an overlong form is no character
        {"\xED\xA0\x80", 3},                    // nor is a surrogate
    };
    for (const auto& c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

TEST(DisplayWidth, FitsTextsToAWidthWithoutSplittingCharacters) {
    const struct {
        const char* text;
        std::size_t columns;
        const char* fitted;
    } cases[] = {
        {"Frankfurt", 9, "Frankfurt"},
        {"Frankfurt", 8, "Frankf.."},
        {"德国法兰克福", 12, "德国法兰克福"},
        {"德国法兰克福", 11, "德国法兰.."},  // "克" would need a column more than is left
        {"德国法兰克福", 10, "德国法兰.."},
        {"德国法兰克福", 2, ".."},
        {"德国法兰克福", 1, "."},
        {"德国法兰克福", 0, ""},
    };
    for (const auto& c : cases) {
        const std::string fitted = fitToWidth(c.text, c.columns);
        EXPECT_EQ(fitted, c.fitted) << c.text << " in " << c.columns;
        EXPECT_LE(displayWidth(fitted), c.columns);
    }
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string blanks(std::size_t n) { return std::string(n, ' '); }

Table servers() {
    Table table({{"代码"}, {"服务器名称", false, true}, {"延迟", true}});
    table.addRow({{"fra"}, {"德国法兰克福"}, {"12ms", Tone::Good}});
    table.addRow({{"ctum"}, {"阿里云成都（移动）"}, {"超时", Tone::Muted}});
    table.addRow({{"x"}, {"Frankfurt am Main"}, {"1234ms", Tone::Bad}});
    return table;
}

TEST(Table, LinesUpColumnsByDisplayWidthAndRightAlignsNumbers) {
    const auto lines = linesOf(servers().render(0, false));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "代码  服务器名称" + blanks(12) + "延迟");
    EXPECT_EQ(lines[1], "fra   德国法兰克福" + blanks(10) + "12ms");
    EXPECT_EQ(lines[2], "ctum  阿里云成都（移动）" + blanks(4) + "超时");
    EXPECT_EQ(lines[3], "x     Frankfurt am Main" + blanks(3) + "1234ms");
    for (const auto& line : lines) EXPECT_EQ(displayWidth(line), displayWidth(lines[0])) << line;
}

TEST(Table, ShrinksOnlyTheColumnsThatMayShrinkToFitTheWidth) {
    const auto lines = linesOf(servers().render(24, false));
    EXPECT_EQ(lines[1], "fra   德国法兰.." + blanks(4) + "12ms");
    EXPECT_EQ(lines[3], "x     Frankfur..  1234ms");
    for (const auto& line : lines) EXPECT_EQ(displayWidth(line), 24u) << line;

    // Never below the heading: past that, the lines are left to wrap.
    const auto narrow = linesOf(servers().render(5, false));
    EXPECT_EQ(narrow[0], "代码  服务器名称" + blanks(4) + "延迟");
    EXPECT_EQ(narrow[2], "ctum  阿里云成.." + blanks(4) + "超时");
}

TEST(Table, ColoursCellsByToneOnlyWhenAsked) {
    const std::string plain = servers().render(0, false);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    const std::string coloured = servers().render(0, true);
    EXPECT_NE(coloured.find("\x1b[32m12ms\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[90m超时\x1b[0m"), std::string::npos) << coloured;
    EXPECT_NE(coloured.find("\x1b[31m1234ms\x1b[0m"), std::string::npos) << coloured;
    // The padding stands outside the colour, so the columns line up as without it.
    EXPECT_NE(coloured.find("  \x1b[32m12ms"), std::string::npos) << coloured;
}

}  // namespace
}  // namespace talverin::cli
