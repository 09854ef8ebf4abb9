/*
 * Declares the Linux factory for the Network facility.
 */
#pragma once

#include <memory>

#include "platform/network.h"

namespace talverin::linux_platform {

std::shared_ptr<Network> makeNetwork();

}  // namespace talverin::linux_platform
