/*
 * Measures UTF-8 text in terminal columns and cuts it to a column budget. decode reads one code
 * point and rejects truncated, overlong, surrogate and out-of-range sequences; codePointWidth
 * looks the code point up in two sorted range tables through within. displayWidth and fitToWidth
 * walk the text with decode in the same way: a byte it rejects counts as one column, and the walk
 * steps one byte past it, so every loop moves forward.
 */
#include "cli/text_width.h"

#include <algorithm>
#include <array>
#include <optional>

namespace talverin::cli {

namespace {

// An inclusive span of code points. The tables keep these sorted by first and without overlaps,
// which the binary search in within relies on.
struct Range {
    char32_t first, last;
};

// The code points of East Asian Width W and F (Unicode 15 EastAsianWidth.txt),
// merged into ranges.
constexpr std::array kWide = {
    Range{0x1100, 0x115F},   Range{0x231A, 0x231B},   Range{0x2329, 0x232A},   Range{0x23E9, 0x23EC},
    Range{0x23F0, 0x23F0},   Range{0x23F3, 0x23F3},   Range{0x25FD, 0x25FE},   Range{0x2614, 0x2615},
    Range{0x2648, 0x2653},   Range{0x267F, 0x267F},   Range{0x2693, 0x2693},   Range{0x26A1, 0x26A1},
    Range{0x26AA, 0x26AB},   Range{0x26BD, 0x26BE},   Range{0x26C4, 0x26C5},   Range{0x26CE, 0x26CE},
    Range{0x26D4, 0x26D4},   Range{0x26EA, 0x26EA},   Range{0x26F2, 0x26F3},   Range{0x26F5, 0x26F5},
    Range{0x26FA, 0x26FA},   Range{0x26FD, 0x26FD},   Range{0x2705, 0x2705},   Range{0x270A, 0x270B},
    Range{0x2728, 0x2728},   Range{0x274C, 0x274C},   Range{0x274E, 0x274E},   Range{0x2753, 0x2755},
    Range{0x2757, 0x2757},   Range{0x2795, 0x2797},   Range{0x27B0, 0x27B0},   Range{0x27BF, 0x27BF},
    Range{0x2B1B, 0x2B1C},   Range{0x2B50, 0x2B50},   Range{0x2B55, 0x2B55},   Range{0x2E80, 0x2E99},
    Range{0x2E9B, 0x2EF3},   Range{0x2F00, 0x2FD5},   Range{0x2FF0, 0x2FFB},   Range{0x3000, 0x303E},
    Range{0x3041, 0x3096},   Range{0x3099, 0x30FF},   Range{0x3105, 0x312F},   Range{0x3131, 0x318E},
    Range{0x3190, 0x31E3},   Range{0x31F0, 0x321E},   Range{0x3220, 0x3247},   Range{0x3250, 0x4DBF},
    Range{0x4E00, 0xA48C},   Range{0xA490, 0xA4C6},   Range{0xA960, 0xA97C},   Range{0xAC00, 0xD7A3},
    Range{0xF900, 0xFAFF},   Range{0xFE10, 0xFE19},   Range{0xFE30, 0xFE52},   Range{0xFE54, 0xFE66},
    Range{0xFE68, 0xFE6B},   Range{0xFF01, 0xFF60},   Range{0xFFE0, 0xFFE6},   Range{0x16FE0, 0x16FE4},
    Range{0x16FF0, 0x16FF1}, Range{0x17000, 0x187F7}, Range{0x18800, 0x18CD5}, Range{0x18D00, 0x18D08},
    Range{0x1AFF0, 0x1AFF3}, Range{0x1AFF5, 0x1AFFB}, Range{0x1AFFD, 0x1AFFE}, Range{0x1B000, 0x1B122},
    Range{0x1B132, 0x1B132}, Range{0x1B150, 0x1B152}, Range{0x1B155, 0x1B155}, Range{0x1B164, 0x1B167},
    Range{0x1B170, 0x1B2FB}, Range{0x1F004, 0x1F004}, Range{0x1F0CF, 0x1F0CF}, Range{0x1F18E, 0x1F18E},
    Range{0x1F191, 0x1F19A}, Range{0x1F200, 0x1F202}, Range{0x1F210, 0x1F23B}, Range{0x1F240, 0x1F248},
    Range{0x1F250, 0x1F251}, Range{0x1F260, 0x1F265}, Range{0x1F300, 0x1F320}, Range{0x1F32D, 0x1F335},
    Range{0x1F337, 0x1F37C}, Range{0x1F37E, 0x1F393}, Range{0x1F3A0, 0x1F3CA}, Range{0x1F3CF, 0x1F3D3},
    Range{0x1F3E0, 0x1F3F0}, Range{0x1F3F4, 0x1F3F4}, Range{0x1F3F8, 0x1F43E}, Range{0x1F440, 0x1F440},
    Range{0x1F442, 0x1F4FC}, Range{0x1F4FF, 0x1F53D}, Range{0x1F54B, 0x1F54E}, Range{0x1F550, 0x1F567},
    Range{0x1F57A, 0x1F57A}, Range{0x1F595, 0x1F596}, Range{0x1F5A4, 0x1F5A4}, Range{0x1F5FB, 0x1F64F},
    Range{0x1F680, 0x1F6C5}, Range{0x1F6CC, 0x1F6CC}, Range{0x1F6D0, 0x1F6D2}, Range{0x1F6D5, 0x1F6D7},
    Range{0x1F6DC, 0x1F6DF}, Range{0x1F6EB, 0x1F6EC}, Range{0x1F6F4, 0x1F6FC}, Range{0x1F7E0, 0x1F7EB},
    Range{0x1F7F0, 0x1F7F0}, Range{0x1F90C, 0x1F93A}, Range{0x1F93C, 0x1F945}, Range{0x1F947, 0x1F9FF},
    Range{0x1FA70, 0x1FA7C}, Range{0x1FA80, 0x1FA88}, Range{0x1FA90, 0x1FABD}, Range{0x1FABF, 0x1FAC5},
    Range{0x1FACE, 0x1FADB}, Range{0x1FAE0, 0x1FAE8}, Range{0x1FAF0, 0x1FAF8}, Range{0x20000, 0x2FFFD},
    Range{0x30000, 0x3FFFD},
};

// Characters drawn on top of the one before them: combining marks, zero-width
// joiners and variation selectors.
constexpr std::array kZero = {
    Range{0x0300, 0x036F}, Range{0x0483, 0x0489}, Range{0x0591, 0x05BD}, Range{0x0610, 0x061A},
    Range{0x064B, 0x065F}, Range{0x0E31, 0x0E31}, Range{0x0E34, 0x0E3A}, Range{0x0E47, 0x0E4E},
    Range{0x1AB0, 0x1AFF}, Range{0x1DC0, 0x1DFF}, Range{0x200B, 0x200F}, Range{0x20D0, 0x20FF},
    Range{0xFE00, 0xFE0F}, Range{0xFE20, 0xFE2F}, Range{0xFEFF, 0xFEFF}, Range{0xE0100, 0xE01EF},
};

// upper_bound finds the first range that starts after c, so only the range before it can hold c.
// For example, 0x2600 in kWide lands after {0x25FD, 0x25FE} and is past its last, giving false; a
// c below the first range leaves it at begin(), also false.
template <std::size_t N>
bool within(const std::array<Range, N>& ranges, char32_t c) {
    const auto it = std::upper_bound(ranges.begin(), ranges.end(), c,
                                     [](char32_t value, const Range& r) { return value < r.first; });
    return it != ranges.begin() && c <= std::prev(it)->last;
}

// The code point at `text[i]` and its length in bytes; nullopt for a byte that does not
// start a well-formed sequence.
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t i) {
    // Bytes are read as unsigned char so the comparisons with 0x80 and above also hold where char
    // is signed.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return std::pair{char32_t{lead}, std::size_t{1}};
    std::size_t length = 0;
    char32_t c = 0;
    // The lead byte's high bits give the length and its low bits the top of the code point; a
    // stray continuation byte (10xxxxxx) or a lead of 0xF8 or more falls to nullopt.
    if ((lead & 0xE0) == 0xC0) length = 2, c = lead & 0x1F;
    else if ((lead & 0xF0) == 0xE0) length = 3, c = lead & 0x0F;
    else if ((lead & 0xF8) == 0xF0) length = 4, c = lead & 0x07;
    else return std::nullopt;
    // A sequence cut off by the end of the text is rejected rather than read past the end.
    if (i + length > text.size()) return std::nullopt;
    // Each continuation byte adds six bits: E4 B8 AD gives 0x4 → 0x138 → 0x4E2D with length 3.
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return std::nullopt;
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // Indexed by length, this is the smallest code point each length may encode, so an overlong
    // form such as C0 80 (which decodes to 0) is rejected.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    return std::pair{c, length};
}

// ASCII: "…" is of ambiguous width, two columns in many Chinese consoles.
constexpr std::string_view kEllipsis = "..";

}  // namespace

// C0 controls, DEL and C1 controls come first, then the zero-width table, and only then the wide
// table.
int codePointWidth(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if (within(kZero, c)) return 0;
    return within(kWide, c) ? 2 : 1;
}

std::size_t displayWidth(std::string_view utf8) {
    std::size_t width = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto decoded = decode(utf8, i);
        width += decoded ? static_cast<std::size_t>(codePointWidth(decoded->first)) : 1;
        i += decoded ? decoded->second : 1;
    }
    return width;
}

// The result's width is at most `columns` but can be smaller when a wide character does not fit in
// the last column.
std::string fitToWidth(std::string_view utf8, std::size_t columns) {
    // Text that fits, including empty text, comes back unchanged.
    if (displayWidth(utf8) <= columns) return std::string(utf8);
    // With 0 or 1 columns there is no room for any text, only dots: "" or ".".
    if (columns < kEllipsis.size()) return std::string(columns, '.');
    const std::size_t room = columns - kEllipsis.size();
    std::size_t width = 0, end = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto decoded = decode(utf8, i);
        const std::size_t w = decoded ? static_cast<std::size_t>(codePointWidth(decoded->first)) : 1;
        // Example: "中文名字" (width 8) in 5 columns leaves room 3; 中 fits (2), 文 would make 4, so the
        // result is "中.." of width 4. A zero-width mark after the last kept character still fits.
        if (width + w > room) break;
        width += w;
        i += decoded ? decoded->second : 1;
        // end moves only after a whole sequence, so the cut never falls inside a character.
        end = i;
    }
    return std::string(utf8.substr(0, end)) + std::string(kEllipsis);
}

}  // namespace talverin::cli
