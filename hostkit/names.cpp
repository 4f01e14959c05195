/*
 * Calls a record's entries with the file name in the form its version bits select. Each of the
 * four calling functions asks TakesWideNames, then either casts the entry to its wide signature or
 * passes a string from NarrowNameFor. A title written in the code page is converted back, so the
 * caller gets UTF-16 either way.
 */
#include "hostkit/names.h"

#include <vector>

namespace hostkit {

namespace {

// Changes only the signature the call is compiled with, so it is right only for a record whose
// Unicode bits promise wide parameters.
template <typename Entry, typename Field>
Entry AsEntry(Field field)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void (*)(void)>(field));
}

using WideNameFn = int(__cdecl*)(const wchar_t* file);

// The code page's form of text, '?' for what it lacks; false when anything
// was lost.
bool ToCodePage(const std::wstring& text, std::string* out)
{
    BOOL lossy = FALSE;
    // The length -1 makes size include the terminator; a failed measurement gives 0 and leaves out
    // empty.
    const int size = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::vector<char> bytes(size > 0 ? size : 1, '\0');
    // For CP_UTF8 the system requires this pointer to be null and fails the call otherwise; lossy
    // then stays FALSE.
    BOOL* usedDefault = GetACP() == CP_UTF8 ? nullptr : &lossy;
    if (size > 0)
        WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, bytes.data(), size, nullptr, usedDefault);
    *out = bytes.data();
    return !lossy;
}

std::wstring FromCodePage(const char* text)
{
    const int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    std::vector<wchar_t> wide(size > 0 ? size : 1, L'\0');
    if (size > 0)
        MultiByteToWideChar(CP_ACP, 0, text, -1, wide.data(), size);
    return wide.data();
}

}  // namespace

bool TakesWideNames(const In_Module* record)
{
    return record && IsUnicodeInModule(record);
}

bool HostAcceptsRecord(int version, bool hostTakesUnicode)
{
    const unsigned bits = static_cast<unsigned>(version);
    if ((bits & kInModuleLowVersionMask) != static_cast<unsigned>(kInModuleVersion))
        return false;
    // Version 0x0F000100 passes the low-word test and leaves 0x0F000000, accepted only with
    // hostTakesUnicode; other leftover bits are refused.
    const unsigned rest = bits & ~kInModuleLowVersionMask;
    if (rest == 0)
        return true;
    return hostTakesUnicode && rest == kInModuleUnicodeBits;
}

std::string NarrowNameFor(const std::wstring& path)
{
    std::string narrow;
    if (ToCodePage(path, &narrow))
        return narrow;
    wchar_t shortPath[MAX_PATH];
    // Returns 0 on failure and the needed size when the buffer is too small, hence both bounds
    // below. The short name must also convert without loss, or the lossy long form is returned.
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    std::string shortNarrow;
    if (length > 0 && length < MAX_PATH && ToCodePage(shortPath, &shortNarrow))
        return shortNarrow;
    return narrow;
}

int IsOurFileNamed(In_Module* record, const std::wstring& file)
{
    if (!record->IsOurFile)
        return 0;
    if (TakesWideNames(record))
        return AsEntry<WideNameFn>(record->IsOurFile)(file.c_str());
    // A local, writable copy that is gone once the call returns.
    std::string narrow = NarrowNameFor(file);
    return record->IsOurFile(&narrow[0]);
}

int PlayNamed(In_Module* record, const std::wstring& file)
{
    if (TakesWideNames(record))
        return AsEntry<WideNameFn>(record->Play)(file.c_str());
    std::string narrow = NarrowNameFor(file);
    return record->Play(&narrow[0]);
}

std::wstring FileInfoNamed(In_Module* record, const std::wstring* file, int* lengthMs)
{
    if (!record->GetFileInfo)
        return std::wstring();
    if (TakesWideNames(record)) {
        std::vector<wchar_t> title(kInModuleWideTitleChars, L'\0');
        AsEntry<WideGetFileInfoFn>(record->GetFileInfo)(file ? file->c_str() : nullptr, title.data(), lengthMs);
        // Ends the title inside the buffer even when the entry filled every character; an
        // untouched buffer reads as an empty title.
        title.back() = L'\0';
        return title.data();
    }
    std::vector<char> title(kInModuleWideTitleChars, '\0');
    std::string narrow = file ? NarrowNameFor(*file) : std::string();
    record->GetFileInfo(file ? &narrow[0] : nullptr, title.data(), lengthMs);
    title.back() = '\0';
    return FromCodePage(title.data());
}

int InfoBoxNamed(In_Module* record, const std::wstring& file, HWND parent)
{
    if (!record->InfoBox)
        return 1;
    if (TakesWideNames(record))
        return AsEntry<WideInfoBoxFn>(record->InfoBox)(file.c_str(), parent);
    std::string narrow = NarrowNameFor(file);
    return record->InfoBox(&narrow[0], parent);
}

}  // namespace hostkit
