// Echo identifiers: 0 to 65534 drawn uniformly (65535 is never used).
#pragma once

#include <cstdint>
#include <random>

namespace talverin {

inline constexpr std::uint16_t kMaxEchoIdentifier = 65534;

// A generator for one latency run, seeded with the wall clock in nanoseconds. Not safe
// for concurrent use.
class EchoIdGenerator {
public:
    EchoIdGenerator();
    std::uint16_t next();

private:
    std::mt19937_64 engine_;
    std::uniform_int_distribution<unsigned> range_{0, kMaxEchoIdentifier};
};

// From the process-wide generator, randomly seeded once; safe from any thread.
std::uint16_t drawProcessEchoId();

}  // namespace talverin
