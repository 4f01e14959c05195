// The stand-in delegate in_mp3.dll, loaded as a host or the plug-in loads it:
// its record and exports, titles and lengths of real MP3 files and of
// fixtures made from them, bad input, what it records, and its info box.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "sdk/in_module.h"
#include "standins/delegate/last_calls.h"
#include "standins/delegate/standin_version.h"
#include "tests/standins/delegate_fixtures.h"
#include "tests/support/dialog_capture.h"
#include "tests/support/harness_window.h"
#include "tests/support/paths.h"
#include "tests/support/version_info.h"

namespace {

using namespace fixture;

constexpr int kTitleCapacity = 2048;   // the host's GETFILEINFO_TITLE_LENGTH
// No real answer can equal this: lengths are positive, or -1 when unknown. A value still at -12345
// after a call therefore means the length was never written.
constexpr int kLengthSentinel = -12345;

// Gives null when the DLL does not export the name, as GetProcAddress does, so callers test the
// result before calling it. The compiler cannot check Fn against the real export; a wrong type
// shows up only when the pointer is called.
template <typename Fn>
Fn Export(HMODULE dll, const char* name)
{
    // Through void*: FARPROC's own signature is none of the exports'.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(dll, name)));
}

// Tests of a suite share one loaded DLL, one record, one log of calls and one scratch folder. The
// log keeps counting from test to test, so a test that checks a count must compare with the value
// it read before its own call.
class DelegateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A failed load leaves the pointers null instead of failing here; the assertions in SetUp
        // then fail each test with the path that was tried.
        dll = LoadLibraryA(BinPath("in_mp3.dll").c_str());
        if (!dll)
            return;
        const auto getModule = Export<GetInModuleFn>(dll, kGetInModuleExport);
        const auto getCalls = Export<StandinGetLastCallsFn>(dll, kStandinGetLastCallsExport);
        record = getModule ? getModule() : nullptr;
        calls = getCalls ? getCalls() : nullptr;
        scratch = MakeScratchDir("delegate");
    }

    static void TearDownTestSuite()
    {
        if (dll)
            FreeLibrary(dll);
        // The pointers came from the DLL and must not be used once it is unloaded. Clearing them
        // also lets the next suite, which runs this set-up again through inheritance, start from
        // null.
        dll = nullptr;
        record = nullptr;
        calls = nullptr;
        RemoveTree(scratch);
    }

    void SetUp() override
    {
        // A fatal assertion in SetUp makes gtest skip the test body, so the tests can use these
        // three pointers without checking them again.
        ASSERT_NE(dll, nullptr) << "cannot load " << BinPath("in_mp3.dll");
        ASSERT_NE(record, nullptr);
        ASSERT_NE(calls, nullptr);
        // The Japanese rows would pass vacuously in a code page without
        // those characters.
        ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
    }

    // One reply of GetFileInfo. The title is in bytes of the ANSI code page, and the length is -1
    // when the file gives none.
    struct Answer {
        std::string title;
        int lengthMs;
    };

    // GetFileInfo with a sentinel-filled buffer, checking that nothing is
    // written past the host's 2048 characters.
    static Answer Query(const std::string& file)
    {
        // The 64 extra bytes are a guard zone: the DLL is never told about them, so a change at
        // index 2048 to 2111 proves that it wrote too far.
        char title[kTitleCapacity + 64];
        memset(title, 0xCC, sizeof title);
        int length = kLengthSentinel;
        record->GetFileInfo(const_cast<char*>(file.c_str()), title, &length);
        // The comparison goes through uint8_t because a plain char holding 0xCC is negative where
        // char is signed. It stops at the first changed byte, so one overrun gives one failure and
        // not up to 64.
        for (size_t i = kTitleCapacity; i < sizeof title; i++)
            if (uint8_t(title[i]) != 0xCC) {
                ADD_FAILURE() << "title buffer overrun at byte " << i;
                break;
            }
        // The search ends at the capacity, so the string is built only when a terminator lies
        // inside the buffer. Otherwise the answer is an empty title along with the failure, and
        // nothing reads on through the guard bytes.
        const void* end = memchr(title, 0, kTitleCapacity);
        EXPECT_NE(end, nullptr) << "title not terminated within the buffer";
        return {end ? std::string(title) : std::string(), length};
    }

    // Writes the bytes under the scratch folder and returns the full path. Tests that build their
    // files inside a table have them all on disk before the first query, so names within such a
    // table must differ; a loop that writes and queries in turn can reuse one name.
    static std::string Fixture(const std::string& name, const std::string& bytes)
    {
        const std::string path = scratch + "\\" + name;
        EXPECT_TRUE(WriteWholeFile(path, bytes)) << path;
        return path;
    }

    static HMODULE dll;
    static In_Module* record;
    // A live view of the DLL's own log, not a snapshot: the tests read it again after a call to
    // see what that call recorded.
    static StandinLastCalls* calls;
    static std::string scratch;
};

HMODULE DelegateTest::dll = nullptr;
In_Module* DelegateTest::record = nullptr;
StandinLastCalls* DelegateTest::calls = nullptr;
std::string DelegateTest::scratch;

// Reference lengths: mpg123's decoded output (gapless where the file has a
// LAME header, and every frame with --no-gapless); see tests/media/delegate.
struct Sample {
    // Path relative to the media folder, as MediaPath takes it.
    const char* file;
    int rate;
    int samplesPerFrame;
    int64_t gaplessSamples;
    // A whole number of frames, not counting the frame that carries the VBR header. For the first
    // sample 133632 / 1152 = 116 frames, while the gapless count of 132300 is exactly 3 seconds at
    // 44100 Hz.
    int64_t everyFrameSamples;
    // Where this is false there is no header to tell delay and padding, so both sample counts in
    // the row are the same.
    bool hasVbrHeader;
};

// The first row must stay the 44100 Hz constant bit rate sample, since the test of corrupt files
// takes it by index and works out its limits from it. The rows cover frames of 1152 and of 576
// samples, with and without a VBR header.
const Sample kSamples[] = {
    {"stereo-44k-cbr128.mp3", 44100, 1152, 132300, 133632, true},
    {"stereo-48k-vbr.mp3", 48000, 1152, 96000, 97920, true},
    {"id3v2-tagged.mp3", 44100, 1152, 88200, 89856, true},
    {"id3v1-tagged.mp3", 32000, 1152, 64000, 65664, true},
    {"mono-22k-cbr48.mp3", 22050, 576, 45504, 45504, false},
    {"stereo-16k-mpeg2.mp3", 16000, 576, 33408, 33408, false},
    {"mono-8k-mpeg25.mp3", 8000, 576, 17280, 17280, false},
    {"delegate\\mpeg2-24k-vbr.mp3", 24000, 576, 36000, 37440, true},
};

std::wstring WideOf(const std::string& ansi)
{
    // MultiByteToWideChar fails for a length of 0, so the empty string is answered before it is
    // called.
    if (ansi.empty())
        return std::wstring();
    // The first call only asks how many UTF-16 units are needed and the second fills them. The
    // length is passed explicitly, so no terminator is counted and the string gets no stray NUL at
    // its end.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), int(ansi.size()), &out[0], n);
    return out;
}

// Rounds down: 133632 samples at 44100 Hz are 3030.2 ms and give 3030. The product is taken in 64
// bits, because in 32 bits it would overflow from about 2.1 million samples, under a minute of
// audio at 44100 Hz.
int Ms(int64_t samples, int rate) { return int(samples * 1000 / rate); }
// Rounds up, so that a tolerance made of frames is never too small: (1152 * 1000 + 44099) / 44100
// = 27, where the exact value is 26.12 ms.
int FrameMs(const Sample& s) { return (s.samplesPerFrame * 1000 + s.rate - 1) / s.rate; }

// A missing sample is reported here with its path, but the failure is not fatal: the caller goes
// on with an empty string and may fail again further down.
std::string SampleBytes(const char* file)
{
    const std::string bytes = ReadWholeFile(MediaPath(file));
    EXPECT_FALSE(bytes.empty()) << MediaPath(file);
    return bytes;
}

// ---- record, exports, version resource -------------------------------------

TEST_F(DelegateTest, RecordClaimsNoExtensionAndCannotPlay)
{
    EXPECT_EQ(record->version, kInModuleVersion);
    ASSERT_NE(record->description, nullptr);
    EXPECT_STREQ(record->description, STANDIN_DESCRIPTION);
    ASSERT_NE(record->FileExtensions, nullptr);
    EXPECT_EQ(record->FileExtensions[0], '\0') << "the list must hold one empty string";
    // The second NUL ends the list right after its empty first string, so a host that walks it
    // finds no extension to hand to this module.
    EXPECT_EQ(record->FileExtensions[1], '\0');
    EXPECT_EQ(record->is_seekable, 0);
    EXPECT_EQ(record->UsesOutputPlug, 1);

    const auto getModule = Export<GetInModuleFn>(dll, kGetInModuleExport);
    // Hosts and plug-ins may keep the pointer, so a second request has to give the same address
    // and not a fresh copy.
    EXPECT_EQ(getModule(), record) << "one record for the life of the DLL";

    // The entries have different signatures; casting each to a plain address lets one table hold
    // them all. A null entry is then reported by its name, and the check goes on with the rest.
    const struct {
        const char* name;
        const void* entry;
    } entries[] = {
        {"Config", reinterpret_cast<const void*>(record->Config)},
        {"About", reinterpret_cast<const void*>(record->About)},
        {"Init", reinterpret_cast<const void*>(record->Init)},
        {"Quit", reinterpret_cast<const void*>(record->Quit)},
        {"GetFileInfo", reinterpret_cast<const void*>(record->GetFileInfo)},
        {"InfoBox", reinterpret_cast<const void*>(record->InfoBox)},
        {"IsOurFile", reinterpret_cast<const void*>(record->IsOurFile)},
        {"Play", reinterpret_cast<const void*>(record->Play)},
        {"Pause", reinterpret_cast<const void*>(record->Pause)},
        {"UnPause", reinterpret_cast<const void*>(record->UnPause)},
        {"IsPaused", reinterpret_cast<const void*>(record->IsPaused)},
        {"Stop", reinterpret_cast<const void*>(record->Stop)},
        {"GetLength", reinterpret_cast<const void*>(record->GetLength)},
        {"GetOutputTime", reinterpret_cast<const void*>(record->GetOutputTime)},
        {"SetOutputTime", reinterpret_cast<const void*>(record->SetOutputTime)},
        {"SetVolume", reinterpret_cast<const void*>(record->SetVolume)},
        {"SetPan", reinterpret_cast<const void*>(record->SetPan)},
        {"EQSet", reinterpret_cast<const void*>(record->EQSet)},
    };
    for (const auto& e : entries)
        EXPECT_NE(e.entry, nullptr) << e.name;
}

TEST_F(DelegateTest, EntriesOtherThanInfoAreHarmless)
{
    // The entries take char*, so the path is held in a string of the test's own and passed as a
    // writable pointer.
    std::string sample = MediaPath("stereo-44k-cbr128.mp3");
    char* file = &sample[0];
    char bands[10] = {};
    // Declared before the first call so that it covers them all. Config and About are the
    // likeliest to open a window, and the last line of the test requires that none appeared.
    DialogCapture capture;

    record->Init();
    record->Config(nullptr);
    record->About(nullptr);
    EXPECT_EQ(record->IsOurFile(file), 0);
    EXPECT_EQ(record->Play(file), -1);
    record->Pause();
    record->UnPause();
    EXPECT_EQ(record->IsPaused(), 0);
    EXPECT_EQ(record->GetLength(), -1);
    EXPECT_EQ(record->GetOutputTime(), 0);
    record->SetOutputTime(1000);
    record->SetVolume(128);
    record->SetPan(0);
    record->EQSet(1, bands, 0);
    record->Stop();
    record->Quit();
    EXPECT_TRUE(capture.Shown().empty()) << "only InfoBox shows a window";
}

TEST_F(DelegateTest, ExportsItsEntryPointExtendedInfoTagWritingTheHostsDialogAndTheTestHook)
{
    // A module handle is the address at which the image is mapped, and the offsets in its headers
    // count from there. The export table can therefore be read from memory without opening the
    // file.
    const auto* base = reinterpret_cast<const BYTE*>(dll);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    // The 32-bit header layout is assumed. In a 64-bit image the data directories lie at another
    // offset and this would read the wrong fields.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    ASSERT_NE(dir.VirtualAddress, 0u);
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // This is an array of offsets, not of pointers: each entry needs the base added before it
    // leads to a name.
    const auto* names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; i++)
        found.push_back(reinterpret_cast<const char*>(base + names[i]));
    // NumberOfFunctions also counts exports that have only an ordinal. Nine functions and the nine
    // names below mean that nothing is exported without a name.
    EXPECT_EQ(exports->NumberOfFunctions, 9u);
    // The comparison depends on order. A PE name table is sorted by byte value so that the loader
    // can search it, so a new export has to go into its sorted place here, and the count above has
    // to grow with it.
    EXPECT_EQ(found, (std::vector<std::string>{kStandinGetLastCallsExport, kAddUnifiedFileInfoPaneExport,
                                               kExtendedFileInfoExport, kExtendedFileInfoWExport,
                                               kGetInModuleExport, kSetExtendedFileInfoExport,
                                               kSetExtendedFileInfoWExport, kUseUnifiedFileInfoDlgExport,
                                               kWriteExtendedFileInfoExport}));
}

TEST_F(DelegateTest, VersionResourceIsItsOwnNotThePlugins)
{
    const std::string path = BinPath("in_mp3.dll");
    const std::optional<Translation> translation = ReadFirstTranslation(path);
    ASSERT_TRUE(translation) << path;
    // US English with the Unicode code page (1200), the pair under which the version strings are
    // filed.
    EXPECT_EQ(translation->language, 0x0409);
    EXPECT_EQ(translation->codePage, 0x04B0);

    const struct {
        const char* key;
        const char* value;
        const char* pluginValue;  // what the plug-in's self-check looks for
    } rows[] = {
        {"ProductName", STANDIN_PRODUCT_NAME, "Orvalle"},
        {"FileDescription", STANDIN_FILE_DESCRIPTION, "Orvalle"},
        {"OriginalFilename", STANDIN_ORIGINAL_FILENAME, "in_orvalle.dll"},
        {"InternalName", STANDIN_INTERNAL_NAME, "in_orvalle"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        const std::optional<std::string> value = ReadVersionString(path, row.key);
        // Fatal, because the next lines dereference the value; a missing string ends the test and
        // not just this row.
        ASSERT_TRUE(value);
        EXPECT_EQ(*value, row.value);
        // Not implied by the line above: if a STANDIN_ constant were changed to the plug-in's
        // value, resource and constant would still agree and only this check would fail.
        EXPECT_NE(*value, row.pluginValue);
    }
}

// ---- titles ----------------------------------------------------------------

TEST_F(DelegateTest, TitleComesFromId3v2ThenId3v1ThenFileName)
{
    const std::string audio = SampleBytes("stereo-44k-cbr128.mp3");
    const std::wstring japanese = L"日本語のタイトル表示";  // 表 and 示 have trail byte 0x5C in CP932
    // A title frame that is present but has no text. It has to count as no title, so that the
    // search goes on to ID3v1 and then to the file name.
    const std::string blank = Frame23("TIT2", Latin1Text(""));

    // Where a row has both tags, the ID3v2 title must win, unless it is empty or compressed. The
    // 30-character ID3v1 title fills its field, so no terminator follows it and the reader must
    // stop by count. The text "First\0Second" is given a length of 12 (5 + 1 + 6), without which
    // the literal would end at its NUL and the row would hold only one string.
    const struct {
        const char* name;
        std::wstring fileName;
        // The 300-character albums push the frame size past 127, where v2.3 and v2.4 part: 300 is
        // 00 00 01 2C as a plain number and 00 00 02 2C in sync-safe form, with 7 bits per byte.
        // Reading one as the other misses the TIT2 frame behind it. Extended headers differ too:
        // the v2.4 size of 6 includes its own 4 bytes, the v2.3 size of 6 does not, so that header
        // takes 10 bytes.
        std::string bytes;
        // In the unsynchronised rows the title starts with the byte order mark FF FE, a pair that
        // unsynchronisation splits with a zero byte. The title comes out right only if that zero
        // is removed again, for the whole tag in v2.3 and for the single frame in v2.4.
        std::wstring title;
    } rows[] = {
        {"no tags: the file name", L"Sweep Sample.mp3", audio, L"Sweep Sample"},
        {"file name with several dots", L"a.b.c.mp3", audio, L"a.b.c"},
        {"file name without extension", L"noext", audio, L"noext"},
        {"ID3v1 padded with spaces", L"v1.mp3", audio + Id3v1("Old Title"), L"Old Title"},
        {"ID3v1 padded with NULs", L"v1nul.mp3", audio + Id3v1("Old Title", '\0'), L"Old Title"},
        {"ID3v1 of all 30 characters", L"v1full.mp3", audio + Id3v1("abcdefghijklmnopqrstuvwxyz0123"),
         L"abcdefghijklmnopqrstuvwxyz0123"},
        {"ID3v1 bytes kept as stored", L"v1sjis.mp3", audio + Id3v1(Ansi(L"日本語")), L"日本語"},
        {"v2.3 Latin-1 wins over ID3v1", L"v23.mp3",
         Tag(3, Frame23("TIT2", Latin1Text("New Title"))) + audio + Id3v1("Old Title"), L"New Title"},
        {"v2.3 UTF-16 little-endian", L"v23le.mp3", Tag(3, Frame23("TIT2", Utf16BomText(japanese))) + audio,
         japanese},
        {"v2.3 UTF-16 big-endian", L"v23be.mp3", Tag(3, Frame23("TIT2", Utf16BomText(japanese, true))) + audio,
         japanese},
        {"v2.4 UTF-8", L"v24utf8.mp3", Tag(4, Frame24("TIT2", Utf8Text(japanese))) + audio, japanese},
        {"v2.4 UTF-16 without mark", L"v24be.mp3", Tag(4, Frame24("TIT2", Utf16BeText(japanese))) + audio,
         japanese},
        {"v2.4 first of several strings", L"v24multi.mp3",
         Tag(4, Frame24("TIT2", Latin1Text(std::string("First\0Second", 12)))) + audio, L"First"},
        {"v2.4 sync-safe frame sizes", L"v24sizes.mp3",
         Tag(4, Frame24("TALB", Latin1Text(std::string(300, 'a'))) + Frame24("TIT2", Latin1Text("After Album"))) +
             audio,
         L"After Album"},
        {"v2.3 plain frame sizes", L"v23sizes.mp3",
         Tag(3, Frame23("TALB", Latin1Text(std::string(300, 'a'))) + Frame23("TIT2", Latin1Text("After Album"))) +
             audio,
         L"After Album"},
        {"v2.2 TT2", L"v22.mp3", Tag(2, Frame22("TP1", Latin1Text("Artist")) + Frame22("TT2", Latin1Text("Old Tag"))) + audio,
         L"Old Tag"},
        {"title after other frames, then padding", L"v23pad.mp3",
         Tag(3, Frame23("TPE1", Latin1Text("Artist")) + Frame23("TALB", Latin1Text("Album")) +
                    Frame23("TIT2", Latin1Text("Third Frame")) + std::string(500, '\0')) +
             audio,
         L"Third Frame"},
        {"empty v2 title falls back to ID3v1", L"v2empty.mp3", Tag(3, blank) + audio + Id3v1("Old Title"),
         L"Old Title"},
        {"empty v2 title and no ID3v1: the file name", L"Only Name.mp3", Tag(3, blank) + audio, L"Only Name"},
        {"compressed v2.3 title is skipped", L"v23zip.mp3",
         Tag(3, Frame23("TIT2", Latin1Text("Packed"), 0x80)) + audio + Id3v1("Old Title"), L"Old Title"},
        {"v2.3 tag unsynchronised as a whole", L"v23unsync.mp3",
         Tag(3, Unsynchronise(Frame23("TIT2", Utf16BomText(japanese))), 0x80) + audio, japanese},
        {"v2.4 frame unsynchronised", L"v24unsync.mp3",
         Tag(4, Frame24("TIT2", Unsynchronise(Utf16BomText(japanese)), 0x02)) + audio, japanese},
        {"v2.4 data length indicator", L"v24dli.mp3",
         Tag(4, Frame24("TIT2", SyncSafe32(12) + Latin1Text("Indicated"), 0x01)) + audio, L"Indicated"},
        {"v2.4 extended header", L"v24ext.mp3",
         Tag(4, SyncSafe32(6) + "\x01" + std::string(1, '\0') + Frame24("TIT2", Latin1Text("Extended")), 0x40) +
             audio,
         L"Extended"},
        {"v2.3 extended header", L"v23ext.mp3",
         Tag(3, BigEndian32(6) + std::string(6, '\0') + Frame23("TIT2", Latin1Text("Extended")), 0x40) + audio,
         L"Extended"},
        {"v2.4 tag with footer", L"v24foot.mp3", Tag(4, Frame24("TIT2", Latin1Text("Footed")), 0x10) + audio,
         L"Footed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = Query(Fixture(Ansi(row.fileName), row.bytes));
        // Compared as ANSI bytes, the form in which GetFileInfo answers, so a title stored as
        // UTF-16 or UTF-8 must have been converted to the code page.
        EXPECT_EQ(answer.title, Ansi(row.title));
        // Only shows that the audio behind the tag was still found; exact lengths have tests of
        // their own below.
        EXPECT_GT(answer.lengthMs, 0);
    }
}

// Names that need no file: a missing file still gets a title from its name.
// (Wine here cannot create files with non-ASCII names: the Unix side has no
// such locale.)
TEST_F(DelegateTest, TitleFromTheNameOfAFileThatCannotBeRead)
{
    const struct {
        const char* name;
        // A search for the last 0x5C byte would find the second half of the final 表 and leave
        // nothing for the title; the path has to be walked by whole characters. A dot counts as
        // the start of an extension only after the last separator and not as the first character
        // of the name, hence the rows with "no.where" and ".mp3".
        std::wstring path;
        std::wstring title;
    } rows[] = {
        {"folder and extension removed", L"Z:\\nowhere\\Some Name.mp3", L"Some Name"},
        {"forward slashes", L"Z:/nowhere/Some Name.mp3", L"Some Name"},
        {"drive-relative", L"Z:Some Name.mp3", L"Some Name"},
        {"no folder", L"Some Name.mp3", L"Some Name"},
        {"dot in a folder name only", L"Z:\\no.where\\Some Name", L"Some Name"},
        {"leading dot kept", L"Z:\\nowhere\\.mp3", L".mp3"},
        // 表 and ソ end in byte 0x5C in CP932, the same byte as a backslash.
        {"Japanese folder and file", L"Z:\\表示\\ソフト表.mp3", L"ソフト表"},
        {"Japanese file without extension", L"Z:\\nowhere\\表", L"表"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = Query(Ansi(row.path));
        EXPECT_EQ(answer.title, Ansi(row.title));
        // The name alone gives a title but never a length.
        EXPECT_EQ(answer.lengthMs, -1);
    }
}

TEST_F(DelegateTest, LongTitlesAreCutToTheHostsBuffer)
{
    const std::string audio = SampleBytes("stereo-44k-cbr128.mp3");
    // 1500 characters are 3000 bytes, too many for the buffer. After the terminator 2047 bytes
    // remain, which hold 1023 whole characters (2046 bytes); the odd byte must stay unused instead
    // of taking half a character.
    const std::wstring kana(1500, L'あ');  // two bytes each in CP932
    const struct {
        const char* name;
        // Three rows lie around the limit: 2047 characters and the terminator fill the 2048 bytes
        // exactly, and one character more is already cut. The last row names no real file, so the
        // cut must also apply to titles taken from the name.
        std::string path;
        std::string title;
    } rows[] = {
        {"2047 characters fit", Fixture("fit.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(2047, 'x')))) + audio),
         std::string(2047, 'x')},
        {"2048 characters are cut", Fixture("cut.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(2048, 'x')))) + audio),
         std::string(2047, 'x')},
        {"3000 characters are cut", Fixture("long.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(3000, 'x')))) + audio),
         std::string(2047, 'x')},
        {"double-byte characters are not split",
         Fixture("kana.mp3", Tag(3, Frame23("TIT2", Utf16BomText(kana))) + audio), Ansi(kana.substr(0, 1023))},
        {"a file name longer than the buffer", "Z:\\nowhere\\" + std::string(3000, 'y') + ".mp3",
         std::string(2047, 'y')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Query(row.path).title, row.title);
    }
}

// ---- lengths ----------------------------------------------------------------

// Within a millisecond: the encoder's delay and padding from a LAME header
// are left out, as a gapless decoder leaves them out.
TEST_F(DelegateTest, LengthOfEachSampleMatchesItsDecodedLength)
{
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.file);
        EXPECT_NEAR(Query(MediaPath(s.file)).lengthMs, Ms(s.gaplessSamples, s.rate), 1);
    }
}

TEST_F(DelegateTest, LengthByWalkingFramesWhenThereIsNoVbrHeader)
{
    for (const Sample& s : kSamples) {
        if (!s.hasVbrHeader)
            continue;  // already walked in the test above
        SCOPED_TRACE(s.file);
        const std::string path = Fixture("walk.mp3", WithoutVbrHeader(SampleBytes(s.file)));
        // The former header frame now counts as a frame of silence.
        EXPECT_NEAR(Query(path).lengthMs, Ms(s.everyFrameSamples + s.samplesPerFrame, s.rate), 1);
    }
}

TEST_F(DelegateTest, TagsAndJunkAroundTheAudioDoNotChangeTheLength)
{
    const std::string withHeader = SampleBytes("stereo-44k-cbr128.mp3");
    const std::string walked = WithoutVbrHeader(withHeader);
    // The baselines are measured and not calculated, because each row holds the same audio as one
    // of them. That allows an exact comparison below, with no tolerance for rounding.
    const int headerLength = Query(Fixture("base.mp3", withHeader)).lengthMs;
    const int walkedLength = Query(Fixture("base-walked.mp3", walked)).lengthMs;
    ASSERT_GT(headerLength, 0);
    ASSERT_GT(walkedLength, 0);

    const std::string v23 = Tag(3, Frame23("TIT2", Latin1Text("T")) + std::string(3000, '\0'));
    // The flag 0x10 announces a footer, ten bytes after the tag body that the tag's size does not
    // include. The search for audio, or for a second tag, must step over them.
    const std::string v24 = Tag(4, Frame24("TIT2", Latin1Text("T")) + std::string(3000, '\0'), 0x10);
    const std::string v1 = Id3v1("T");
    // Rows with the VBR header and rows without it test two ways to a length. An ID3v1 tag is 128
    // bytes, which at 128 kbit/s would pass for 8 ms of audio if it were counted, and the zeros
    // outside a tag must be skipped in search of the first frame.
    const struct {
        const char* name;
        std::string bytes;
        int length;
    } rows[] = {
        {"v2.3 tag in front", v23 + withHeader, headerLength},
        {"v2.4 tag with footer in front", v24 + withHeader, headerLength},
        {"two tags in front", v23 + v24 + withHeader, headerLength},
        {"ID3v1 at the end", withHeader + v1, headerLength},
        {"zeros between tag and audio", v23 + std::string(1000, '\0') + withHeader, headerLength},
        {"walked: v2.3 tag in front", v23 + walked, walkedLength},
        {"walked: ID3v1 at the end", walked + v1, walkedLength},
        {"walked: both tags", v24 + walked + v1, walkedLength},
        {"walked: zeros before the audio", std::string(1000, '\0') + walked, walkedLength},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Rewriting the same file is fine here, as each row is queried before the next one is
        // written.
        EXPECT_EQ(Query(Fixture("tagged.mp3", row.bytes)).lengthMs, row.length);
    }
}

// ---- bad input ---------------------------------------------------------------

TEST_F(DelegateTest, CorruptFilesGiveWhatCanStillBeRead)
{
    const Sample& cbr = kSamples[0];
    const std::string audio = SampleBytes(cbr.file);
    const std::string walked = WithoutVbrHeader(audio);
    // With the first sample all is 3030, gapless 3000 and frame 27; the limits in the table below
    // are built from these three.
    const int all = Ms(cbr.everyFrameSamples, cbr.rate);
    const int gapless = Ms(cbr.gaplessSamples, cbr.rate);
    const int frame = FrameMs(cbr);
    std::string garbled = walked;
    // At 128 kbit/s and 44100 Hz a frame takes about 418 bytes, so 4096 bytes of noise damage 10
    // or 11 frames. The lower limit allows for 12 of them, 3030 - 12 * 27 = 2706 ms. The upper one
    // is 3030, below the 3056 of the undamaged file.
    garbled.replace(20000, 4096, Noise(4096, 7));
    const std::string v2Title = Frame23("TIT2", Latin1Text("Lost"));
    std::string overlong = Tag(3, v2Title);
    // Offset 14 is the 10 bytes of the tag header plus the 4 of the frame ID. The size is the
    // largest signed 32-bit number, so adding an offset to it in that type would overflow; the
    // frame must be rejected and the length stay as it was.
    overlong.replace(14, 4, BigEndian32(0x7FFFFFFF));  // the frame's size
    std::string pastTag = Tag(3, v2Title);
    pastTag.replace(14, 4, BigEndian32(uint32_t(v2Title.size())));  // 10 more than the body holds

    // A folder with the name of an MP3 file: the path exists, yet it cannot be read as a file, and
    // the answer must be that of a missing one.
    const std::string folder = scratch + "\\folder.mp3";
    CreateDirectoryA(folder.c_str(), nullptr);

    const struct {
        const char* name;
        std::string path;
        std::string title;
        // Equal limits ask for an exact value, and -1 for both means no length at all. The half
        // file still has its header, which describes the full 3 seconds, but must give about half:
        // 1515 ms, give or take 54. In the row with the oversized tag, bytes 6 to 9 are replaced
        // to claim 1 MiB, so all the audio lies inside the tag and none is found.
        int minMs, maxMs;
    } rows[] = {
        {"missing file", scratch + "\\missing.mp3", "missing", -1, -1},
        {"folder", folder, "folder", -1, -1},
        {"empty file", Fixture("empty.mp3", ""), "empty", -1, -1},
        {"random bytes", Fixture("noise.mp3", Noise(65536, 12345)), "noise", -1, -1},
        {"all 0xFF", Fixture("ff.mp3", std::string(8192, '\xFF')), "ff", -1, -1},
        {"text", Fixture("text.mp3", "This is not an MP3 file.\r\n"), "text", -1, -1},
        {"a lone frame header", Fixture("header.mp3", "\xFF\xFB\x90\x00"), "header", -1, -1},
        {"tag larger than the file: its whole title frame still counts", Fixture("bigtag.mp3", Tag(3, v2Title).substr(0, 6) + SyncSafe32(1 << 20) +
                                                               v2Title + audio.substr(0, 2000)),
         "Lost", -1, -1},
        {"title frame size 0x7FFFFFFF", Fixture("overlong.mp3", overlong + audio), "overlong", gapless, gapless},
        {"title frame past the tag end", Fixture("pasttag.mp3", pastTag + audio), "pasttag", gapless, gapless},
        {"truncated to half", Fixture("half.mp3", audio.substr(0, audio.size() / 2)), "half",
         all / 2 - 2 * frame, all / 2 + 2 * frame},
        {"truncated to one frame and a bit", Fixture("short.mp3", walked.substr(0, 700)), "short", frame - 1, frame},
        {"4 KiB of noise in the middle", Fixture("garbled.mp3", garbled), "garbled", all - 12 * frame, all},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Answer answer = Query(row.path);
        EXPECT_EQ(answer.title, row.title);
        EXPECT_GE(answer.lengthMs, row.minMs);
        EXPECT_LE(answer.lengthMs, row.maxMs);
    }
    RemoveDirectoryA(folder.c_str());
}

TEST_F(DelegateTest, WritesOnlyThroughPointersThatAreGiven)
{
    std::string sample = MediaPath("stereo-44k-cbr128.mp3");
    // Its first element is the terminator, so &empty[0] is a valid pointer to an empty name, to
    // set against the null pointer in the other rows.
    std::string empty;
    const struct {
        const char* name;
        char* file;
        bool giveTitle, giveLength;
        // Null where no title buffer is given. A null or empty name must still give an empty,
        // terminated title when there is a buffer for it.
        const char* title;
        int lengthMs;  // 0: any length above 0
    } rows[] = {
        {"null name", nullptr, true, true, "", -1},
        {"empty name", &empty[0], true, true, "", -1},
        {"null name, no title", nullptr, false, true, nullptr, -1},
        {"null name, no length", nullptr, true, false, "", 0},
        {"null name, nothing", nullptr, false, false, nullptr, 0},
        {"file, no title", &sample[0], false, true, nullptr, 0},
        {"file, no length", &sample[0], true, false, "stereo-44k-cbr128", 0},
        {"file, nothing", &sample[0], false, false, nullptr, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char title[kTitleCapacity];
        // Filled with non-zero bytes so that an expected empty title can come only from a
        // terminator that the call wrote.
        memset(title, 0xCC, sizeof title);
        int length = kLengthSentinel;
        record->GetFileInfo(row.file, row.giveTitle ? title : nullptr, row.giveLength ? &length : nullptr);
        if (row.giveTitle)
            EXPECT_STREQ(title, row.title);
        else
            EXPECT_EQ(uint8_t(title[0]), 0xCC);
        // Shows that the local variable keeps its sentinel when its address was not passed; the
        // other branches check an exact length or just a positive one.
        if (!row.giveLength)
            EXPECT_EQ(length, kLengthSentinel);
        else if (row.lengthMs)
            EXPECT_EQ(length, row.lengthMs);
        else
            EXPECT_GT(length, 0);
    }
}

// ---- what it records ---------------------------------------------------------

TEST_F(DelegateTest, RecordsTheArgumentsOfGetFileInfo)
{
    std::string sample = MediaPath("stereo-44k-cbr128.mp3");
    std::string longName = "Z:\\" + std::string(400, 'n') + ".mp3";
    char title[kTitleCapacity];
    int length = 0;
    const struct {
        const char* name;
        char* file;
        char* title;
        int* length;
        // What the log should hold as text. It has a fixed size, so a longer name is cut to leave
        // room for its terminator, and a null name is kept as an empty string.
        std::string copy;
    } rows[] = {
        {"a file", &sample[0], title, &length, sample},
        {"null everything", nullptr, nullptr, nullptr, ""},
        {"a name longer than the record holds", &longName[0], title, nullptr,
         longName.substr(0, kStandinNameCapacity - 1)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Other tests have already raised the counter, so only the step from here is checked.
        const int before = calls->getFileInfoCount;
        record->GetFileInfo(row.file, row.title, row.length);
        EXPECT_EQ(calls->getFileInfoCount, before + 1);
        // The address is logged next to the text because the text cannot tell a null name from an
        // empty one. The title and length pointers are logged as they were passed, null included.
        EXPECT_EQ(calls->getFileInfoFilePointer, row.file);
        EXPECT_EQ(std::string(calls->getFileInfoFile), row.copy);
        EXPECT_EQ(calls->getFileInfoTitle, row.title);
        EXPECT_EQ(calls->getFileInfoLength, row.length);
    }
}

// ---- info box ----------------------------------------------------------------

TEST_F(DelegateTest, InfoBoxShowsWhatItKnowsOwnedByTheParent)
{
    // Has to outlive the loop, since its window owns the boxes shown there.
    const OwnerWindow ownerWindow;
    const HWND owner = ownerWindow.Handle();
    ASSERT_NE(owner, nullptr);
    std::string sample = MediaPath("stereo-44k-cbr128.mp3");
    std::string missing = scratch + "\\gone.mp3";
    const struct {
        const char* name;
        char* file;
        HWND parent;
        // Parts that must occur somewhere in the box, not its full text. "Title: \n" requires the
        // line to end right after the label, which shows that the title is empty.
        std::vector<std::string> lines;
    } rows[] = {
        {"a sample", &sample[0], owner,
         {"File: " + sample, "Title: stereo-44k-cbr128", "Length: 0:03 (3000 ms)",
          "Format: MPEG-1 Layer III, 44100 Hz, stereo, 128 kbit/s CBR"}},
        {"a missing file", &missing[0], owner, {"Title: gone", "Length: unknown", "Format: the file cannot be read"}},
        {"no file, no parent", nullptr, nullptr, {"Title: \n", "Length: unknown"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const int before = calls->infoBoxCount;
        // Starts at a value no count can have, so the check after the call fails if the callback
        // never ran.
        int countWhileShown = -1;
        HWND parentWhileShown = nullptr;
        // A fresh capture for each row, so that exactly one window can be expected in it.
        DialogCapture capture;
        // InfoBox returns only when its message box is closed. The callback runs while the box is
        // still open, reads the log at that moment and then clicks OK; without the click the call
        // would not come back.
        capture.Then([&](HWND box) {
            countWhileShown = calls->infoBoxCount;
            parentWhileShown = calls->infoBoxParent;
            DialogCapture::Click(box, IDOK);
        });
        EXPECT_EQ(record->InfoBox(row.file, row.parent), 0);

        // Fatal, because the next line takes the first element.
        ASSERT_EQ(capture.Shown().size(), 1u);
        const ShownWindow& box = capture.Shown()[0];
        EXPECT_TRUE(box.isMessageBox);
        EXPECT_EQ(box.owner, row.parent);
        EXPECT_EQ(box.caption, STANDIN_DESCRIPTION);
        EXPECT_EQ(box.style, UINT(MB_OK | MB_ICONINFORMATION)) << DescribeStyle(box.style);
        for (const std::string& line : row.lines)
            EXPECT_NE(box.text.find(line), std::string::npos) << "missing \"" << line << "\" in:\n" << box.text;

        EXPECT_EQ(countWhileShown, before + 1) << "recorded before the box is shown";
        EXPECT_EQ(parentWhileShown, row.parent);
        EXPECT_EQ(calls->infoBoxFilePointer, row.file);
        // The choice avoids building a string from null; the log is expected to hold empty text in
        // that case.
        EXPECT_EQ(std::string(calls->infoBoxFile), row.file ? row.file : "");
    }
}

}  // namespace

// ---- the Unicode build -------------------------------------------------------

namespace {

using WideGetFileInfo = void(__cdecl*)(const wchar_t*, wchar_t*, int*);

}  // namespace

// in_mp3w.dll: the same stand-in as a Unicode plug-in, as the newer host's
// own MP3 plug-in is. Its titles are those of the ANSI build, in UTF-16.
TEST_F(DelegateTest, UnicodeBuildIsAUnicodeRecordWithTheSameAnswers)
{
    // Loaded next to the ANSI build, which stays in use as the reference for each answer below.
    HMODULE wide = LoadLibraryA(BinPath("in_mp3w.dll").c_str());
    ASSERT_NE(wide, nullptr);
    const auto getModule = Export<GetInModuleFn>(wide, kGetInModuleExport);
    ASSERT_NE(getModule, nullptr);
    In_Module* unicode = getModule();
    ASSERT_NE(unicode, nullptr);
    // The cast is needed for the comparison: with its top bit set, the version is negative as a
    // signed int.
    EXPECT_EQ(unsigned(unicode->version), 0xFF000101u) << "Unicode, Init with a result, version 0x101";
    EXPECT_STREQ(unicode->description, "Stand-in MP3 delegate (Unicode)");
    EXPECT_EQ(unicode->FileExtensions[0], '\0');
    const auto getCalls = Export<StandinGetLastCallsFn>(wide, kStandinGetLastCallsExport);
    ASSERT_NE(getCalls, nullptr);
    // A test that reads the wrong log would see stale counts, so calls made through this DLL have
    // to be checked through its own export.
    EXPECT_NE(getCalls(), calls) << "each build has its own record of calls";

    EXPECT_EQ(ReadVersionString(BinPath("in_mp3w.dll"), "OriginalFilename"), std::optional<std::string>("in_mp3w.dll"));

    // In_Module declares this entry with ANSI strings, but the Unicode build puts a function
    // taking wide ones in the same slot. The pointer must be cast to that type before the call;
    // through the declared type it would be given bytes where it expects UTF-16.
    const auto wideInfo = reinterpret_cast<WideGetFileInfo>(reinterpret_cast<void*>(unicode->GetFileInfo));
    const std::string audio = SampleBytes("stereo-44k-cbr128.mp3");
    std::vector<std::string> paths;
    for (const Sample& s : kSamples)
        paths.push_back(MediaPath(s.file));
    paths.push_back(Fixture("w-v1.mp3", audio + Id3v1(Ansi(L"日本語"))));
    paths.push_back(Fixture("w-utf16.mp3", Tag(3, Frame23("TIT2", Utf16BomText(L"表示のタイトル"))) + audio));
    paths.push_back(Fixture("w-utf8.mp3", Tag(4, Frame24("TIT2", Utf8Text(L"ソフト"))) + audio));
    // The overlong title is plain ASCII on purpose of comparison: one byte and one UTF-16 unit per
    // character, so both builds cut it after 2047. A long Japanese title would fill the ANSI
    // buffer with half as many characters and the two answers could differ.
    paths.push_back(Fixture("w-long.mp3", Tag(3, Frame23("TIT2", Latin1Text(std::string(3000, 'w')))) + audio));
    paths.push_back(scratch + "\\missing name.mp3");
    paths.push_back(Ansi(L"Z:\\表示\\ソフト表.mp3"));
    for (const std::string& file : paths) {
        SCOPED_TRACE(file);
        const Answer ansi = Query(file);
        // The capacity counts characters here, not bytes, with 32 guard elements behind it that
        // are checked after the call.
        std::vector<wchar_t> title(kTitleCapacity + 32, wchar_t(0xCCCC));
        int lengthMs = kLengthSentinel;
        const std::wstring name = WideOf(file);
        wideInfo(name.c_str(), title.data(), &lengthMs);
        for (size_t i = kTitleCapacity; i < title.size(); i++)
            ASSERT_EQ(title[i], wchar_t(0xCCCC)) << "wide title buffer overrun at " << i;
        // Checked before the title is turned into a string, since that step reads up to the first
        // NUL.
        ASSERT_NE(std::find(title.begin(), title.begin() + kTitleCapacity, L'\0'), title.begin() + kTitleCapacity);
        EXPECT_EQ(std::wstring(title.data()), WideOf(ansi.title));
        EXPECT_EQ(lengthMs, ansi.lengthMs);
        // The Unicode build logs the name twice, as it was given and converted to the code page.
        EXPECT_EQ(std::wstring(getCalls()->getFileInfoFileW), name);
        EXPECT_EQ(std::string(getCalls()->getFileInfoFile), file);
    }
    // Both unicode and getCalls point into this DLL and are of no use after this line.
    FreeLibrary(wide);
}

// ---- extended file information ----------------------------------------------

namespace {

// The answers of both exports to one question. A result of 0 leaves its string empty, so tests can
// compare the text without looking at the result first.
struct ExtendedAnswer {
    int result;
    std::string narrow;
    int wideResult;
    std::wstring wide;
};

}  // namespace

// A suite of its own to gtest, so the inherited suite set-up runs again for it and loads the DLL
// anew. It adds the two exports for single fields to the shared state.
class DelegateExtendedInfo : public DelegateTest {
protected:
    void SetUp() override
    {
        DelegateTest::SetUp();
        // Looked up for every test, as gtest makes a new fixture object each time and the members
        // start out null.
        narrow_ = Export<ExtendedFileInfoFn>(dll, kExtendedFileInfoExport);
        wide_ = Export<ExtendedFileInfoWFn>(dll, kExtendedFileInfoWExport);
        ASSERT_NE(narrow_, nullptr);
        ASSERT_NE(wide_, nullptr);
    }

    // Both exports with room to spare, checking that each answer is
    // terminated and nothing is written past the room given.
    ExtendedAnswer Ask(const std::string& file, const char* field, int retlen = 1024)
    {
        ExtendedAnswer answer{};
        // Has 16 guard bytes past the room announced, so a write beyond retlen is noticed instead
        // of damaging the heap.
        std::vector<char> ret(size_t(retlen) + 16, '\xCC');
        answer.result = narrow_(file.c_str(), field, ret.data(), retlen);
        for (size_t i = size_t(retlen); i < ret.size(); i++)
            EXPECT_EQ(uint8_t(ret[i]), 0xCC) << "narrow answer written past retlen at " << i;
        if (answer.result) {
            EXPECT_NE(memchr(ret.data(), 0, size_t(retlen)), nullptr) << "narrow answer not terminated";
            answer.narrow = ret.data();
        } else {
            // An answer of 0 must leave the buffer alone, so that a caller can keep a default in
            // it.
            EXPECT_EQ(uint8_t(ret[0]), 0xCC) << "written although it answered 0";
        }
        std::vector<wchar_t> wret(size_t(retlen) + 16, wchar_t(0xCCCC));
        const std::wstring name = WideOf(file);
        // The same number is passed to both exports, but here it counts wide characters and not
        // bytes. The field name stays a narrow string even in the wide export.
        answer.wideResult = wide_(name.c_str(), field, wret.data(), retlen);
        for (size_t i = size_t(retlen); i < wret.size(); i++)
            EXPECT_EQ(wret[i], wchar_t(0xCCCC)) << "wide answer written past retlen at " << i;
        if (answer.wideResult) {
            EXPECT_NE(std::find(wret.begin(), wret.begin() + retlen, L'\0'), wret.begin() + retlen);
            answer.wide = wret.data();
        } else {
            EXPECT_EQ(wret[0], wchar_t(0xCCCC));
        }
        return answer;
    }

    ExtendedFileInfoFn narrow_ = nullptr;
    ExtendedFileInfoWFn wide_ = nullptr;
};

TEST_F(DelegateExtendedInfo, EveryFieldOfTheTaggedSamplesInBothWidths)
{
    ASSERT_EQ(GetACP(), 932u);
    const std::string japanese = MediaPath("id3v2-japanese.mp3");
    const std::string latin1 = MediaPath("id3v2-latin1.mp3");
    const std::string v2 = MediaPath("id3v2-tagged.mp3");
    const std::string v1 = MediaPath("id3v1-tagged.mp3");
    // An unknown field, an empty field name, a field the tag lacks and a missing file all have to
    // answer 0. The title is the exception for a readable file, as it falls back to the file name.
    // For a missing file it does not, unlike the title from GetFileInfo.
    const struct {
        const char* name;
        std::string file;
        const char* field;
        std::wstring value;  // empty: the field is not known (0)
    } rows[] = {
        {"UTF-16 title", japanese, "title", L"夜明けの表示"},
        {"UTF-16 artist", japanese, "artist", L"東京ソフト楽団"},
        {"UTF-16 album", japanese, "album", L"日本の音"},
        {"UTF-16 year", japanese, "year", L"2024"},
        {"UTF-16 genre", japanese, "genre", L"J-Pop"},
        {"UTF-16 comment", japanese, "comment", L"テスト用の日本語タグ"},
        {"UTF-16 track", japanese, "track", L"5/12"},
        {"UTF-16 album artist", japanese, "albumartist", L"表示アーティスト"},
        {"bit rate", japanese, "bitrate", L"32"},
        {"type", japanese, "type", L"0"},
        {"family", japanese, "family", L"MPEG Layer 3 Audio File"},
        {"field names ignore case", japanese, "ARTIST", L"東京ソフト楽団"},
        {"Latin-1 title", latin1, "title", L"Caf\u00e9 M\u00fcller"},
        {"Latin-1 artist", latin1, "artist", L"\u00c6r\u00f8sk\u00f8bing Ensemble"},
        {"Latin-1 album", latin1, "album", L"Se\u00f1or Ni\u00f1o"},
        {"Latin-1 comment", latin1, "comment", L"Gr\u00fc\u00dfe aus K\u00f6ln"},
        {"numbered genre", latin1, "genre", L"Jazz"},
        {"Latin-1 year", latin1, "year", L"1999"},
        {"Latin-1 track", latin1, "track", L"7"},
        {"Latin-1 album artist", latin1, "albumartist", L"Les \u00c9l\u00e8ves"},
        {"LAME's v2.3 tag", v2, "artist", L"Orvalle Tests"},
        {"LAME's v2.3 track", v2, "track", L"3"},
        {"ID3v1 title", v1, "title", L"Orvalle ID3v1 Title"},
        {"ID3v1 artist", v1, "artist", L"Orvalle Tests"},
        {"ID3v1 album", v1, "album", L"Sample Media"},
        {"ID3v1 year", v1, "year", L"2024"},
        {"ID3v1 has no album artist", v1, "albumartist", L""},
        {"no tags: the title is the name", MediaPath("mono-8k-mpeg25.mp3"), "title", L"mono-8k-mpeg25"},
        {"no tags: no artist", MediaPath("mono-8k-mpeg25.mp3"), "artist", L""},
        {"an unknown field", japanese, "publisher", L""},
        {"an empty field name", japanese, "", L""},
        {"a file that is not there", scratch + "\\gone.mp3", "title", L""},
        {"a file that is not there: type", scratch + "\\gone.mp3", "type", L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ExtendedAnswer answer = Ask(row.file, row.field);
        // Taken from the expected value, so this table cannot describe a field that is known but
        // empty. The Replay Gain fields behave like that and have their own test.
        const int known = row.value.empty() ? 0 : 1;
        EXPECT_EQ(answer.result, known);
        EXPECT_EQ(answer.wideResult, known);
        EXPECT_EQ(answer.wide, row.value);
        // CP932 has no accented Latin letters, so for those rows the wide answer is the one that
        // shows the exact text.
        EXPECT_EQ(answer.narrow, Ansi(row.value));
    }
    // The narrow answer is CP932 as stored, ソ with its trail byte 0x5C.
    EXPECT_EQ(Ask(japanese, "artist").narrow, "\x93\x8c\x8b\x9e\x83\x5c\x83\x74\x83\x67\x8a\x79\x92\x63");
}

TEST_F(DelegateExtendedInfo, LengthAndFormatAgreeWithGetFileInfo)
{
    for (const Sample& s : kSamples) {
        SCOPED_TRACE(s.file);
        const std::string file = MediaPath(s.file);
        const Answer info = Query(file);
        const ExtendedAnswer length = Ask(file, "length");
        // The export answers in text, so the number is compared in its decimal form, in
        // milliseconds and without a unit.
        EXPECT_EQ(length.narrow, std::to_string(info.lengthMs));
        EXPECT_EQ(length.wide, WideOf(std::to_string(info.lengthMs)));
        const ExtendedAnswer format = Ask(file, "formatinformation");
        // The line break belongs to the search: the sample rate must be the last thing on its
        // line.
        EXPECT_NE(format.narrow.find(std::to_string(s.rate) + " Hz\n"), std::string::npos) << format.narrow;
        EXPECT_NE(format.narrow.find("Length: " + std::to_string(info.lengthMs) + " ms"), std::string::npos);
        EXPECT_GE(std::count(format.narrow.begin(), format.narrow.end(), '\n'), 3);
        EXPECT_EQ(Ask(file, "title").narrow, info.title);
    }
}

TEST_F(DelegateExtendedInfo, AnswersAreCutToRetlenOnWholeCharacters)
{
    const std::string japanese = MediaPath("id3v2-japanese.mp3");
    // One place goes to the terminator, so the wide answer holds retlen - 1 characters and the
    // narrow one (retlen - 1) / 2, rounded down, at two bytes each. With retlen 6 that is 5 wide
    // characters but only 2 narrow ones, as the fifth byte would split the third. The full title
    // of 6 characters needs 7 places wide and 13 narrow.
    const struct {
        const char* name;
        int retlen;
        std::wstring wide;
        std::wstring narrowAsWide;  // the narrow answer, read back
    } rows[] = {
        {"retlen 1: only the terminator", 1, L"", L""},
        {"retlen 2: one wide character, no double-byte one", 2, L"夜", L""},
        {"retlen 3", 3, L"夜明", L"夜"},
        {"retlen 6: the wide answer's length", 6, L"夜明けの表", L"夜明"},
        {"retlen 7: all of the wide answer", 7, L"夜明けの表示", L"夜明け"},
        {"retlen 13: all of the narrow answer", 13, L"夜明けの表示", L"夜明けの表示"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ExtendedAnswer answer = Ask(japanese, "title", row.retlen);
        // A cut answer still counts as success; the caller is not told that text is missing.
        EXPECT_EQ(answer.result, 1);
        EXPECT_EQ(answer.wideResult, 1);
        EXPECT_EQ(answer.wide, row.wide);
        EXPECT_EQ(answer.narrow, Ansi(row.narrowAsWide));
    }
}

TEST_F(DelegateExtendedInfo, BadArgumentsGiveZeroAndWriteNothing)
{
    const std::string file = MediaPath("id3v2-japanese.mp3");
    const std::wstring wideFile = WideOf(file);
    // Each row spoils a single argument and keeps the others valid, so a failure points to the
    // check that was missed. The exports are called directly because Ask can pass neither a null
    // pointer nor a useless retlen with a real buffer behind it.
    const struct {
        const char* name;
        bool nullFile, emptyFile, nullField, nullRet;
        int retlen;
    } rows[] = {
        {"null file", true, false, false, false, 16},
        {"empty file", false, true, false, false, 16},
        {"null field", false, false, true, false, 16},
        {"null ret", false, false, false, true, 16},
        {"retlen 0", false, false, false, false, 0},
        {"retlen -1", false, false, false, false, -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char ret[16];
        memset(ret, 0xCC, sizeof ret);
        wchar_t wret[16];
        wmemset(wret, wchar_t(0xCCCC), 16);
        // Null is tested before empty, and both widths make the same choice, so each row asks the
        // two exports the same thing.
        const char* name = row.nullFile ? nullptr : row.emptyFile ? "" : file.c_str();
        const wchar_t* wname = row.nullFile ? nullptr : row.emptyFile ? L"" : wideFile.c_str();
        const char* field = row.nullField ? nullptr : "title";
        EXPECT_EQ(narrow_(name, field, row.nullRet ? nullptr : ret, row.retlen), 0);
        EXPECT_EQ(wide_(wname, field, row.nullRet ? nullptr : wret, row.retlen), 0);
        EXPECT_EQ(uint8_t(ret[0]), 0xCC);
        EXPECT_EQ(wret[0], wchar_t(0xCCCC));
    }
}

// The four Replay Gain fields come from TXXX frames (TXX in v2.2) named so
// in any case, in each text encoding; a file without one answers 1 with an
// empty value, so the host's scanner does not take it as measured.
TEST_F(DelegateExtendedInfo, ReplayGainFieldsComeFromUserTextFrames)
{
    using namespace fixture;
    // This sample has no tag of its own, so the tags put in front of it are the only source of
    // values.
    const std::string audio = ReadWholeFile(MediaPath("mono-8k-mpeg25.mp3"));
    // A user text frame holds a name and a value with a NUL between them. The NUL is added as a
    // character, since inside a literal it would end the string.
    const auto userText = [](const std::string& name, const std::string& value) {
        return Latin1Text(name + '\0' + value);
    };
    // The names differ in case on purpose of the test, and the third frame has an unrelated one:
    // the reader must go through several TXXX frames and choose by name, not take the first.
    const std::string v23 = Fixture(
        "v23.mp3", Tag(3, Frame23("TIT2", Latin1Text("Song")) +
                              Frame23("TXXX", userText("REPLAYGAIN_TRACK_GAIN", "-6.54 dB")) +
                              Frame23("TXXX", userText("replaygain_track_peak", "0.987654321")) +
                              Frame23("TXXX", userText("MusicBrainz Album Id", "x"))) +
                       audio);
    // Starts from a std::wstring so that the plus signs join text; between plain literals and a
    // character they would be pointer arithmetic.
    const std::string v24 = Fixture(
        "v24.mp3", Tag(4, Frame24("TXXX", Utf8Text(std::wstring(L"REPLAYGAIN_ALBUM_GAIN") + L'\0' + L"+1.20 dB"))) +
                       audio);
    // Put together by hand: the encoding byte 1 for UTF-16 with a mark, then name and value, each
    // with its own FF FE, and two zero bytes between them. The reader has to look for a zero pair
    // on a character boundary and drop the second mark as well as the first.
    const std::string utf16 =
        Fixture("utf16.mp3", Tag(3, Frame23("TXXX", std::string(1, '\1') + "\xFF\xFE" +
                                                        Utf16(L"REPLAYGAIN_ALBUM_PEAK", false) + std::string(2, '\0') +
                                                        "\xFF\xFE" + Utf16(L"1.050000", false))) +
                                 audio);
    const std::string v22 =
        Fixture("v22.mp3", Tag(2, Frame22("TXX", userText("REPLAYGAIN_TRACK_GAIN", "2.00 dB"))) + audio);
    const std::string none = MediaPath("id3v2-tagged.mp3");
    const struct {
        const char* name;
        std::string file;
        // Asked in upper case in one row where the frame's name is in lower case, and the other
        // way round in another, so neither side may be compared as written.
        const char* field;
        std::wstring value;
    } rows[] = {
        {"v2.3 track gain, upper-case name", v23, "replaygain_track_gain", L"-6.54 dB"},
        {"v2.3 track peak", v23, "REPLAYGAIN_TRACK_PEAK", L"0.987654321"},
        {"v2.3 without an album gain", v23, "replaygain_album_gain", L""},
        {"v2.4 UTF-8 album gain", v24, "replaygain_album_gain", L"+1.20 dB"},
        {"UTF-16 album peak", utf16, "replaygain_album_peak", L"1.050000"},
        {"v2.2 TXX", v22, "replaygain_track_gain", L"2.00 dB"},
        {"a tag without any", none, "replaygain_track_gain", L""},
        {"no tag at all", MediaPath("mono-8k-mpeg25.mp3"), "replaygain_album_peak", L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const ExtendedAnswer answer = Ask(row.file, row.field);
        // Required even for the rows with an empty value, unlike other fields, where a missing
        // value answers 0.
        EXPECT_EQ(answer.result, 1);
        EXPECT_EQ(answer.wideResult, 1);
        EXPECT_EQ(answer.wide, row.value);
        EXPECT_EQ(answer.narrow, Ansi(row.value));
    }
    // Shares its prefix with the four known names and the file does hold Replay Gain frames, so
    // matching on the prefix alone would wrongly answer 1.
    EXPECT_EQ(Ask(v23, "replaygain_gain").result, 0) << "not a field of its own";
}
