// The network facilities the measurements use: an ICMPv4 echo socket, a timed TCP
// connect, a connected UDP socket, address parsing and resolution, and a monotonic
// clock. Each OS implements Network in platform/<os>/; everything that can be
// written once (echo encoding, the probe payload, the probing itself) lives in core/.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace talverin {

using MonoClock = std::chrono::steady_clock;
using MonoTime = MonoClock::time_point;

// An IPv4 address in network byte order.
using Ipv4Address = std::array<std::uint8_t, 4>;

// A literal IPv4 or IPv6 address, as parsed from text.
struct IpAddress {
    enum class Family { V4, V6 };
    Family family = Family::V4;
    std::array<std::uint8_t, 16> bytes{};  // V4 uses the first four, network byte order

    Ipv4Address v4() const { return {bytes[0], bytes[1], bytes[2], bytes[3]}; }
    bool operator==(const IpAddress&) const = default;
};

// A socket for ICMP echoes over IPv4 that sends echo requests carrying the identifier
// it was opened for and receives at least every echo reply that carries it (a raw
// socket receives more). One thread may receive while others send; close() may come
// from any thread and ends a blocked receive.
class IcmpSocket {
public:
    virtual ~IcmpSocket() = default;  // closes
    // Sends one ICMP message (from its type byte on) to `to`.
    virtual bool sendTo(const Ipv4Address& to, std::span<const std::uint8_t> message) = 0;
    // Every later receive gives up at `deadline`.
    virtual void setReadDeadline(MonoTime deadline) = 0;
    // Receives one ICMP message, from its type byte on (the IPv4 header removed), and
    // gives its length; nullopt when the deadline passes, the socket was closed, or the
    // receive fails otherwise. A message longer than `buffer` is cut to its size.
    virtual std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) = 0;
    // When the message of the last successful receive reached the machine, where the OS
    // records it; nullopt otherwise (then the moment receive() returned is the best
    // reading). Under load a thread may run well after its packet arrived.
    virtual std::optional<MonoTime> lastArrival() const { return std::nullopt; }
    // The address the message of the last successful receive came from.
    virtual std::optional<Ipv4Address> lastSource() const = 0;
    // Safe from any thread and more than once.
    virtual void close() = 0;
};

// A UDP socket for IPv4 connected to one address and port: only datagrams from there
// arrive. A report that the port is unreachable neither ends a pending receive nor
// makes a later send or receive fail; the receive waits out its deadline.
class UdpSocket {
public:
    virtual ~UdpSocket() = default;  // closes
    // One deadline for every later send and receive.
    virtual void setDeadline(MonoTime deadline) = 0;
    virtual bool send(std::span<const std::uint8_t> datagram) = 0;
    // Receives one datagram and gives its length; nullopt when the deadline passes.
    virtual std::optional<std::size_t> receive(std::span<std::uint8_t> buffer) = 0;
};

class Network {
public:
    virtual ~Network() = default;

    // An echo socket for requests with `identifier`; nullptr when the OS refuses one (no
    // right to raw sockets, for instance) or the identifier is taken.
    virtual std::unique_ptr<IcmpSocket> openIcmp(std::uint16_t identifier) = 0;

    // Establishes a TCP connection to "host:port" ("[v6]:port" for an IPv6 host; a host
    // name goes through the system resolver) and closes it at once. False when the
    // connection is refused, unreachable, does not resolve, or takes longer than
    // `timeout`.
    virtual bool connectTcp(const std::string& target, std::chrono::nanoseconds timeout) = 0;

    // A UDP socket for IPv4 connected to `to`:`port`, local port chosen by the system;
    // nullptr when it cannot be opened (an IPv6 address, for one).
    virtual std::unique_ptr<UdpSocket> openUdp(const IpAddress& to, std::uint16_t port) = 0;

    // A literal IPv4 or IPv6 address; nullopt for anything else. Nothing is resolved.
    virtual std::optional<IpAddress> parseAddress(std::string_view text) = 0;

    // One IPv4 address for `host`: a literal IPv4 address is itself, a name goes through
    // the system resolver asking for IPv4 only. nullopt when there is none.
    virtual std::optional<Ipv4Address> resolveIp4(const std::string& host) = 0;

    // A clock that never goes back; differences of its readings are elapsed time.
    virtual MonoTime now() = 0;
};

}  // namespace talverin
