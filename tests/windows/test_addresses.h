// Parsed addresses from a comma-joined text, for tests of the writers.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/ipv4.h"

namespace talverin::windows::test {

inline std::vector<Ipv4Address> addresses(std::string_view list) {
    std::vector<Ipv4Address> parsed;
    while (true) {
        const std::size_t comma = list.find(',');
        const auto address = parseIpv4(list.substr(0, comma));
        if (!address) throw std::invalid_argument("not an address list: " + std::string(list));
        parsed.push_back(*address);
        if (comma == std::string_view::npos) return parsed;
        list.remove_prefix(comma + 1);
    }
}

}  // namespace talverin::windows::test
