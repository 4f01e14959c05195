#include "playback/temp_file.h"

#include <shlwapi.h>

#include "core/ansi_path.h"
#include "core/bounded_string.h"
#include "core/handles.h"
#include "core/state.h"
#include "playback/retire.h"

namespace {

bool TempFileHeld(const DecodeSession& session)
{
    return HandleHeld(session.file);
}

bool MoveTo(const DecodeSession& session, int64_t position)
{
    LARGE_INTEGER target;
    target.QuadPart = position;
    return SetFilePointerEx(session.file, target, nullptr, FILE_BEGIN) != 0;
}

// The file is named with this prefix, 1 to 4 hexadecimal digits and ".tmp",
// as the platform names temp files; a private name for the decoder
// (playback/decoder_name.h) has the file's own extension after that.
const wchar_t kTempPrefix[] = L"orv";
const wchar_t kTempPattern[] = L"orv*.tmp*";
// The extensions a private name may carry: those of MPEG audio, the files
// this plug-in is handed. Any other "orv1.tmp.bak" is a user's.
const wchar_t* const kPrivateExtensions[] = {L".mp3", L".mp2", L".mp1", L".mpa"};
// Room left after the folder for a temp file's name, as the platform
// leaves it for its own.
constexpr int kTempNameChars = 14;

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

bool IsHexDigit(wchar_t c)
{
    c = LowerAscii(c);
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

bool StartsWithIgnoringCase(const wchar_t* text, const wchar_t* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (LowerAscii(*text) != LowerAscii(*prefix))
            return false;
    return true;
}

// A name the platform can have made for this prefix, and nothing else: a
// user's "orvieto.tmp" is not ours.
bool IsOurTempFileName(const wchar_t* name)
{
    if (!StartsWithIgnoringCase(name, kTempPrefix))
        return false;
    const wchar_t* p = name + lstrlenW(kTempPrefix);
    int digits = 0;
    for (; IsHexDigit(*p); ++p)
        ++digits;
    if (digits < 1 || digits > 4 || !StartsWithIgnoringCase(p, L".tmp"))
        return false;
    p += 4;
    if (*p == L'\0')
        return true;
    return *p == L'.' && IsPrivateExtension(p);
}

}  // namespace

bool IsPrivateExtension(const wchar_t* extension)
{
    if (!extension)
        return false;
    for (const wchar_t* known : kPrivateExtensions)
        if (StartsWithIgnoringCase(extension, known) && extension[lstrlenW(known)] == L'\0')
            return true;
    return false;
}

namespace {

// folder (with its trailing backslash) joined with name, false when it does
// not fit.
bool JoinWide(wchar_t* buffer, const wchar_t* folder, const wchar_t* name)
{
    if (lstrlenW(folder) + lstrlenW(name) >= kPathChars)
        return false;
    lstrcpyW(buffer, folder);
    lstrcatW(buffer, name);
    return true;
}

// The files of earlier instances that ended without Quit (a killed host)
// are deleted. A file that a running instance holds cannot be: its handle
// does not share deletion.
void DeleteStaleTempFilesIn(const wchar_t* folder)
{
    wchar_t pattern[kPathChars];
    if (!JoinWide(pattern, folder, kTempPattern))
        return;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        wchar_t path[kPathChars];
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsOurTempFileName(found.cFileName) &&
            JoinWide(path, folder, found.cFileName))
            DeleteFileW(path);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

}  // namespace

bool GetTempFolder(wchar_t* folder)
{
    const DWORD length = GetTempPathW(kPathChars, folder);
    return length > 0 && length < static_cast<DWORD>(kPathChars);
}

bool MakeUniqueTempName(const wchar_t* folder, const wchar_t* extension, DWORD (*make)(const wchar_t*, void*),
                        void* context, wchar_t* made)
{
    // Numbers from the tick count on, as the platform picks them; 0 is none.
    UINT unique = GetTickCount() & 0xFFFF;
    for (int tries = 0; tries < 0x10000; ++tries, unique = (unique + 1) & 0xFFFF) {
        if (unique == 0)
            continue;
        const int length =
            wnsprintfW(made, kPathChars, L"%s%s%X.tmp%s", folder, kTempPrefix, unique, extension ? extension : L"");
        if (length <= 0 || length >= kPathChars - 1)
            break;
        const DWORD error = make(made, context);
        if (error == ERROR_SUCCESS)
            return true;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
            break;
    }
    made[0] = L'\0';
    return false;
}

namespace {

DWORD CreateNewTempFile(const wchar_t* name, void* context)
{
    HANDLE file = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    *static_cast<HANDLE*>(context) = file;
    return ERROR_SUCCESS;
}

// Creates and opens a new file under a name no other file has, in one step:
// between a name made by the platform (which creates the file and closes
// it) and the open, another instance's clean-up could delete the file as
// stale and a third could be given the same name, and two hosts would share
// one temp file. A file held from its creation can be neither. Opened for
// reading and writing, shared for both with the decoder, and without
// security attributes: the handle must not be inherited by the decoder,
// which opens the file by name.
HANDLE CreateUniqueTempFile(const wchar_t* folder, wchar_t* made)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!MakeUniqueTempName(folder, nullptr, CreateNewTempFile, &file, made))
        return INVALID_HANDLE_VALUE;
    return file;
}

}  // namespace

void DeleteStaleTempFiles()
{
    wchar_t folder[kPathChars];
    if (GetTempFolder(folder))
        DeleteStaleTempFilesIn(folder);
}

void CreateTempFile()
{
    CreateTempFile(playbackDecode, true);
}

void CreateTempFile(DecodeSession& session, bool deleteStale)
{
    if (TempFileHeld(session))
        return;
    session.path[0] = '\0';
    wchar_t folder[kPathChars];
    if (!GetTempFolder(folder))
        return;
    if (deleteStale)
        DeleteStaleTempFilesIn(folder);

    // A folder of up to MAX_PATH - 14 characters leaves room for the name.
    if (lstrlenW(folder) > kPathChars - kTempNameChars)
        return;
    wchar_t made[kPathChars];
    HANDLE file = CreateUniqueTempFile(folder, made);
    if (file == INVALID_HANDLE_VALUE)
        return;
    wchar_t longName[kPathChars];
    const DWORD longLength = GetLongPathNameW(made, longName, kPathChars);
    // Without its long form the name as made still names the file.
    const wchar_t* name = longLength > 0 && longLength < static_cast<DWORD>(kPathChars) ? longName : made;
    // The decoder's command line and every ANSI call take the file by an ANSI
    // name: a folder whose name the code page cannot hold (a profile named in
    // another script) is given by its short name.
    if (!AnsiPathOf(name, session.path)) {
        // A name the decoder cannot be given is no use; the made file goes.
        CloseHandle(file);
        DeleteFileW(made);
        session.path[0] = '\0';
        return;
    }
    session.file = file;
}

void TruncateTempFile()
{
    if (!TempFileHeld(playbackDecode))
        return;
    MoveTo(playbackDecode, 0);
    SetEndOfFile(tempFile);
}

bool RenewTempFile(DecodeSession& session)
{
    if (TempFileSize(session) == 0)
        return MoveTo(session, 0);
    DecodeSession fresh;
    CreateTempFile(fresh, false);
    if (!TempFileHeld(fresh)) {
        // No new file can be made now (a full disk, a temp folder gone):
        // the old one serves again, emptied here as it used to be.
        if (!TempFileHeld(session))
            return false;
        MoveTo(session, 0);
        return SetEndOfFile(session.file) != 0;
    }
    RetireTempFile(session);
    session.file = fresh.file;
    CopyBounded(session.path, sizeof session.path, fresh.path);
    return true;
}

int64_t TempFileSize()
{
    return TempFileSize(playbackDecode);
}

int64_t TempFileSize(const DecodeSession& session)
{
    LARGE_INTEGER size;
    if (!TempFileHeld(session) || !GetFileSizeEx(session.file, &size))
        return -1;
    return size.QuadPart;
}

int64_t TempFilePosition()
{
    return TempFilePosition(playbackDecode);
}

int64_t TempFilePosition(const DecodeSession& session)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (!TempFileHeld(session) || !SetFilePointerEx(session.file, zero, &position, FILE_CURRENT))
        return -1;
    return position.QuadPart;
}

bool ReadWaveHeader(DWORD* bytesRead)
{
    return ReadWaveHeader(playbackDecode, bytesRead);
}

bool ReadWaveHeader(DecodeSession& session, DWORD* bytesRead)
{
    if (!bytesRead || *bytesRead > kWaveHeaderBytes || !TempFileHeld(session))
        return false;
    if (*bytesRead < kWaveHeaderBytes) {
        // Each read continues at the byte where the previous one stopped.
        if (!MoveTo(session, *bytesRead))
            return false;
        DWORD got = 0;
        char* header = reinterpret_cast<char*>(&session.header);
        if (!ReadFile(session.file, header + *bytesRead, kWaveHeaderBytes - *bytesRead, &got, nullptr))
            got = 0;
        if (got > kWaveHeaderBytes - *bytesRead)
            got = kWaveHeaderBytes - *bytesRead;
        *bytesRead += got;
    }
    return *bytesRead == kWaveHeaderBytes;
}

void RefreshFrameCount()
{
    RefreshFrameCount(playbackDecode);
}

void RefreshFrameCount(DecodeSession& session)
{
    const int64_t position = TempFilePosition(session);
    if (position < 0)
        return;
    MoveTo(session, kFrameCountOffset);
    uint32_t frameCount = 0;
    DWORD got = 0;
    if (ReadFile(session.file, &frameCount, sizeof frameCount, &got, nullptr) && got == sizeof frameCount)
        session.header.frameCount.store(frameCount);
    MoveTo(session, position);
}

uint64_t FrameOffset(uint32_t frame, uint32_t blockAlign)
{
    return kWaveHeaderBytes + static_cast<uint64_t>(frame) * blockAlign;
}

void SeekTempFile(uint32_t frame)
{
    if (!TempFileHeld(playbackDecode))
        return;
    MoveTo(playbackDecode, static_cast<int64_t>(FrameOffset(frame, waveHeader.blockAlign)));
}

bool DataHasEnded()
{
    return DataHasEnded(playbackDecode);
}

bool DataHasEnded(const DecodeSession& session)
{
    const uint32_t frameCount = session.header.frameCount.load();
    if (frameCount == 0)
        return false;
    const int64_t position = TempFilePosition(session);
    return position >= 0 && static_cast<uint64_t>(position) >= FrameOffset(frameCount, session.header.blockAlign);
}

void DeleteTempFile()
{
    DeleteTempFile(playbackDecode);
}

void DeleteTempFile(DecodeSession& session)
{
    if (TempFileHeld(session))
        CloseHandle(session.file);
    session.file = INVALID_HANDLE_VALUE;
    if (session.path[0] != '\0')
        DeleteFileA(session.path);
    session.path[0] = '\0';
}

uint32_t FrameCountOnDisk(const DecodeSession& session)
{
    if (!session.path[0])
        return 0;
    const DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const ScopedHandle file(CreateFileA(session.path, GENERIC_READ, shareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    LARGE_INTEGER at;
    at.QuadPart = kFrameCountOffset;
    uint32_t frameCount = 0;
    DWORD got = 0;
    if (!file.Held() || !SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(file.Get(), &frameCount, sizeof frameCount, &got, nullptr) || got != sizeof frameCount)
        return 0;
    return frameCount;
}
