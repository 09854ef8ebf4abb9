// The line protocol between the program and talverin-probe, over the helper's standard
// input and output. Every line is ASCII, fields separated by one blank, ended by "\n":
//
//   program -> helper   echo A.B.C.D ID SEQ HEX    send one echo request to A.B.C.D with
//                                                  identifier ID, sequence SEQ (decimal,
//                                                  0..65535) and the data HEX (lower-case
//                                                  hex, possibly empty)
//   helper -> program   ready                      the raw socket is open, rights dropped
//                       reply A.B.C.D SS SN RS RN HEX
//                                                  an echo reply from A.B.C.D that answers
//                                                  a request the program named (same
//                                                  source, identifier and sequence): the
//                                                  wall-clock time SS.SN at which the
//                                                  helper sent the request, the kernel's
//                                                  receive stamp RS.RN of the reply, and
//                                                  the whole ICMP message
//                       error WORD                 a line refused, or a send that failed
//
// Both sides refuse any other line whole; nothing in it is acted on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.h"

namespace talverin::probe {

// Longer lines are refused unread.
inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxEchoData = 1024;

struct EchoOrder {
    Ipv4Address to{};
    std::uint16_t id = 0;
    std::uint16_t sequence = 0;
    std::vector<std::uint8_t> data;
};

// A wall-clock time as seconds and nanoseconds.
struct Stamp {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

struct EchoAnswer {
    Ipv4Address from{};
    Stamp sent;
    Stamp received;
    std::vector<std::uint8_t> message;  // the ICMP message from its type byte on
};

// Lines without their "\n".
std::string formatOrder(const EchoOrder& order);
std::optional<EchoOrder> parseOrder(std::string_view line);
std::string formatAnswer(const EchoAnswer& answer);
std::optional<EchoAnswer> parseAnswer(std::string_view line);

}  // namespace talverin::probe
