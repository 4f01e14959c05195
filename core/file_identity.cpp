/*
 * Opens a path just long enough to read its volume serial, file index, size and last write time.
 * The two overloads differ only in the open call; a shared helper takes ownership of the handle
 * and closes it.
 */
#include "core/file_identity.h"

#include "core/handles.h"

namespace {

// Asking for no access opens a file whatever sharing its other users chose.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

FileIdentity IdentityOfHandle(HANDLE handle)
{
    const ScopedHandle held(handle);
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info;
    // A failed open arrives as INVALID_HANDLE_VALUE. known then stays false, so SameFile rejects
    // the result even against another all-zero identity.
    if (held.Held() && GetFileInformationByHandle(held.Get(), &info)) {
        identity.volume = info.dwVolumeSerialNumber;
        identity.indexHigh = info.nFileIndexHigh;
        identity.indexLow = info.nFileIndexLow;
        identity.known = true;
        identity.sizeHigh = info.nFileSizeHigh;
        identity.sizeLow = info.nFileSizeLow;
        identity.written = info.ftLastWriteTime;
    }
    return identity;
}

}  // namespace

FileIdentity IdentityOfFile(const char* path)
{
    if (!path || !path[0])
        return FileIdentity();
    return IdentityOfHandle(CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}

FileIdentity IdentityOfFile(const wchar_t* path)
{
    if (!path || !path[0])
        return FileIdentity();
    return IdentityOfHandle(CreateFileW(path, 0, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
}
