// The COM runtime as the firewall code uses it: opening and closing COM on the
// calling thread, and creating an object from its ProgID. Tests replace it with a
// fake that hands out fake objects.
#pragma once

#include <objbase.h>

#include <utility>

namespace talverin::windows {

class ComRuntime {
public:
    virtual ~ComRuntime() = default;
    // CoInitializeEx for a single-threaded apartment.
    virtual HRESULT initialize() = 0;
    virtual void uninitialize() = 0;
    // The object's IUnknown, created from a ProgID (or a class-identifier string).
    virtual HRESULT create(const wchar_t* progId, IUnknown** object) = 0;
};

class SystemComRuntime final : public ComRuntime {
public:
    HRESULT initialize() override;
    void uninitialize() override;
    HRESULT create(const wchar_t* progId, IUnknown** object) override;
};

// Whether CoInitializeEx's answer lets an operation go on: S_OK, or RPC_E_CHANGED_MODE
// (the thread is initialised for the other model). S_FALSE (already initialised
// single-threaded) is refused: the thread belongs to someone else's apartment, whose
// message loop these calls must not depend on.
inline bool comInitAccepted(HRESULT result) {
    return result == S_OK || result == RPC_E_CHANGED_MODE;
}

// A COM interface pointer that releases its reference when it goes.
template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    explicit ComPtr(T* pointer) : pointer_(pointer) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
    ~ComPtr() { reset(); }

    void reset() {
        if (pointer_ != nullptr) std::exchange(pointer_, nullptr)->Release();
    }
    T* get() const { return pointer_; }
    T* operator->() const { return pointer_; }
    T** put() {
        reset();
        return &pointer_;
    }

private:
    T* pointer_ = nullptr;
};

// One CoInitializeEx on this thread, balanced by exactly one CoUninitialize when the
// session ends if it succeeded (S_OK or S_FALSE both count on the thread, refused or
// not); after RPC_E_CHANGED_MODE nothing was counted, so nothing is undone. Declared
// before the objects it outlives.
class ComSession {
public:
    explicit ComSession(ComRuntime& runtime) : runtime_(runtime), result_(runtime.initialize()) {}
    ComSession(const ComSession&) = delete;
    ComSession& operator=(const ComSession&) = delete;
    ~ComSession() {
        if (SUCCEEDED(result_)) runtime_.uninitialize();
    }
    bool accepted() const { return comInitAccepted(result_); }
    HRESULT result() const { return result_; }

private:
    ComRuntime& runtime_;
    HRESULT result_;
};

}  // namespace talverin::windows
