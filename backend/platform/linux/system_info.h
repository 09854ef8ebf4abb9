#pragma once

#include <string>

namespace talverin::linux_platform {

std::string hostName();
// `capability` is one of the CAP_* numbers of <linux/capability.h>.
bool hasEffectiveCapability(int capability);

}  // namespace talverin::linux_platform
