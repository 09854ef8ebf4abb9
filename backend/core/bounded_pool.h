// Runs one job per index with at most `limit` of them at a time, on at most `limit`
// threads: the threads take the next index as they become free, so a long list never
// leaves a thread per item waiting for a slot.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace talverin {

// Returns when every job has finished. Jobs must not throw.
void runBounded(const std::vector<std::size_t>& indices, std::size_t limit,
                const std::function<void(std::size_t)>& job);

}  // namespace talverin
