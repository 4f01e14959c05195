// The file that staged fields are for is kept here, behind a lock of its own
// that no call holds for longer than a copy of the name.
#include "config/tag_writing.h"

#include "config/extended_info.h"
#include "core/ansi_path.h"
#include "core/ansi_text.h"
#include "core/constants.h"
#include "core/lock.h"
#include "sdk/in_module.h"

namespace {

// Room for the file of the staged fields, in UTF-16.
constexpr int kStagedNameChars = kHostNameChars;

// Written by the thread that stages a field, read by the one that writes.
Lock stagedLock;
wchar_t stagedName[kStagedNameChars] = L"";

void RememberStagedFile(const wchar_t* name)
{
    const LockHold hold(stagedLock);
    int i = 0;
    for (; name[i] && i < kStagedNameChars - 1; ++i)
        stagedName[i] = name[i];
    // A name cut short would name another file: better none.
    stagedName[name[i] ? 0 : i] = L'\0';
}

bool Refused(const void* file, bool fileEmpty, const char* metadata, const void* value)
{
    return !file || fileEmpty || !metadata || !metadata[0] || !value;
}

// A wide value in the code page, on the heap for as long as the object lives.
class AnsiCopy {
public:
    explicit AnsiCopy(const wchar_t* text)
    {
        int length = 0;
        while (text[length])
            ++length;
        // A wide character needs at most three bytes.
        const int bytes = length * 3 + 1;
        buffer = static_cast<char*>(HeapAlloc(GetProcessHeap(), 0, static_cast<size_t>(bytes)));
        if (buffer)
            WideToAnsiBounded(text, length, buffer, bytes);
    }
    ~AnsiCopy()
    {
        if (buffer)
            HeapFree(GetProcessHeap(), 0, buffer);
    }
    AnsiCopy(const AnsiCopy&) = delete;
    AnsiCopy& operator=(const AnsiCopy&) = delete;
    const char* Get() const { return buffer; }

private:
    char* buffer = nullptr;
};

}  // namespace

int ForwardSetExtendedFileInfo(const char* file, const char* metadata, const char* value)
{
    if (Refused(file, file && !file[0], metadata, value))
        return 0;
    const DelegateForward call;
    const WideCopy wideName(file);
    int result = 0;
    if (const auto narrow = call.Entry<SetExtendedFileInfoFn>(kDelegateSetInfo)) {
        result = narrow(file, metadata, value);
    } else if (const auto wide = call.Entry<SetExtendedFileInfoWFn>(kDelegateSetInfoW)) {
        const WideCopy wideValue(value);
        if (wideName.Get()[0])
            result = wide(wideName.Get(), metadata, wideValue.Get());
    }
    if (result)
        RememberStagedFile(wideName.Get());
    return result ? 1 : 0;
}

int ForwardSetExtendedFileInfoW(const wchar_t* file, const char* metadata, const wchar_t* value)
{
    if (Refused(file, file && !file[0], metadata, value))
        return 0;
    const DelegateForward call;
    int result = 0;
    if (const auto wide = call.Entry<SetExtendedFileInfoWFn>(kDelegateSetInfoW)) {
        result = wide(file, metadata, value);
    } else if (const auto narrow = call.Entry<SetExtendedFileInfoFn>(kDelegateSetInfo)) {
        // A name it can open, and the value as near as the code page comes.
        char name[kPathChars];
        const AnsiCopy narrowValue(value);
        if (AnsiPathOf(file, name) && narrowValue.Get())
            result = narrow(name, metadata, narrowValue.Get());
    }
    if (result)
        RememberStagedFile(file);
    return result ? 1 : 0;
}

int ForwardWriteExtendedFileInfo()
{
    const DelegateForward call;
    const auto write = call.Entry<WriteExtendedFileInfoFn>(kDelegateWriteInfo);
    const int result = write ? write() : 0;
    ForgetStagedTagFile();
    return result ? 1 : 0;
}

void ForgetStagedTagFile()
{
    const LockHold hold(stagedLock);
    stagedName[0] = L'\0';
}

bool StagedTagFile(wchar_t* name, int capacity)
{
    name[0] = L'\0';
    const LockHold hold(stagedLock);
    int i = 0;
    for (; stagedName[i] && i < capacity - 1; ++i)
        name[i] = stagedName[i];
    if (stagedName[i]) {
        name[0] = L'\0';
        return false;
    }
    name[i] = L'\0';
    return i > 0;
}
