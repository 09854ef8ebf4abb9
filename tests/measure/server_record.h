// A server record with only what the measurements read and write.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/latency.h"
#include "core/packet_loss.h"
#include "core/server_info.h"

namespace talverin {

inline ServerInfo server(std::string code, std::vector<std::string> ips = {},
                         std::int64_t latency = kLatencyNotMeasured, double loss = kPacketLossNotMeasured) {
    ServerInfo record;
    record.Code = std::move(code);
    record.IPs = std::move(ips);
    record.Latency = latency;
    record.PacketLoss = loss;
    return record;
}

}  // namespace talverin
