// Strict reading of JSON members into typed fields.
//
// The rules every strict reader here follows:
// - members that are not listed are ignored;
// - a missing member or a null leaves the field at its zero value;
// - a member name that equals a listed key when letter case is ignored is taken for it;
//   when a member appears under several spellings, the exact spelling wins;
// - a value of the wrong JSON type fails the read, naming the member's path;
// - integer fields take only integers: a fraction or an exponent is the wrong type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace talverin {

// What we read: documents and call arguments. Members are looked up, never walked in
// document order, so the faster sorted object form serves.
using JsonValue = nlohmann::json;
// What we write: objects keep their keys in the order we give them.
using Json = nlohmann::ordered_json;

// Parses a whole text as one JSON value; the error names what was wrong.
Result<JsonValue> parseJson(std::string_view text);

// How much one text from outside may make once parsed. A few bytes can stand for a
// value that takes tens of bytes in memory ("[]," is three bytes, an empty array
// nearer fifty), so a text is refused while it is read, before it has all been built.
struct JsonLimits {
    std::size_t maxDepth = 0;   // arrays and objects inside one another
    std::size_t maxValues = 0;  // values of every kind together, members' and elements'
};

// The same, refused as soon as the text goes past `limits`: the error then reads
// "过大: " and the limit that was passed.
Result<JsonValue> parseJson(std::string_view text, const JsonLimits& limits);

// The JSON type of a value in words, for messages.
std::string jsonTypeName(const JsonValue& value);

// Calls `onMember(index, value, path)` for each member of `object` whose name matches
// listed key number `index`: first the members matched only when letter case is
// ignored, then the exactly spelled ones, so that these have the last word.
Status forEachListedMember(
    const JsonValue& object, std::span<const std::string_view> keys, const std::string& path,
    const std::function<Status(std::size_t, const JsonValue&, const std::string&)>& onMember);

// The typed readers. A null yields the zero value (or nullopt for the optional ones).
Result<std::string> readText(const JsonValue& value, const std::string& path);
Result<std::int64_t> readInteger(const JsonValue& value, const std::string& path);
Result<double> readNumber(const JsonValue& value, const std::string& path);
Result<bool> readBool(const JsonValue& value, const std::string& path);
Result<std::optional<bool>> readOptionalBool(const JsonValue& value, const std::string& path);

// Reads an array element by element; a null array yields nullopt.
template <typename T>
Result<std::optional<std::vector<T>>> readArray(
    const JsonValue& value, const std::string& path,
    const std::function<Result<T>(const JsonValue&, const std::string&)>& readElement);

// The message of a wrong type: "<path> 应为<expected>，实际为<actual>".
Error wrongType(const std::string& path, std::string_view expected, const JsonValue& actual);

template <typename T>
Result<std::optional<std::vector<T>>> readArray(
    const JsonValue& value, const std::string& path,
    const std::function<Result<T>(const JsonValue&, const std::string&)>& readElement) {
    if (value.is_null()) return std::optional<std::vector<T>>{};
    if (!value.is_array()) return wrongType(path, "数组", value);
    std::vector<T> items;
    items.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto item = readElement(value[i], path + "[" + std::to_string(i) + "]");
        if (!item) return item.error();
        items.push_back(std::move(item).value());
    }
    return std::optional<std::vector<T>>{std::move(items)};
}

}  // namespace talverin
