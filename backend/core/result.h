// Result<T>: the value of an operation or the text of its error.
//
// Every back-end operation returns one of these instead of throwing. Error texts
// are the system's own (Simplified Chinese) and pass through lower layers unchanged;
// an operation that wraps a cause prefixes it (see Error::wrap).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace talverin {

struct Error {
    std::string message;

    // "<prefix>: <cause>", the one way an operation adds its context to a cause.
    static Error wrap(std::string_view prefix, const Error& cause) {
        std::string text(prefix);
        text += ": ";
        text += cause.message;
        return Error{std::move(text)};
    }
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Error error) : state_(std::move(error)) {}  // NOLINT

    bool ok() const { return std::holds_alternative<T>(state_); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(state_); }
    const T& value() const& { return std::get<T>(state_); }
    T&& value() && { return std::get<T>(std::move(state_)); }
    const Error& error() const { return std::get<Error>(state_); }

private:
    std::variant<T, Error> state_;
};

// An operation whose only outcome is success or an error.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)), failed_(true) {}  // NOLINT

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return error_; }

private:
    Error error_;
    bool failed_ = false;
};

using Status = Result<void>;

}  // namespace talverin
