#include "core/call_workers.h"

#include <exception>
#include <thread>

namespace talverin {

namespace {

bool startDetached(std::function<void()> body) {
    try {
        std::thread(std::move(body)).detach();
        return true;
    } catch (const std::exception&) {  // std::system_error: no thread to be had
        return false;
    }
}

}  // namespace

CallWorkers::CallWorkers(std::size_t limit, ThreadStarter start)
    : limit_(limit == 0 ? 1 : limit), start_(start ? std::move(start) : ThreadStarter(startDetached)) {}

bool CallWorkers::submit(std::function<void()> job) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(state_->mutex);
        id = state_->nextId++;
        state_->queue.emplace_back(id, std::move(job));
        ++state_->busy;
        if (state_->running >= limit_) return true;  // a running worker takes it in turn
        ++state_->running;
    }
    if (start_([state = state_] { work(state); })) return true;

    std::lock_guard lock(state_->mutex);
    --state_->running;
    if (state_->running > 0) return true;  // the workers alive will come to it
    // No worker is alive to run this job, and none could be started: it is given back.
    // (A worker that ended meanwhile may have run it already: then all is well.)
    if (std::erase_if(state_->queue, [id](const auto& queued) { return queued.first == id; }) == 0) return true;
    --state_->busy;
    if (state_->busy == 0) state_->idle.notify_all();
    return false;
}

void CallWorkers::work(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    while (!state->queue.empty()) {
        auto job = std::move(state->queue.front().second);
        state->queue.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // whatever the job holds goes before it counts as finished
        lock.lock();
        if (--state->busy == 0) state->idle.notify_all();
    }
    --state->running;
}

void CallWorkers::waitIdle() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [this] { return state_->busy == 0; });
}

}  // namespace talverin
