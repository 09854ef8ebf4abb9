// Echo identifiers for the whole process. Every run of echo requests (a latency run, a
// single latency, a lock's verification) holds one identifier for as long as it runs
// and tells its requests apart by sequence number. No two runs that overlap in this
// process hold the same identifier, so a reply to one run is never taken by another.
#pragma once

#include <cstdint>
#include <optional>

namespace talverin {

// 0 is left out: a datagram ("ping") socket bound to port 0 gets a port of the
// kernel's choosing, and the identifier of such a socket is its port.
inline constexpr std::uint16_t kMinEchoIdentifier = 1;
inline constexpr std::uint16_t kMaxEchoIdentifier = 65534;

// One identifier held until the lease goes.
class EchoIdLease {
public:
    EchoIdLease(EchoIdLease&& other) noexcept;
    EchoIdLease& operator=(EchoIdLease&& other) noexcept;
    EchoIdLease(const EchoIdLease&) = delete;
    EchoIdLease& operator=(const EchoIdLease&) = delete;
    ~EchoIdLease();

    std::uint16_t id() const { return id_; }

private:
    friend std::optional<EchoIdLease> leaseEchoId();
    explicit EchoIdLease(std::uint16_t id) : id_(id), held_(true) {}
    void release();

    std::uint16_t id_ = 0;
    bool held_ = false;
};

// An identifier that no other lease of this process holds, drawn at random among the
// free ones (other programs on the machine draw theirs too; a random one rarely meets
// theirs); nullopt only when every identifier is held. Safe from any thread.
std::optional<EchoIdLease> leaseEchoId();

}  // namespace talverin
