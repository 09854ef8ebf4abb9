// The lenient reader of the localized-name document, against a small catalogue.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/catalogue_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once per process. It has one point of presence with an address and one whose address
    // is empty, so the reader meets both; value() relies on this fixed text reading successfully.
    static const talverin::ServerListResponse catalogue = [] {
        auto read = talverin::readRelayCatalogue(
            R"({"pops":{"fra":{"relays":[{"ipv4":"155.133.226.68"}]},"sto":{"relays":[{"ipv4":""}]}}})");
        return read.value();
    }();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)talverin::extractChineseNames(text, catalogue);
    return 0;
}
