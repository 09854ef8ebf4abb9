// The text of a failed COM step: the system's message for its HRESULT, and the
// description an Invoke's exception gave, when there is one.
#pragma once

#include <windows.h>

#include <string>

namespace talverin::windows {

std::string comErrorText(HRESULT result, const std::string& description = {});

}  // namespace talverin::windows
