/*
 * Runs a TrafficTally behind a TraceSession under one mutex. start closes any running session
 * before it resets the tally, so no old send lands in the new counts, and it resets the tally
 * before open so the first sends are counted.
 */
#include "core/traced_traffic.h"

#include <string>

namespace talverin {

TracedTrafficWatch::~TracedTrafficWatch() {
    if (running_) session_->close();
}

Status TracedTrafficWatch::start(const std::vector<Ipv4Address>& watched) {
    std::lock_guard lock(mutex_);
    if (running_) session_->close();
    running_ = false;
    tally_.start(watched);
    if (auto opened = session_->open([this](const UdpSend& send) { tally_.add(send); }); !opened) {
        return Error::wrap("开启实时流量失败", opened.error());
    }
    running_ = true;
    return {};
}

Status TracedTrafficWatch::stop() {
    std::lock_guard lock(mutex_);
    if (running_) session_->close();
    running_ = false;
    return {};
}

Result<std::vector<AddressTraffic>> TracedTrafficWatch::read() const {
    std::lock_guard lock(mutex_);
    // Reading a stopped or failed watch is an error, not empty counts.
    if (!running_) return Error{std::string(kTrafficWatchOff)};
    return tally_.counts();
}

}  // namespace talverin
