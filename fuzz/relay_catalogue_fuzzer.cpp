// The strict reader of the relay catalogue, and the merge of what it reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto catalogue = talverin::readRelayCatalogue(text);
    if (catalogue) (void)talverin::mergeCatalogue(catalogue.value(), {});
    return 0;
}
