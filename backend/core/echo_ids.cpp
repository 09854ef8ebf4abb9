/*
 * Hands out echo identifiers from one process-wide allocator behind a mutex. A bitset marks the
 * held identifiers, and a count shows a full table without a scan. A lease gives its identifier
 * back when it is destroyed or assigned over. Moving a lease passes that duty on and leaves the
 * source unheld.
 */
#include "core/echo_ids.h"

#include <bitset>
#include <mutex>
#include <random>
#include <utility>

namespace talverin {

namespace {

struct Allocator {
    std::mutex mutex;
    // Sized kMaxEchoIdentifier + 1 so that identifiers index it directly; bit 0 is never set.
    std::bitset<kMaxEchoIdentifier + 1> held;
    std::size_t count = 0;
    std::mt19937 engine{std::random_device{}()};
};

Allocator& allocator() {
    static Allocator instance;
    return instance;
}

}  // namespace

EchoIdLease::EchoIdLease(EchoIdLease&& other) noexcept
    : id_(other.id_), held_(std::exchange(other.held_, false)) {}

EchoIdLease& EchoIdLease::operator=(EchoIdLease&& other) noexcept {
    if (this != &other) {
        release();
        id_ = other.id_;
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

EchoIdLease::~EchoIdLease() { release(); }

void EchoIdLease::release() {
    // The exchange makes release run once: a second call, or one on a moved-from lease, returns
    // here.
    if (!std::exchange(held_, false)) return;
    Allocator& ids = allocator();
    std::lock_guard lock(ids.mutex);
    ids.held.reset(id_);
    --ids.count;
}

std::optional<EchoIdLease> leaseEchoId() {
    constexpr std::size_t kIds = kMaxEchoIdentifier - kMinEchoIdentifier + 1;
    Allocator& ids = allocator();
    std::lock_guard lock(ids.mutex);
    if (ids.count == kIds) return std::nullopt;
    // Drawn at random, then the next free one upward: the search always ends since one is free.
    std::uniform_int_distribution<unsigned> range{kMinEchoIdentifier, kMaxEchoIdentifier};
    std::uint16_t id = static_cast<std::uint16_t>(range(ids.engine));
    while (ids.held.test(id)) id = id == kMaxEchoIdentifier ? kMinEchoIdentifier : static_cast<std::uint16_t>(id + 1);
    ids.held.set(id);
    ++ids.count;
    return EchoIdLease(id);
}

}  // namespace talverin
