/*
 * Builds and reads ICMP echo messages: an 8-byte header of type, code, checksum, identifier and
 * sequence, all big-endian, followed by the data. encodeEcho computes the checksum over the whole
 * message, and parseIcmp stores the received checksum as it is.
 */
#include "core/icmp_echo.h"

namespace talverin {

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Sums the bytes as big-endian 16-bit words into 32 bits; the carries are folded in
    // afterwards.
    for (; i + 1 < bytes.size(); i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | bytes[i + 1]);
    if (i < bytes.size()) sum += static_cast<std::uint32_t>(bytes[i] << 8);  // odd byte, padded with zero
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::vector<std::uint8_t> encodeEcho(std::uint8_t type, const IcmpEcho& echo) {
    std::vector<std::uint8_t> message;
    message.reserve(8 + echo.data.size());
    // The checksum bytes start at zero, as the sum requires, and are filled in after it.
    for (const std::uint8_t byte : {type, std::uint8_t{0}, std::uint8_t{0}, std::uint8_t{0},
                                    static_cast<std::uint8_t>(echo.identifier >> 8),
                                    static_cast<std::uint8_t>(echo.identifier),
                                    static_cast<std::uint8_t>(echo.sequence >> 8),
                                    static_cast<std::uint8_t>(echo.sequence)})
        message.push_back(byte);
    for (const std::uint8_t byte : echo.data) message.push_back(byte);
    const std::uint16_t checksum = internetChecksum(message);
    message[2] = static_cast<std::uint8_t>(checksum >> 8);
    message[3] = static_cast<std::uint8_t>(checksum);
    return message;
}

std::optional<IcmpMessage> parseIcmp(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    IcmpMessage message;
    message.type = bytes[0];
    message.code = bytes[1];
    message.checksum = static_cast<std::uint16_t>(bytes[2] << 8 | bytes[3]);
    const bool echoType = message.type == kIcmpEchoReply || message.type == kIcmpEchoRequest;
    // The echo fields are read only for echo types with a full 8-byte header. Other messages of 4
    // or more bytes come back with echo unset, and fewer than 4 bytes give nullopt.
    if (echoType && bytes.size() >= 8) {
        IcmpEcho echo;
        echo.identifier = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
        echo.sequence = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
        echo.data.assign(bytes.begin() + 8, bytes.end());
        message.echo = std::move(echo);
    }
    return message;
}

}  // namespace talverin
