// The probe helper's input lines: any text either is refused or is an order that
// writes back to exactly that text (so nothing in a refused or odd line is acted on).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "probe/probe_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto order = talverin::probe::parseOrder(line);
    if (order && talverin::probe::formatOrder(*order) != line) std::abort();
    const auto answer = talverin::probe::parseAnswer(line);
    if (answer && talverin::probe::formatAnswer(*answer) != line) std::abort();
    return 0;
}
