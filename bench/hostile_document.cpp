// Peak memory of reading a hostile relay catalogue: a body of empty arrays, "[[],[],...]",
// a few bytes each on the wire and some fifty once parsed. Read as the program reads a
// catalogue (with its limits), or with --unbounded parsed whole as it was before them.
// One reading a process, so that the peak is that reading's own.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/catalogue_reader.h"

namespace {

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::string emptyArrays(std::size_t bytes) {
    std::string text;
    text.reserve(bytes + 2);
    text += "[[]";
    while (text.size() + 4 <= bytes) text += ",[]";
    text += ']';
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool unbounded = false;
    std::size_t mib = 32;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--unbounded") {
            unbounded = true;
        } else {
            mib = std::strtoul(argv[i], nullptr, 10);
        }
    }
    const std::string body = emptyArrays(mib << 20);
    const long before = peakKiB();
    std::string outcome;
    if (unbounded) {
        auto parsed = talverin::parseJson(body);
        outcome = parsed ? "parsed, " + std::to_string(parsed.value().size()) + " arrays" : parsed.error().message;
    } else {
        auto read = talverin::readRelayCatalogue(body);
        outcome = read ? "read" : read.error().message;
    }
    const long after = peakKiB();
    std::printf("hostile catalogue of %zu MiB, %s: peak resident %ld KiB (%ld KiB with the body alone); %s\n", mib,
                unbounded ? "parsed without limits" : "read with the catalogue's limits", after, before,
                outcome.c_str());
    return 0;
}
