/*
 * Looks up a response header by name, ignoring letter case.
 */
#include "platform/http_client.h"

#include <algorithm>
#include <cctype>

namespace talverin {

const std::string* HttpResponse::header(std::string_view name) const {
    auto sameLetters = [name](const std::string& candidate) {
        // The four-iterator std::equal also compares lengths, so "Content" never matches
        // "Content-Type"; the unsigned char cast keeps tolower defined for bytes above 127.
        return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    for (const auto& [key, value] : headers) {
        if (sameLetters(key)) return &value;
    }
    return nullptr;
}

}  // namespace talverin
