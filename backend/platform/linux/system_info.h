#pragma once

#include <string>

namespace talverin::linux_platform {

std::string hostName();
bool hasNetworkCapabilities();

}  // namespace talverin::linux_platform
