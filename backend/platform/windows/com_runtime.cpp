/*
 * Binds the runtime interface to the real COM calls: a single-threaded apartment on the calling
 * thread, and objects created by name.
 */
#include "platform/windows/com_runtime.h"

namespace talverin::windows {

HRESULT SystemComRuntime::initialize() {
    return CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

void SystemComRuntime::uninitialize() { CoUninitialize(); }

HRESULT SystemComRuntime::create(const wchar_t* progId, IUnknown** object) {
    *object = nullptr;
    CLSID clsid;
    HRESULT result = CLSIDFromProgID(progId, &clsid);
    // A name that is not a registered ProgID may still be a class-identifier string, so that is
    // tried second.
    if (FAILED(result)) {
        result = CLSIDFromString(progId, &clsid);
        if (FAILED(result)) return result;
    }
    return CoCreateInstance(clsid, nullptr, CLSCTX_SERVER, IID_IUnknown,
                            reinterpret_cast<void**>(object));
}

}  // namespace talverin::windows
