// The built in_orvalle.dll seen from outside, as a host sees it: its export
// and import tables, the record behind the export, the version resource and
// dialog 101.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialog_capture.h"
#include "paths.h"
#include "sdk/in_module.h"

namespace {

// Maps the built DLL with LoadLibrary for each test and examines it in two ways: by reading the
// mapped image (headers, export and import tables, dialog template) and by calling the record that
// winampGetInModule2 returns. Tables are found by going from Base() to Headers() to Directory(),
// then adding the relative addresses stored there to Base() again. The dialog tests share
// kControls, whose rows are compared in order with the raw template, with the dialog Config shows
// and with one the platform creates. No test here calls Init, so the record is seen as it stands
// straight after loading.
class BuiltDll : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the accessors below never work on
    // a null module. TearDown still runs in that case, which is why it tests module_ before
    // freeing it.
    void SetUp() override
    {
        path_ = BinPath("in_orvalle.dll");
        module_ = LoadLibraryA(path_.c_str());
        ASSERT_NE(module_, nullptr) << path_;
    }
    void TearDown() override
    {
        if (module_)
            FreeLibrary(module_);
    }

    // A module handle is the address at which the image is mapped, so a relative virtual address
    // can simply be added to it. The same sum on the bytes of the file on disk would be wrong,
    // since sections lie at other offsets there.
    const BYTE* Base() const { return reinterpret_cast<const BYTE*>(module_); }
    // e_lfanew is the offset of the NT headers from the start of the image. The 32-bit structure
    // fits because the test checks for an i386 image; the optional header of a 64-bit one is laid
    // out differently.
    const IMAGE_NT_HEADERS32* Headers() const
    {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(Base());
        return reinterpret_cast<const IMAGE_NT_HEADERS32*>(Base() + dos->e_lfanew);
    }
    // Takes one of the IMAGE_DIRECTORY_ENTRY_ constants. A table that does not exist has address
    // 0, and adding that to Base() would give the DOS header, so the callers assert a nonzero
    // address first.
    const IMAGE_DATA_DIRECTORY& Directory(int index) const
    {
        return Headers()->OptionalHeader.DataDirectory[index];
    }

    std::string path_;
    HMODULE module_ = nullptr;
};

// The record's entry point, the two of extended file information, the
// three of tag writing, the two of the host's information dialog, the five
// of extended read and the uninstall entry, each under its undecorated
// name, and nothing else.
TEST_F(BuiltDll, IsA32BitDllWithExactlyItsUndecoratedExports)
{
    EXPECT_EQ(Headers()->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_TRUE(Headers()->FileHeader.Characteristics & IMAGE_FILE_DLL);
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Base() + dir.VirtualAddress);
    ASSERT_EQ(exports->NumberOfNames, 14u);
    // More functions than names would mean an export reachable by ordinal alone, or a gap in the
    // ordinals.
    EXPECT_EQ(exports->NumberOfFunctions, 14u);
    const auto* names = reinterpret_cast<const DWORD*>(Base() + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        found.push_back(reinterpret_cast<const char*>(Base() + names[i]));
    // The name table of an image is sorted, because the loader searches it by bisection, so the
    // expected names must stand in that order too. A new export goes in at its sorted place, and
    // both counts above change with it. A decorated name, with a leading underscore or an @
    // suffix, would not compare equal.
    EXPECT_EQ(found, (std::vector<std::string>{"winampAddUnifiedFileInfoPane", "winampGetExtendedFileInfo",
                                               "winampGetExtendedFileInfoW", "winampGetExtendedRead_close",
                                               "winampGetExtendedRead_getData", "winampGetExtendedRead_open",
                                               "winampGetExtendedRead_openW", "winampGetExtendedRead_setTime",
                                               "winampGetInModule2", "winampSetExtendedFileInfo",
                                               "winampSetExtendedFileInfoW", "winampUninstallPlugin",
                                               "winampUseUnifiedFileInfoDlg", "winampWriteExtendedFileInfo"}));
    for (const std::string& name : found)
        EXPECT_NE(GetProcAddress(module_, name.c_str()), nullptr) << name;
}

TEST_F(BuiltDll, ImportsOnlySystemDlls)
{
    // Kept in lower case because the names from the image are lowered before the comparison. A
    // runtime library that has to be shipped beside the DLL would be caught here.
    const char* allowed[] = {"kernel32.dll", "user32.dll", "comdlg32.dll", "shlwapi.dll", "version.dll",
                             "msvcrt.dll",   "advapi32.dll", "gdi32.dll", "shell32.dll"};
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    int count = 0;
    // The import table carries no count: a descriptor whose Name is 0 ends it.
    for (const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base() + dir.VirtualAddress);
         import->Name != 0; ++import, ++count) {
        std::string name = reinterpret_cast<const char*>(Base() + import->Name);
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char above 0x7F can be.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_TRUE(std::find(std::begin(allowed), std::end(allowed), name) != std::end(allowed)) << name;
    }
    // Without this, an empty table would pass, as the loop would have had nothing to check.
    EXPECT_GT(count, 0);
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The committed list of imports that Windows XP SP3 has, as "dll!Function"
// with the DLL's name in lower case.
std::set<std::string> ReadXpImports(const std::string& path)
{
    // Lines are cut at the line feed, so the carriage return of a Windows line ending is stripped
    // by hand along with trailing spaces. Duplicate lines collapse in the set.
    std::set<std::string> names;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        const size_t bang = line.find('!');
        // A # counts as a comment mark in the first column only, so an entry for an import by
        // ordinal, such as "some.dll!#115", is still read.
        if (line.empty() || line[0] == '#' || bang == std::string::npos)
            continue;
        // Just the DLL part is lowered: "KERNEL32.dll!CreateFileA" is stored as
        // "kernel32.dll!CreateFileA". Function names stay as written because export lookup is
        // case-sensitive.
        names.insert(Lower(line.substr(0, bang)) + line.substr(bang));
    }
    return names;
}

// A function that Windows XP SP3 lacks makes the platform refuse the DLL, and
// the host skips the plug-in without a word.
TEST_F(BuiltDll, ImportsOnlyFunctionsThatWindowsXpHas)
{
    const std::string listPath = std::string(ORVALLE_DATA_DIR) + "\\xp-imports.txt";
    const std::set<std::string> xp = ReadXpImports(listPath);
    // An empty list would report all the imports as offending, which would hide that the list
    // itself was not read.
    ASSERT_FALSE(xp.empty()) << listPath;
    const IMAGE_DATA_DIRECTORY& dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    // Collected rather than asserted one by one, so that a single run names all the functions to
    // look up.
    std::vector<std::string> offending;
    // Counts functions, not DLLs: it advances in the inner loop.
    int count = 0;
    for (const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Base() + dir.VirtualAddress);
         import->Name != 0; ++import) {
        const std::string dll = Lower(reinterpret_cast<const char*>(Base() + import->Name));
        // The names are in the lookup table; the address table is bound by now.
        ASSERT_NE(import->OriginalFirstThunk, 0u) << dll;
        for (const auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(Base() + import->OriginalFirstThunk);
             thunk->u1.AddressOfData != 0; ++thunk, ++count) {
            std::string function;
            // The top bit marks an import by ordinal, with the number in the low 16 bits:
            // 0x80000073 becomes "#115", and the list must hold it in that form. Without the bit,
            // the value is the relative address of a hint followed by the name.
            if (thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) {
                function = "#" + std::to_string(IMAGE_ORDINAL32(thunk->u1.Ordinal));
            } else {
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(Base() + thunk->u1.AddressOfData);
                function = reinterpret_cast<const char*>(byName->Name);
            }
            if (!xp.count(dll + "!" + function))
                offending.push_back(dll + "!" + function);
        }
    }
    EXPECT_GT(count, 0);
    std::string list;
    for (const std::string& name : offending)
        list += "\n  " + name;
    EXPECT_TRUE(offending.empty()) << offending.size() << " imports are not on " << listPath
                                   << " (check each against the platform documentation's minimum supported client, "
                                      "Windows XP or earlier, before adding it):"
                                   << list;
}

TEST_F(BuiltDll, RecordThroughTheExport)
{
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, "winampGetInModule2")));
    ASSERT_NE(get, nullptr);
    In_Module* record = get();
    ASSERT_NE(record, nullptr);
    // The record is one object with a stable address: asking twice must not produce a second one.
    EXPECT_EQ(get(), record);
    EXPECT_EQ(record->version, 0x100);
    EXPECT_STREQ(record->description, "Orvalle");
    EXPECT_EQ(record->is_seekable, 1);
    EXPECT_EQ(record->UsesOutputPlug, 1);
    // With the terminator the compiler adds, the array ends in two nulls, which close the list of
    // extension and description pairs. It has 24 bytes: 4 for the extension, 19 for the
    // description and 1 for the end.
    const char extensions[] = "mp3\0MPEG Audio Layer-3\0";
    // Compares all those bytes, embedded nulls included; a C string comparison would stop after
    // "mp3".
    EXPECT_EQ(std::string(record->FileExtensions, sizeof extensions), std::string(extensions, sizeof extensions));
    char mp3[] = "Z:\\music\\a.mp3";
    // An .mp3 path is still refused here because Init has not enabled the plug-in.
    EXPECT_EQ(record->IsOurFile(mp3), 0);
}

TEST_F(BuiltDll, AboutBoxFromAnIndependentHost)
{
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, "winampGetInModule2")));
    ASSERT_NE(get, nullptr);
    // STATIC is a class the system registers, so the test gets a real owner window without a class
    // or window procedure of its own.
    HWND owner = CreateWindowA("STATIC", "host", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    DialogCapture capture;
    // The answer has to be arranged before About is called, because a message box does not return
    // until it is dismissed.
    capture.ThenClick(IDOK);
    get()->About(owner);
    ASSERT_EQ(capture.Shown().size(), 1u);
    EXPECT_EQ(capture.Shown()[0].owner, owner);
    EXPECT_EQ(capture.Shown()[0].caption, "About");
    // rfind with position 0 tests for a prefix, so the text after the version line may change
    // freely.
    EXPECT_EQ(capture.Shown()[0].text.rfind("Orvalle v0.9\n\n", 0), 0u);
    EXPECT_EQ(capture.Shown()[0].style, static_cast<UINT>(MB_OK));
    DestroyWindow(owner);
}

TEST_F(BuiltDll, VersionResource)
{
    DWORD ignored = 0;
    // Reads the resource from the file at path_, not from the mapped module.
    const DWORD size = GetFileVersionInfoSizeA(path_.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(path_.c_str(), 0, size, block.data()));

    void* value = nullptr;
    UINT length = 0;
    // VerQueryValue returns a pointer into block, so value is good only while block lives and is
    // not resized.
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    ASSERT_GE(length, 4u);
    // These two words are language and code page. Written as hexadecimal digits they form the
    // "041104b0" in the string queries below, so the three must change together.
    EXPECT_EQ(static_cast<WORD*>(value)[0], 0x0411);
    EXPECT_EQ(static_cast<WORD*>(value)[1], 0x04B0);

    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
    const auto* fixed = static_cast<VS_FIXEDFILEINFO*>(value);
    // The high word is the major version and MAKELONG takes the low word first, so MAKELONG(9, 0)
    // stands for 0.9.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(9, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(9, 0));
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);

    const struct {
        const char* key;
        const char* value;
    } strings[] = {
        {"ProductName", "Orvalle"},           {"FileDescription", "Orvalle"},
        {"InternalName", "in_orvalle"},       {"OriginalFilename", "in_orvalle.dll"},
        {"FileVersion", "0, 9, 0, 0"},        {"ProductVersion", "0, 9, 0, 0"},
    };
    for (const auto& row : strings) {
        SCOPED_TRACE(row.key);
        const std::string query = std::string("\\StringFileInfo\\041104b0\\") + row.key;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), &value, &length));
        EXPECT_STREQ(static_cast<char*>(value), row.value);
    }
}

// One control of dialog 101 as its template lays it out.
struct ControlRow {
    // Labels have -1, which the template stores as 0xFFFFFFFF; the tests convert to int before
    // comparing.
    int id;
    WORD classOrdinal;  // 0x80 button, 0x81 edit, 0x82 static
    const wchar_t* text;         // in the Japanese variant
    const wchar_t* englishText;  // in the English one
    // In dialog units, as in the template, not in pixels.
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// The rows follow the order of the items in the template, and the tests walk both in step. A
// control added to or moved in the resource needs the same change here, or the rows after it are
// compared with the wrong controls.
const ControlRow kControls[] = {
    {IDOK, 0x80, L"OK", L"OK", 185, 65, 50, 17, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP, 0},
    {IDCANCEL, 0x80, L"キャンセル", L"Cancel", 243, 65, 50, 17, kChild | BS_PUSHBUTTON | WS_TABSTOP, 0},
    {1002, 0x81, L"", L"", 7, 15, 241, 12, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_ACCEPTFILES},
    {1004, 0x80, L"...", L"...", 248, 15, 16, 12, kChild | WS_TABSTOP, 0},
    {-1, 0x82, L"Execute File of \"Audioactive MP3 Decoder\" (aa_mp3dec.exe) :",
     L"Execute File of \"Audioactive MP3 Decoder\" (aa_mp3dec.exe) :", 7, 7, 286, 8,
     kChild | SS_LEFT | WS_GROUP, 0},
    {1005, 0x80, L"...", L"...", 248, 36, 16, 12, kChild | WS_TABSTOP, 0},
    {-1, 0x82, L"MP3 Input Plug-in (in_XXX.dll) :", L"MP3 Input Plug-in (in_XXX.dll) :", 7, 27, 286, 9, kChild | SS_LEFT | WS_GROUP, 0},
    {1003, 0x81, L"", L"", 7, 36, 241, 12, kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_ACCEPTFILES},
    {1010, 0x80, L"Default", L"Default", 264, 15, 29, 12, kChild | WS_TABSTOP, 0},
    {1011, 0x80, L"Default", L"Default", 264, 36, 29, 12, kChild | WS_TABSTOP, 0},
    {-1, 0x82, L"※WINAMPを再起動しないとうまく動作しない場合があります",
     L"Some changes work only after Winamp has been restarted.", 7, 49, 241, 8,
     kChild | SS_LEFT | WS_GROUP, WS_EX_RIGHT},
    {1012, 0x80, L".mp3ファイルをこのプラグインで再生する", L"Play .mp3 files with this plug-in",
     7, 67, 170, 12, kChild | BS_AUTOCHECKBOX | WS_TABSTOP, 0},
};

// Reads a template's sz_Or_Ord field: a class ordinal or a string.
const WORD* ReadSzOrOrd(const WORD* p, WORD* ordinal, std::wstring* text)
{
    *ordinal = 0;
    // Callers reuse the same two outputs from field to field, so both are reset before reading.
    // The result points just past the field: one WORD on for an empty field, two for 0xFFFF and an
    // ordinal, and the length plus the terminator for a string, so "Config" advances seven.
    text->clear();
    if (*p == 0x0000)
        return p + 1;
    if (*p == 0xFFFF) {
        *ordinal = p[1];
        return p + 2;
    }
    while (*p)
        text->push_back(static_cast<wchar_t>(*p++));
    return p + 1;
}

// Rounds an address up to the next multiple of four and leaves one that is already aligned: 0x1002
// becomes 0x1004, and 0x1004 stays.
const WORD* AlignDword(const WORD* p)
{
    return reinterpret_cast<const WORD*>((reinterpret_cast<UINT_PTR>(p) + 3) & ~static_cast<UINT_PTR>(3));
}

// Both language variants of dialog 101: the same template but for the texts.
struct DialogVariant {
    const char* name;
    LANGID language;
    // Selects which text column of kControls the variant is compared with.
    bool english;
};

const DialogVariant kDialogVariants[] = {
    {"Japanese", MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT), false},
    {"English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), true},
};

// The template of dialog 101 in one language, control by control.
void ExpectConfigDialogTemplate(HMODULE module, LANGID language, bool english)
{
    // Naming the language lets both variants be checked on one machine, whatever language the
    // platform would choose by itself.
    HRSRC found = FindResourceExA(module, RT_DIALOG, MAKEINTRESOURCEA(101), language);
    ASSERT_NE(found, nullptr) << "dialog 101 in this language";
    // The pointer leads into the mapped module, so there is nothing to free, and it must not be
    // used after the DLL is unloaded.
    const auto* p = static_cast<const WORD*>(LockResource(LoadResource(module, found)));
    ASSERT_NE(p, nullptr);
    // These two words identify the extended template. They are asserted because all the offsets
    // below depend on that layout; the older DLGTEMPLATE has different fields.
    ASSERT_EQ(p[0], 1);       // DLGTEMPLATEEX
    ASSERT_EQ(p[1], 0xFFFF);
    // d[0] is the help ID, which is not checked.
    const DWORD* d = reinterpret_cast<const DWORD*>(p + 2);
    EXPECT_EQ(d[1], 0u) << "extended style";
    // The bit 0x40 in this value is DS_SETFONT, which is what makes the font fields follow the
    // caption; without it the reads after the caption would land in the first control.
    EXPECT_EQ(d[2], 0x80C800C8u) << "style";
    const WORD* w = reinterpret_cast<const WORD*>(d + 3);
    // Fatal on a mismatch, because the loop below reads one item per row and would run past the
    // end of a shorter template.
    ASSERT_EQ(w[0], std::size(kControls));
    EXPECT_EQ(static_cast<short>(w[1]), 0);
    EXPECT_EQ(static_cast<short>(w[2]), 0);
    EXPECT_EQ(static_cast<short>(w[3]), 300);
    EXPECT_EQ(static_cast<short>(w[4]), 89);
    WORD ordinal;
    std::wstring text;
    // Skips the item count and the four words of the rectangle. The three variable-length fields
    // can be read only in sequence, as each begins where the one before it ended.
    w = ReadSzOrOrd(w + 5, &ordinal, &text);  // menu
    EXPECT_TRUE(ordinal == 0 && text.empty());
    w = ReadSzOrOrd(w, &ordinal, &text);      // class
    EXPECT_TRUE(ordinal == 0 && text.empty());
    w = ReadSzOrOrd(w, &ordinal, &text);      // caption
    EXPECT_EQ(text, L"Config");
    EXPECT_EQ(w[0], 8) << "point size";
    EXPECT_EQ(w[1], 400) << "weight";
    // One WORD holds two byte fields, italic in the low byte and the character set in the high
    // one, so the expected value is 0x0100.
    EXPECT_EQ(w[2] & 0xFF, 0) << "italic";
    EXPECT_EQ(w[2] >> 8, 1) << "character set";
    w = ReadSzOrOrd(w + 3, &ordinal, &text);
    EXPECT_EQ(text, L"MS Shell Dlg");

    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        // Items begin on DWORD boundaries, while the strings and creation data before them can end
        // on any WORD. Without this step, the fields of the next item could be read two bytes
        // early.
        w = AlignDword(w);
        // item[0] is the help ID, which is passed over; the rectangle starts after three DWORDs.
        const DWORD* item = reinterpret_cast<const DWORD*>(w);
        EXPECT_EQ(item[1], row.exStyle) << "extended style";
        EXPECT_EQ(item[2], row.style) << "style";
        const short* rect = reinterpret_cast<const short*>(item + 3);
        EXPECT_EQ(rect[0], row.x);
        EXPECT_EQ(rect[1], row.y);
        EXPECT_EQ(rect[2], row.cx);
        EXPECT_EQ(rect[3], row.cy);
        EXPECT_EQ(static_cast<int>(*reinterpret_cast<const DWORD*>(rect + 4)), row.id);
        // Four shorts of rectangle and two more for the DWORD ID make six, which leads to the
        // class field.
        w = ReadSzOrOrd(reinterpret_cast<const WORD*>(rect + 6), &ordinal, &text);
        EXPECT_EQ(ordinal, row.classOrdinal);
        w = ReadSzOrOrd(w, &ordinal, &text);
        EXPECT_EQ(text, english ? row.englishText : row.text);
        // The first WORD gives the number of bytes of creation data after it: 0 moves on by one
        // WORD, 4 would move on by three.
        w += 1 + *w / sizeof(WORD);  // creation data
    }
}

TEST_F(BuiltDll, ConfigDialogTemplateInBothLanguages)
{
    for (const DialogVariant& variant : kDialogVariants) {
        SCOPED_TRACE(variant.name);
        // A fatal failure inside the helper returns from the helper alone, so the other language
        // is still checked.
        ExpectConfigDialogTemplate(module_, variant.language, variant.english);
    }
}

// Config as a host calls it, before any Init: the dialog speaks the user's
// language (English unless that is Japanese), whatever the code page; this
// test also runs under an English locale (tests/CMakeLists.txt).
TEST_F(BuiltDll, ConfigDialogInTheUsersLanguage)
{
    const bool english = !UserLanguageIsJapanese();
    SCOPED_TRACE(testing::Message() << "code page " << GetACP() << ", UI language " << std::hex
                                    << GetUserDefaultUILanguage());
    auto get = reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(module_, "winampGetInModule2")));
    ASSERT_NE(get, nullptr);
    In_Module* record = get();
    // The host normally fills this in before it calls the plug-in; the test stands in for it.
    record->hDllInstance = module_;
    std::wstring caption;
    std::vector<int> ids;
    std::vector<std::wstring> texts;
    RECT size = {0, 0, 0, 0};
    // The template's size in dialog units. MapDialogRect turns it into pixels with the font the
    // dialog really got, so no pixel size is fixed here.
    RECT expectedSize = {0, 0, 300, 89};
    DialogCapture capture;
    // Runs while the dialog is up: it copies out what the checks need and then presses Cancel, and
    // the comparisons follow once Config has returned.
    capture.Then([&](HWND dialog) {
        wchar_t text[128] = L"";
        GetWindowTextW(dialog, text, 128);
        caption = text;
        for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            ids.push_back(GetDlgCtrlID(child));
            // Cleared for each child, so a control without text does not inherit the text of the
            // one before.
            text[0] = L'\0';
            GetWindowTextW(child, text, 128);
            texts.push_back(text);
        }
        GetClientRect(dialog, &size);
        MapDialogRect(dialog, &expectedSize);
        DialogCapture::Click(dialog, IDCANCEL);
    });
    record->Config(nullptr);
    ASSERT_EQ(capture.Shown().size(), 1u);
    EXPECT_FALSE(capture.Shown()[0].isMessageBox);
    EXPECT_EQ(caption, L"Config");
    // Must be fatal: the loop indexes kControls by the position in ids.
    ASSERT_EQ(ids.size(), std::size(kControls));
    for (size_t i = 0; i < ids.size(); ++i) {
        const ControlRow& row = kControls[i];
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        EXPECT_EQ(ids[i], row.id);
        EXPECT_EQ(texts[i], english ? row.englishText : row.text);
    }
    // The template's size in the dialog's own units, whichever variant.
    EXPECT_EQ(size.right, expectedSize.right);
    EXPECT_EQ(size.bottom, expectedSize.bottom);
    // Ties the language to the code page, so the test passes in two setups: Japanese under 932, or
    // English under some other code page.
    if (english)
        EXPECT_NE(GetACP(), 932u) << "the English run has a Western code page";
    else
        EXPECT_EQ(GetACP(), 932u);
}

// Returning nonzero for WM_INITDIALOG lets the platform set the initial focus, and zero leaves
// other messages to the dialog manager. The procedure changes nothing, so the test sees the
// controls as the template made them.
INT_PTR CALLBACK PassiveDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

TEST_F(BuiltDll, ConfigDialogAsThePlatformLoadsIt)
{
    // The dialog is modeless, so the call returns at once and no message loop is needed. The
    // platform picks the language variant here, and the texts below are compared with the Japanese
    // column.
    HWND dialog = CreateDialogParamA(module_, MAKEINTRESOURCEA(101), nullptr, PassiveDialogProc, 0);
    ASSERT_NE(dialog, nullptr) << GetLastError();
    wchar_t caption[64] = L"";
    GetWindowTextW(dialog, caption, 64);
    EXPECT_STREQ(caption, L"Config");
    const DWORD dialogStyle = static_cast<DWORD>(GetWindowLongA(dialog, GWL_STYLE));
    // Masked, because the system may set further style bits on a live window. The control styles
    // below are compared in the same way.
    EXPECT_EQ(dialogStyle & (WS_POPUP | WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU));

    // Children come in template order, which is also the tab order.
    HWND child = GetWindow(dialog, GW_CHILD);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(testing::Message() << "control " << row.id << " at " << row.x << "," << row.y);
        // Fails when the dialog has fewer children than kControls has rows; the null check after
        // the loop catches extra ones.
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(GetDlgCtrlID(child), row.id);
        char className[32] = "";
        GetClassNameA(child, className, sizeof className);
        const char* expectedClass = row.classOrdinal == 0x80 ? "Button" : row.classOrdinal == 0x81 ? "Edit" : "Static";
        EXPECT_STREQ(className, expectedClass);
        wchar_t text[128] = L"";
        GetWindowTextW(child, text, 128);
        EXPECT_STREQ(text, row.text);
        DWORD style = static_cast<DWORD>(GetWindowLongA(child, GWL_STYLE));
        const DWORD exStyle = static_cast<DWORD>(GetWindowLongA(child, GWL_EXSTYLE));
        // The dialog manager draws an edit's border as a sunken client edge.
        if (row.classOrdinal == 0x81 && (exStyle & WS_EX_CLIENTEDGE))
            style |= WS_BORDER;
        EXPECT_EQ(style & row.style, row.style);
        EXPECT_EQ(exStyle & row.exStyle, row.exStyle);
        child = GetWindow(child, GW_HWNDNEXT);
    }
    EXPECT_EQ(child, nullptr);
    DestroyWindow(dialog);
}

}  // namespace
