// The default decoder path is one place on drive C: (the system's folder for
// programs is C:\Program Files in the tests' Wine prefix), shared by every
// test process of a run. A test that needs a file there, or needs none there,
// holds DefaultDecoderPathLock while it depends on it, so tests running in
// parallel do not see each other's file.
#pragma once

#include <windows.h>

#include <string>

extern const char kDefaultDecoderPath[];

class DefaultDecoderPathLock {
public:
    DefaultDecoderPathLock();
    ~DefaultDecoderPathLock();
    DefaultDecoderPathLock(const DefaultDecoderPathLock&) = delete;
    DefaultDecoderPathLock& operator=(const DefaultDecoderPathLock&) = delete;

    // False when another test held the path for too long.
    bool Held() const { return held_; }

private:
    HANDLE mutex_ = nullptr;
    bool held_ = false;
};

// A copy of source at the default decoder path while it lives, with the lock
// held; removes the file and the folders it created.
class DefaultDecoderInstall {
public:
    explicit DefaultDecoderInstall(const std::string& source);
    ~DefaultDecoderInstall();
    DefaultDecoderInstall(const DefaultDecoderInstall&) = delete;
    DefaultDecoderInstall& operator=(const DefaultDecoderInstall&) = delete;

    bool Installed() const { return installed_; }

private:
    DefaultDecoderPathLock lock_;
    std::string createdFolders_[2];
    bool installed_ = false;
};
