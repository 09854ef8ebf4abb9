// The workers that run the calls of a bridge (the desktop shell's, talverin-cli's):
// each call on a thread of its own as soon as it arrives, but never more than `limit`
// threads at once. Further calls wait their turn in the order they came; none is
// dropped. A page or a script that sends thousands of calls cannot exhaust the
// process's threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace talverin {

class CallWorkers {
public:
    // How a worker thread is started: false when the system refused one. Tests put a
    // refusing starter here; the default starts a detached std::thread.
    using ThreadStarter = std::function<bool(std::function<void()> body)>;

    static constexpr std::size_t kDefaultLimit = 64;

    explicit CallWorkers(std::size_t limit = kDefaultLimit, ThreadStarter start = {});

    // Queues `job`. False only when no worker is running and none could be started: the
    // job will never run, and the caller answers its call with an error instead.
    bool submit(std::function<void()> job);

    // Returns once every job submitted so far has finished.
    void waitIdle();

private:
    // Shared with the worker threads, which may outlive this object when the process
    // ends while calls are still running.
    struct State {
        std::mutex mutex;
        std::condition_variable idle;
        std::deque<std::pair<std::uint64_t, std::function<void()>>> queue;
        std::uint64_t nextId = 0;
        std::size_t running = 0;  // worker threads alive
        std::size_t busy = 0;     // jobs queued or running
    };
    static void work(const std::shared_ptr<State>& state);

    const std::size_t limit_;
    ThreadStarter start_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace talverin
