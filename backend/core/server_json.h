// ServerInfo in its JSON form, as it travels to and from the page.
#pragma once

#include "core/json_fields.h"
#include "core/server_info.h"

namespace talverin {

// The eight keys in order; ips null when there is no address, geo null when absent.
Json toJson(const ServerInfo& server);
// An empty list is written as null (the back end holds no empty list otherwise).
Json toJson(const ServerList& servers);

// Reads a server by its keys (letter case ignored as in the catalogue); missing keys
// leave fields empty or 0. A wrong type fails with a message naming the member.
Result<ServerInfo> readServerInfo(const JsonValue& value, const std::string& path);

// A JSON number for a double: integral values are written without a fraction
// (-1 as -1, 30 as 30), others in their shortest form.
Json jsonNumber(double value);

}  // namespace talverin
