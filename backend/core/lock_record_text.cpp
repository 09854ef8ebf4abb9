/*
 * Writes and reads the lock record's single line. Encoding appends the head, an optional revision
 * and the codes field with each code percent-escaped. Decoding accepts only text that encoding
 * would write for some record and refuses other spellings of the same values. standsForItself and
 * kHexDigits serve both directions, so they agree on which bytes are escaped and how.
 */
#include "core/lock_record_text.h"

#include <charconv>
#include <set>
#include <vector>

namespace talverin {

namespace {

constexpr std::string_view kHead = "talverin/1";
constexpr std::string_view kRevisionField = " r=";
constexpr std::string_view kCodesField = " k=";
constexpr char kHexDigits[] = "0123456789ABCDEF";

bool standsForItself(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each byte outside the unreserved set becomes '%' and two upper-case hex digits: the comma of
// "sto,x" turns into "%2C", so no code holds the list separator.
std::string escapeCode(std::string_view code) {
    std::string text;
    for (const char c : code) {
        if (standsForItself(c)) {
            text += c;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        text += '%';
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

int hexValue(char c) {
    for (int i = 0; i < 16; ++i)
        if (kHexDigits[i] == c) return i;
    return -1;  // lower-case digits are not canonical
}

// The code an escaped text stands for; nullopt unless `text` is exactly what
// escapeCode writes for it.
std::optional<std::string> unescapeCode(std::string_view text) {
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (standsForItself(text[i])) {
            code += text[i];
            continue;
        }
        // A byte that neither stands for itself nor starts a full %XX escape refuses the text, so
        // "a b" and a trailing "%2" both fail.
        if (text[i] != '%' || i + 2 >= text.size()) return std::nullopt;
        const int high = hexValue(text[i + 1]);
        const int low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        const char c = static_cast<char>(high << 4 | low);
        if (standsForItself(c)) return std::nullopt;  // would have been written as itself
        code += c;
        i += 2;
    }
    // An empty code is refused to match codesField, which never writes one; so an empty item, as
    // in "a,,b", fails.
    if (code.empty()) return std::nullopt;
    return code;
}

// Empty and repeated codes are dropped because parseCodes refuses both. The set holds views into
// `codes`, which outlives it.
std::string codesField(const std::vector<std::string>& codes) {
    std::set<std::string_view> seen;
    std::string text(kCodesField);
    bool first = true;
    for (const auto& code : codes) {
        if (code.empty() || !seen.insert(code).second) continue;
        if (!first) text += ',';
        text += escapeCode(code);
        first = false;
    }
    return text;
}

std::optional<std::int64_t> parseRevision(std::string_view text) {
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    if (text.empty() || text.front() == '+') return std::nullopt;
    // from_chars must use up the whole text, so "12x" fails. A value out of the int64 range
    // reports an error and does not wrap.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc{} || stop != end) return std::nullopt;
    if (std::to_string(value) != text) return std::nullopt;  // "-0", "007"
    return value;
}

std::optional<std::vector<std::string>> parseCodes(std::string_view text) {
    std::vector<std::string> codes;
    std::set<std::string> seen;
    while (!text.empty()) {
        // When find gives npos, substr takes the rest, so the last code needs no comma after it.
        const std::size_t comma = text.find(',');
        const auto code = unescapeCode(text.substr(0, comma));
        // A repeated code refuses the whole line, since codesField never writes one twice.
        if (!code || !seen.insert(*code).second) return std::nullopt;
        codes.push_back(*code);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return std::nullopt;  // a trailing comma
    }
    return codes;
}

}  // namespace

// The codes field goes in only whole. When it would pass maxBytes the line ends after the
// revision, and decodeLockRecord refuses such a line for want of " k=".
std::string encodeLockRecord(const LockRecord& record, std::size_t maxBytes) {
    std::string line(kHead);
    if (record.revision) line += std::string(kRevisionField) + std::to_string(*record.revision);
    const std::string codes = codesField(record.keptCodes);
    if (line.size() + codes.size() <= maxBytes) line += codes;
    return line;
}

std::optional<LockRecord> decodeLockRecord(std::string_view line) {
    if (!line.starts_with(kHead)) return std::nullopt;
    line.remove_prefix(kHead.size());
    LockRecord record;
    if (line.starts_with(kRevisionField)) {
        line.remove_prefix(kRevisionField.size());
        const std::size_t end = line.find(' ');
        // The revision runs to the next blank; with no blank it takes the rest of the line, and
        // the missing codes field then refuses it.
        record.revision = parseRevision(line.substr(0, end));
        if (!record.revision) return std::nullopt;
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    // The codes field is needed even when empty: "talverin/1 k=" decodes to a record with no
    // codes. A head such as "talverin/10" passes the prefix test but fails here on the leftover
    // "0".
    if (!line.starts_with(kCodesField)) return std::nullopt;
    line.remove_prefix(kCodesField.size());
    auto codes = parseCodes(line);
    if (!codes) return std::nullopt;
    record.keptCodes = std::move(*codes);
    return record;
}

}  // namespace talverin
