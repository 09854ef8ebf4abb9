// parseJson with limits: nlohmann's own tree builder, fed by a reader that counts
// what it is about to build and stops the parse at the first value past a limit.
#include <string>

#include "core/json_fields.h"

namespace talverin {

namespace {

using DomBuilder = nlohmann::detail::json_sax_dom_parser<JsonValue>;

// A SAX handler that counts each event and then forwards it to nlohmann's tree builder. Any
// handler returning false ends sax_parse with false, and error() holds the reason.
class BoundedBuilder {
public:
    // The false stops the tree builder from throwing on a syntax error; such errors arrive through
    // parse_error instead.
    BoundedBuilder(JsonValue& root, const JsonLimits& limits) : dom_(root, false), limits_(limits) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(JsonValue::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(JsonValue::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(JsonValue::number_float_t v, const std::string& text) {
        return value() && dom_.number_float(v, text);
    }
    bool string(std::string& v) { return value() && dom_.string(v); }
    bool binary(JsonValue::binary_t& v) { return value() && dom_.binary(v); }
    // Keys count toward neither the value limit nor the depth limit.
    bool key(std::string& name) { return dom_.key(name); }
    bool start_object(std::size_t size) { return open() && dom_.start_object(size); }
    bool end_object() {
        // depth_ counts only the containers still open, so siblings do not add up.
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t size) { return open() && dom_.start_array(size); }
    bool end_array() {
        --depth_;
        return dom_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const JsonValue::exception& error) {
        error_ = std::string("不是有效的 JSON: ") + error.what();
        return false;
    }

    const std::string& error() const { return error_; }

private:
    bool value() {
        // The limit is inclusive and counts containers as well as scalars: maxValues 3 allows
        // "[1,2]" (three values) but stops "[1,2,3]" at the last number.
        if (++values_ <= limits_.maxValues) return true;
        error_ = "过大: 值的个数超过 " + std::to_string(limits_.maxValues) + " 个";
        return false;
    }
    bool open() {
        if (!value()) return false;
        // With maxDepth 1, "[1]" passes and "[[1]]" stops at the inner array.
        if (++depth_ <= limits_.maxDepth) return true;
        error_ = "过大: 数组与对象嵌套超过 " + std::to_string(limits_.maxDepth) + " 层";
        return false;
    }

    DomBuilder dom_;
    JsonLimits limits_;
    std::size_t values_ = 0;
    std::size_t depth_ = 0;
    std::string error_;
};

}  // namespace

Result<JsonValue> parseJson(std::string_view text, const JsonLimits& limits) {
    JsonValue root;
    BoundedBuilder builder(root, limits);
    try {
        if (!JsonValue::sax_parse(text, &builder)) return Error{builder.error()};
    } catch (const JsonValue::exception& e) {
        return Error{std::string("不是有效的 JSON: ") + e.what()};
    }
    return root;
}

}  // namespace talverin
