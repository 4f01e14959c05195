#include "config/version_strings.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A translation entry is a 16-bit language followed by a 16-bit code page.
constexpr UINT kTranslationEntryBytes = 4;
// "\StringFileInfo\" + 8 hex digits + "\" + a value name.
constexpr size_t kQueryChars = 128;

}  // namespace

VersionStrings::VersionStrings(const char* path)
{
    DWORD ignored = 0;
    size_ = path ? GetFileVersionInfoSizeA(path, &ignored) : 0;
    if (size_ == 0)
        return;
    // Set ahead of the allocation and the read, so that a failure of either leaves this status.
    status_ = kReadFailed;
    block_ = static_cast<char*>(malloc(size_));
    if (!block_ || !GetFileVersionInfoA(path, 0, size_, block_))
        return;
    void* translation = nullptr;
    UINT translationBytes = 0;
    if (!VerQueryValueA(block_, "\\VarFileInfo\\Translation", &translation, &translationBytes) || !translation ||
        translationBytes < kTranslationEntryBytes) {
        status_ = kNoTranslation;
        return;
    }
    WORD first[2];
    memcpy(first, translation, sizeof first);
    language_ = first[0];
    codePage_ = first[1];
    status_ = kRead;
}

VersionStrings::~VersionStrings()
{
    free(block_);
}

const char* VersionStrings::Find(const char* name) const
{
    if (status_ != kRead || !name)
        return nullptr;
    char query[kQueryChars];
    // Language 0x0409 with code page 0x04B0 gives 040904b0 as the table's name.
    const int written =
        snprintf(query, sizeof query, "\\StringFileInfo\\%04x%04x\\%s", language_, codePage_, name);
    // A query cut to fit would ask for some other value, so it counts as absent.
    if (written < 0 || static_cast<size_t>(written) >= sizeof query)
        return nullptr;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block_, query, &value, &length) || !value)
        return nullptr;
    const char* text = static_cast<const char*>(value);
    if (text < block_ || text >= block_ + size_)
        return nullptr;
    const size_t room = static_cast<size_t>(block_ + size_ - text);
    if (strnlen(text, room) == room)
        return nullptr;
    return text;
}

bool VersionStrings::FileVersion(DWORD* high, DWORD* low) const
{
    if (!block_ || status_ == kReadFailed || !high || !low)
        return false;
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block_, "\\", &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
        return false;
    VS_FIXEDFILEINFO fixed;
    memcpy(&fixed, value, sizeof fixed);
    if (fixed.dwSignature != VS_FFI_SIGNATURE)
        return false;
    *high = fixed.dwFileVersionMS;
    *low = fixed.dwFileVersionLS;
    return true;
}
