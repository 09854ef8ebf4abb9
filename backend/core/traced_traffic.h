// The traffic watch built on a trace of every datagram sent (Windows' kernel network
// trace): a session delivers the sends, a TrafficTally counts the watched ones. The
// session is a seam; the platform supplies the real one.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/result.h"
#include "core/traffic_tally.h"

namespace talverin {

class TraceSession {
public:
    using OnSend = std::function<void(const UdpSend&)>;
    virtual ~TraceSession() = default;
    // Starts the session and delivers every UDP send over IPv4 to `onSend`, on a thread
    // of the session's own, until close(). The error's text says why it could not start.
    virtual Status open(OnSend onSend) = 0;
    // Ends the session; no call of `onSend` follows its return. Closing a closed one is
    // no error.
    virtual void close() = 0;
};

class TracedTrafficWatch {
public:
    explicit TracedTrafficWatch(std::unique_ptr<TraceSession> session) : session_(std::move(session)) {}
    ~TracedTrafficWatch();
    TracedTrafficWatch(const TracedTrafficWatch&) = delete;
    TracedTrafficWatch& operator=(const TracedTrafficWatch&) = delete;

    // A second start counts anew over the new addresses.
    Status start(const std::vector<Ipv4Address>& watched);
    Status stop();
    Result<std::vector<AddressTraffic>> read() const;

private:
    mutable std::mutex mutex_;
    std::unique_ptr<TraceSession> session_;
    TrafficTally tally_;
    bool running_ = false;
};

}  // namespace talverin
