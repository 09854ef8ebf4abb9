/*
 * Reads nlohmann::json values into typed fields. parseJson turns the library's exception into an
 * Error. forEachListedMember matches member names against a key list and hands each match to a
 * callback, and the callback's first failing Status ends the walk. Each read function maps null to
 * a zero value and checks the JSON type. A wrong type is reported through wrongType with the
 * member's path.
 */
#include "core/json_fields.h"

#include <cmath>
#include <limits>

namespace talverin {

namespace {

// Folds a member name for a comparison that ignores letter case: ASCII letters to
// lower case, and the two non-ASCII letters whose simple case folding lands on an
// ASCII letter (U+017F LONG S -> s, U+212A KELVIN SIGN -> k).
std::string foldCase(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z') {
            folded += static_cast<char>(c - 'A' + 'a');
        } else if (name.substr(i, 2) == "\xC5\xBF") {
            folded += 's';
            i += 1;
        } else if (name.substr(i, 3) == "\xE2\x84\xAA") {
            folded += 'k';
            i += 2;
        } else {
            folded += static_cast<char>(c);
        }
    }
    return folded;
}

std::optional<std::size_t> exactKey(std::string_view name, std::span<const std::string_view> keys) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == name) return i;
    }
    return std::nullopt;
}

// Keys are folded on each call, and the first key whose folded form matches wins, so of two keys
// that fold alike the earlier one takes the member.
std::optional<std::size_t> foldedKey(std::string_view name, std::span<const std::string_view> keys) {
    const std::string folded = foldCase(name);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (foldCase(keys[i]) == folded) return i;
    }
    return std::nullopt;
}

}  // namespace

Result<JsonValue> parseJson(std::string_view text) {
    try {
        // The parse throws on bad text; the catch keeps the library's message after the prefix.
        return JsonValue::parse(text);
    } catch (const JsonValue::exception& e) {
        return Error{std::string("不是有效的 JSON: ") + e.what()};
    }
}

std::string jsonTypeName(const JsonValue& value) {
    switch (value.type()) {
        case JsonValue::value_t::null: return "null";
        case JsonValue::value_t::object: return "对象";
        case JsonValue::value_t::array: return "数组";
        case JsonValue::value_t::string: return "文本";
        case JsonValue::value_t::boolean: return "布尔值";
        // Both integer kinds share one word, so a message does not tell signed from unsigned.
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned: return "整数";
        case JsonValue::value_t::number_float: return "小数";
        default: return "未知类型";
    }
}

Error wrongType(const std::string& path, std::string_view expected, const JsonValue& actual) {
    return Error{path + " 应为" + std::string(expected) + "，实际为" + jsonTypeName(actual)};
}

Status forEachListedMember(
    const JsonValue& object, std::span<const std::string_view> keys, const std::string& path,
    const std::function<Status(std::size_t, const JsonValue&, const std::string&)>& onMember) {
    // Two passes over the members. The first reports only names that match no key exactly but fold
    // to one, and the second only the exact ones. So the exact spelling's call comes last: with
    // key "name" and members "Name" and "name", "Name" is passed first and "name" second.
    for (const bool exact : {false, true}) {
        for (const auto& [name, value] : object.items()) {
            const bool isExact = exactKey(name, keys).has_value();
            if (isExact != exact) continue;
            const auto index = exact ? exactKey(name, keys) : foldedKey(name, keys);
            if (!index) continue;
            // A top-level member's path is its bare name; deeper ones are joined with dots, as in
            // "server.code".
            const std::string memberPath = path.empty() ? name : path + "." + name;
            // A failing status is returned as it is, and members not yet visited are never passed.
            if (auto status = onMember(*index, value, memberPath); !status) return status;
        }
    }
    return {};
}

Result<std::string> readText(const JsonValue& value, const std::string& path) {
    if (value.is_null()) return std::string();
    if (!value.is_string()) return wrongType(path, "文本", value);
    return value.get<std::string>();
}

Result<std::int64_t> readInteger(const JsonValue& value, const std::string& path) {
    if (value.is_null()) return std::int64_t{0};
    // nlohmann counts unsigned values as integers too, which is why this test excludes them and
    // the branch below handles them.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        // A value above INT64_MAX, such as 2^63, fails instead of wrapping to a negative number.
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n);
        }
        return Error{path + " 超出 64 位整数的范围"};
    }
    return wrongType(path, "整数", value);
}

Result<double> readNumber(const JsonValue& value, const std::string& path) {
    if (value.is_null()) return 0.0;
    if (!value.is_number()) return wrongType(path, "数字", value);
    const double n = value.get<double>();
    // Only a finite value becomes the field; infinity or NaN fails with a range message.
    if (!std::isfinite(n)) return Error{path + " 超出双精度数的范围"};
    return n;
}

Result<bool> readBool(const JsonValue& value, const std::string& path) {
    if (value.is_null()) return false;
    if (!value.is_boolean()) return wrongType(path, "布尔值", value);
    return value.get<bool>();
}

Result<std::optional<bool>> readOptionalBool(const JsonValue& value, const std::string& path) {
    // Unlike readBool, null gives an empty optional here, so a missing flag can be told from
    // false.
    if (value.is_null()) return std::optional<bool>{};
    if (!value.is_boolean()) return wrongType(path, "布尔值", value);
    return std::optional<bool>{value.get<bool>()};
}

}  // namespace talverin
