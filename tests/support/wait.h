#pragma once
// Waiting for what a test looks for instead of for a fixed time: a loaded machine may
// take longer than any guess, and an idle one should not wait out the guess.

#include <chrono>
#include <thread>
#include <utility>

namespace talverin::test {

using std::chrono::milliseconds;

// Reads `read()` until `done(value)` holds or `timeout` has passed, and returns the
// last value read, for the test to check and to show when it is not what it wanted.
template <typename Read, typename Done>
auto waitForValue(Read&& read, Done&& done, milliseconds timeout, milliseconds interval = milliseconds(25)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto value = read();
    while (!done(value) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(interval);
        value = read();
    }
    return value;
}

// True as soon as `condition()` holds; false when `timeout` passes first.
template <typename Condition>
bool waitUntil(Condition&& condition, milliseconds timeout, milliseconds interval = milliseconds(25)) {
    return waitForValue([&] { return static_cast<bool>(condition()); }, [](bool held) { return held; }, timeout,
                        interval);
}

}  // namespace talverin::test
