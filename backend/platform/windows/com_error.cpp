/*
 * Builds the text of a failed COM step: the system's message for the HRESULT, or else its number
 * with the reason the message lookup failed, then any description in parentheses.
 */
#include "platform/windows/com_error.h"

#include "platform/windows/text.h"

namespace talverin::windows {

std::string comErrorText(HRESULT result, const std::string& description) {
    // The HRESULT is used as the message code, so a failure code prints as its unsigned value.
    const auto code = static_cast<DWORD>(result);
    const SystemMessage message = systemMessage(code);
    std::string text;
    if (message.text) {
        text = *message.text;
    } else {
        const SystemMessage lookup = systemMessage(message.lookupError);
        text = "error " + std::to_string(code) + " (FormatMessage failed with: " +
               (lookup.text ? *lookup.text : "error " + std::to_string(message.lookupError)) + ")";
    }
    if (!description.empty()) text += " (" + description + ")";
    return text;
}

}  // namespace talverin::windows
