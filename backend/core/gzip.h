// gzip decompression of a whole body (RFC 1952, concatenated members included).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"

namespace talverin {

// Fails on a bad header, bad data, a bad checksum or length, a body that ends early,
// or output beyond `maxOutputBytes`.
Result<std::string> gunzip(std::string_view compressed, std::size_t maxOutputBytes);

}  // namespace talverin
