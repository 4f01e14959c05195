// The strings of a file's version resource, as the decoder check and the
// delegate check read them: only the first translation's table counts, and
// a value that is not terminated inside the block counts as absent, so no
// compare runs past its end.
#pragma once

#include <windows.h>

class VersionStrings {
public:
    enum Status {
        kRead,           // the block was read and has a translation list
        kNoResource,     // the file has no version resource
        kReadFailed,     // it has one, but reading it failed
        kNoTranslation,  // no translation list, or one shorter than an entry
    };

    // Reads the block of the file at path (a null path reads nothing).
    explicit VersionStrings(const char* path);
    ~VersionStrings();
    VersionStrings(const VersionStrings&) = delete;
    VersionStrings& operator=(const VersionStrings&) = delete;

    Status GetStatus() const { return status_; }
    // The value of name in the first translation, or null when absent.
    const char* Find(const char* name) const;
    // The numeric file version of the fixed part (major and minor in the
    // high word's halves); false when the block has none.
    bool FileVersion(DWORD* high, DWORD* low) const;

private:
    char* block_ = nullptr;
    DWORD size_ = 0;
    WORD language_ = 0;
    WORD codePage_ = 0;
    Status status_ = kNoResource;
};
