/*
 * Draws 16-bit echo identifiers from the range 0 to 65534, either from a per-run generator or from
 * one shared process-wide engine guarded by a mutex.
 */
#include "core/random_ids.h"

#include <chrono>
#include <mutex>

namespace talverin {

// Two generators constructed in the same nanosecond share a seed and yield the same sequence.
EchoIdGenerator::EchoIdGenerator()
    : engine_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count())) {}

std::uint16_t EchoIdGenerator::next() { return static_cast<std::uint16_t>(range_(engine_)); }

std::uint16_t drawProcessEchoId() {
    static std::mutex mutex;
    static std::mt19937_64 engine{std::random_device{}()};
    // Both bounds are inclusive.
    static std::uniform_int_distribution<unsigned> range{0, kMaxEchoIdentifier};
    // The lock serialises access to the shared engine and distribution across threads.
    std::lock_guard lock(mutex);
    return static_cast<std::uint16_t>(range(engine));
}

}  // namespace talverin
