#include "core/bounded_pool.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace talverin {

void runBounded(const std::vector<std::size_t>& indices, std::size_t limit,
                const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < indices.size(); i = next++) job(indices[i]);
    };
    const std::size_t threads = std::min(limit, indices.size());
    std::vector<std::jthread> workers;
    workers.reserve(threads);
    // The calling thread works too, so `limit` jobs run with limit - 1 extra threads.
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(work);
    if (threads > 0) work();
}

}  // namespace talverin
