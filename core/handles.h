// Handles of the platform. Its calls give a failed or absent handle as null
// or as INVALID_HANDLE_VALUE, depending on the call; the plug-in's markers
// use both, so one question covers them. A scope guard closes a handle
// that only one function holds, so no return path can forget it.
#pragma once

#include <windows.h>

inline bool HandleHeld(HANDLE handle)
{
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

// Closes the handle it holds when it goes out of scope.
class ScopedHandle {
public:
    explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
    ~ScopedHandle()
    {
        if (HandleHeld(handle_))
            CloseHandle(handle_);
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Held() const { return HandleHeld(handle_); }

private:
    HANDLE handle_;
};
