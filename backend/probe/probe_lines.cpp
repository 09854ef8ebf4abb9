/*
 * Turns echo orders and echo answers into the helper's text lines and back again. Each parser caps
 * the line length, splits the line at single blanks with fields, and then checks every field:
 * numbers through decimal, addresses through parseIpv4, and payloads through unhex, which accepts
 * only the lower-case hex that hex writes. One bad field refuses the whole line, and nothing is
 * returned in part.
 */
#include "probe/probe_lines.h"

#include <charconv>

namespace talverin::probe {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto blank = line.find(' ', start);
        parts.push_back(line.substr(start, blank - start));
        if (blank == std::string_view::npos) return parts;
        start = blank + 1;
    }
}

// Decimal digits only, no sign, no leading zero, at most `max`: every accepted text
// prints back as it was given.
template <typename T>
std::optional<T> decimal(std::string_view text, T max) {
    // Twenty digits are the most an unsigned long long can need, and a twenty-digit value beyond
    // its range makes from_chars report an error. "07" and "" are refused here, while "0" is
    // accepted.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The bound is checked before the cast narrows the value, so for uint16_t the text "65536" is
    // refused here rather than wrapping to 0.
    if (error != std::errc{} || end != text.data() + text.size() || value > static_cast<unsigned long long>(max)) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

// Writes two lower-case digits per byte, high nibble first, so 0xA5 becomes "a5".
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xf]);
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view text, std::size_t maxBytes) {
    // Length is checked before any digit is read: an odd length, or more than maxBytes bytes, is
    // refused at once. Upper-case digits give -1 below and are refused too.
    if (text.size() % 2 != 0 || text.size() / 2 > maxBytes) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        const int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

}  // namespace

std::string formatOrder(const EchoOrder& order) {
    return "echo " + formatIpv4(order.to) + " " + std::to_string(order.id) + " " + std::to_string(order.sequence) +
           " " + hex(order.data);
}

std::optional<EchoOrder> parseOrder(std::string_view line) {
    // The cap runs before splitting, so an overlong line is never broken into fields.
    if (line.size() > kMaxLine) return std::nullopt;
    const auto parts = fields(line);
    // Exactly five fields are required, so any extra blank or missing field refuses the line.
    if (parts.size() != 5 || parts[0] != "echo") return std::nullopt;
    const auto to = parseIpv4(parts[1]);
    const auto id = decimal<std::uint16_t>(parts[2], 65535);
    const auto sequence = decimal<std::uint16_t>(parts[3], 65535);
    auto data = unhex(parts[4], kMaxEchoData);
    // All four fields are parsed before this one check, and the payload is moved out of its
    // optional.
    if (!to || !id || !sequence || !data) return std::nullopt;
    return EchoOrder{*to, *id, *sequence, std::move(*data)};
}

std::string formatAnswer(const EchoAnswer& answer) {
    const auto stamp = [](const Stamp& time) {
        return std::to_string(time.seconds) + " " + std::to_string(time.nanoseconds);
    };
    return "reply " + formatIpv4(answer.from) + " " + stamp(answer.sent) + " " + stamp(answer.received) + " " +
           hex(answer.message);
}

std::optional<EchoAnswer> parseAnswer(std::string_view line) {
    if (line.size() > kMaxLine) return std::nullopt;
    const auto parts = fields(line);
    if (parts.size() != 7 || parts[0] != "reply") return std::nullopt;
    const auto stamp = [&](std::size_t at) -> std::optional<Stamp> {
        // Seconds may be at most 2^40, and nanoseconds must stay below one second.
        const auto seconds = decimal<std::int64_t>(parts[at], std::int64_t{1} << 40);
        const auto nanoseconds = decimal<std::int64_t>(parts[at + 1], 999'999'999);
        if (!seconds || !nanoseconds) return std::nullopt;
        return Stamp{*seconds, *nanoseconds};
    };
    const auto from = parseIpv4(parts[1]);
    const auto sent = stamp(2);
    const auto received = stamp(4);
    // Each byte takes two hex digits, so a message can be at most half a line long.
    auto message = unhex(parts[6], kMaxLine / 2);
    if (!from || !sent || !received || !message) return std::nullopt;
    return EchoAnswer{*from, *sent, *received, std::move(*message)};
}

}  // namespace talverin::probe
