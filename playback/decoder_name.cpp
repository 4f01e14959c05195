#include "playback/decoder_name.h"

#include "core/ansi_path.h"
#include "core/code_page.h"
#include "core/handles.h"
#include "core/state.h"
#include "playback/temp_file.h"

namespace {

// A copy moves this much per step, and looks at its budget between steps:
// small enough that one step from a slow network share stays short.
constexpr DWORD kCopyChunkBytes = 64 * 1024;

// The file's extension when a private name may carry it ("" otherwise).
const wchar_t* PrivateExtensionOf(const wchar_t* file)
{
    const wchar_t* dot = nullptr;
    for (const wchar_t* p = file; *p; ++p) {
        if (*p == L'\\' || *p == L'/')
            dot = nullptr;
        else if (*p == L'.')
            dot = p;
    }
    return dot && IsPrivateExtension(dot) ? dot : L"";
}

DWORD LinkTo(const wchar_t* name, void* file)
{
    return CreateHardLinkW(name, static_cast<const wchar_t*>(file), nullptr) ? ERROR_SUCCESS : GetLastError();
}

DWORD CreateCopyTarget(const wchar_t* name, void* target)
{
    HANDLE file = CreateFileW(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return GetLastError();
    *static_cast<HANDLE*>(target) = file;
    return ERROR_SUCCESS;
}

// Copies source into target within budget's time before the reserve.
bool CopyWithin(HANDLE source, HANDLE target, const Budget& budget)
{
    void* buffer = HeapAlloc(GetProcessHeap(), 0, kCopyChunkBytes);
    if (!buffer)
        return false;
    bool done = false;
    for (;;) {
        if (budget.RemainingBefore(kPrivateCopyReserveMs) == 0)
            break;
        DWORD got = 0;
        if (!ReadFile(source, buffer, kCopyChunkBytes, &got, nullptr))
            break;
        if (got == 0) {
            done = true;
            break;
        }
        DWORD written = 0;
        if (!WriteFile(target, buffer, got, &written, nullptr) || written != got)
            break;
    }
    HeapFree(GetProcessHeap(), 0, buffer);
    return done;
}

// A private copy of file in folder; false, nothing left, when it cannot be
// made or finished in time.
bool MakePrivateCopy(const wchar_t* file, const wchar_t* folder, const wchar_t* extension, const Budget& budget,
                     wchar_t* made)
{
    const ScopedHandle source(CreateFileW(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.Held())
        return false;
    HANDLE target = INVALID_HANDLE_VALUE;
    if (!MakeUniqueTempName(folder, extension, CreateCopyTarget, &target, made))
        return false;
    const bool copied = CopyWithin(source.Get(), target, budget);
    CloseHandle(target);
    if (!copied) {
        DeleteFileW(made);
        made[0] = L'\0';
    }
    return copied;
}

// Holds the private name open so that it can be neither deleted nor renamed
// while the decoder reads it; the decoder's own open shares reading.
HANDLE HoldPrivateName(const wchar_t* name)
{
    return CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

void SetKind(DecoderNameKind* kind, DecoderNameKind value)
{
    if (kind)
        *kind = value;
}

}  // namespace

bool PrepareDecoderName(DecodeSession& session, const wchar_t* file, const Budget& budget, char (&name)[kPathChars],
                        DecoderNameKind* kind)
{
    name[0] = '\0';
    ReleaseDecoderName(session);
    if (!file || !file[0])
        return false;
    // The name itself, or its short name.
    if (AnsiPathOf(file, name)) {
        char own[kPathChars];
        const bool itself = lstrlenW(file) < kPathChars && WideToCodePageExact(CP_ACP, file, own, kPathChars) && lstrcmpA(own, name) == 0;
        SetKind(kind, itself ? DecoderNameKind::kOwn : DecoderNameKind::kShort);
        return true;
    }
    wchar_t source[kHostNameChars + 8];
    wchar_t folder[kPathChars];
    if (!ExtendedPathOf(file, source, kHostNameChars + 8) || !GetTempFolder(folder))
        return false;
    const DWORD attributes = GetFileAttributesW(source);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    const wchar_t* extension = PrivateExtensionOf(file);
    wchar_t made[kPathChars];
    DecoderNameKind found = DecoderNameKind::kLink;
    if (!MakeUniqueTempName(folder, extension, LinkTo, source, made)) {
        found = DecoderNameKind::kCopy;
        if (!MakePrivateCopy(source, folder, extension, budget, made))
            return false;
    }
    session.privateHold = HoldPrivateName(made);
    lstrcpynW(session.privateName, made, kPathChars);
    if (!HandleHeld(session.privateHold) || !AnsiPathOf(made, name)) {
        ReleaseDecoderName(session);
        name[0] = '\0';
        return false;
    }
    SetKind(kind, found);
    return true;
}

void ReleaseDecoderName(DecodeSession& session)
{
    if (HandleHeld(session.privateHold))
        CloseHandle(session.privateHold);
    session.privateHold = INVALID_HANDLE_VALUE;
    if (session.privateName[0] != L'\0')
        DeleteFileW(session.privateName);
    session.privateName[0] = L'\0';
}
