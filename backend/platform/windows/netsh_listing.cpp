/*
 * Parses netsh's rule listing. linesOf splits the text at newlines, and readNetshRules takes each
 * line of dashes with the line above it as a rule's name and the label: value lines below it, up
 * to a blank line, as its fields. Each field is matched first by its label in English or
 * Simplified Chinese, then by its place in the block, and setField turns the value into the rule's
 * flags or address text. Rules come back in listing order, with repeated names kept.
 */
#include "platform/windows/netsh_listing.h"

#include <algorithm>
#include <optional>

namespace talverin::windows {

namespace {

// The fields this reader needs, with their place among the lines after the dashes.
enum class Field { Enabled, Direction, RemoteIp, Action };

struct Line {
    std::string label;  // ASCII letters lowered, blanks removed
    std::string value;
};

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// "Label:   value"; the colon may be the full-width one.
std::optional<Line> splitLine(std::string_view text) {
    constexpr std::string_view kWideColon = "\xEF\xBC\x9A";
    std::size_t colon = text.find(':');
    std::size_t width = 1;
    // The earlier of the two colons splits the line; find returns npos for a missing colon, so an
    // absent wide colon never wins, and a line with neither is not a field.
    if (const std::size_t wide = text.find(kWideColon); wide < colon) {
        colon = wide;
        width = kWideColon.size();
    }
    if (colon == std::string_view::npos) return std::nullopt;
    Line line;
    // Blanks are dropped from the label and only ASCII letters are lowered, so "Remote IP" becomes
    // "remoteip" and Chinese labels pass unchanged.
    for (const char c : text.substr(0, colon)) {
        if (c == ' ' || c == '\t') continue;
        line.label += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    line.value = std::string(trimmed(text.substr(colon + width)));
    return line;
}

bool isDashes(std::string_view line) {
    line = trimmed(line);
    // A shorter run of dashes is not taken for a rule's underline.
    return line.size() >= 10 && std::all_of(line.begin(), line.end(), [](char c) { return c == '-'; });
}

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return std::find(words.begin(), words.end(), lowered) != words.end();
}

std::optional<Field> fieldOfLabel(std::string_view label) {
    if (oneOf(label, {"enabled", "已启用", "启用"})) return Field::Enabled;
    if (oneOf(label, {"direction", "方向"})) return Field::Direction;
    if (oneOf(label, {"remoteip", "远程ip"})) return Field::RemoteIp;
    if (oneOf(label, {"action", "操作"})) return Field::Action;
    return std::nullopt;
}

// Where netsh puts a field: Enabled, Direction, Profiles, Grouping, LocalIP, RemoteIP,
// Protocol, ...; Action is the last field of a block.
std::optional<Field> fieldOfPlace(std::size_t place, bool last) {
    // Places count from zero, so RemoteIP at 5 is the sixth line, after Enabled, Direction,
    // Profiles, Grouping and LocalIP.
    if (place == 0) return Field::Enabled;
    if (place == 1) return Field::Direction;
    if (place == 5) return Field::RemoteIp;
    if (last) return Field::Action;
    return std::nullopt;
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // A trailing newline ends the loop with no empty last line; a carriage return stays on its
        // line for trimmed to remove.
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

void setField(NetshRule& rule, Field field, const std::string& value) {
    switch (field) {
        // Any value that is not a known yes, out or block leaves the flag false.
        case Field::Enabled: rule.enabled = oneOf(value, {"yes", "是"}); break;
        case Field::Direction: rule.outbound = oneOf(value, {"out", "出"}); break;
        case Field::RemoteIp: rule.remoteAddresses = value; break;
        case Field::Action: rule.blocks = oneOf(value, {"block", "阻止"}); break;
    }
}

}  // namespace

std::vector<NetshRule> readNetshRules(std::string_view listing) {
    const auto lines = linesOf(listing);
    std::vector<NetshRule> rules;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (!isDashes(lines[i])) continue;
        // Dashes on the first line, or under a line without a colon, start no rule.
        const auto head = splitLine(lines[i - 1]);
        if (!head) continue;
        // The block's fields: every "label: value" line up to a blank line or the end.
        std::vector<Line> fields;
        std::size_t next = i + 1;
        for (; next < lines.size() && !trimmed(lines[next]).empty(); ++next) {
            if (const auto field = splitLine(lines[next])) fields.push_back(*field);
        }
        NetshRule rule;
        rule.name = head->value;
        for (std::size_t place = 0; place < fields.size(); ++place) {
            const auto field = fieldOfLabel(fields[place].label);
            const auto byPlace = fieldOfPlace(place, place + 1 == fields.size());
            // A known label wins over the place, and a line matched by neither is ignored; a later
            // line for the same field overwrites an earlier one.
            if (field || byPlace) setField(rule, field ? *field : *byPlace, fields[place].value);
        }
        rules.push_back(std::move(rule));
        // Scanning resumes after the block's blank line, which the loop's increment steps past.
        i = next;
    }
    return rules;
}

}  // namespace talverin::windows
