// The lock's record as a firewall hands it back (a table's comment, a registry value):
// any text either reads as no record or as one that writes back to exactly that text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/lock_record_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto record = talverin::decodeLockRecord(line);
    if (record && talverin::encodeLockRecord(*record) != line) std::abort();
    return 0;
}
