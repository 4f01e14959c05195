// The stand-in delegate's tag writer, called directly as the plug-in
// forwards to it: tags of each version and shape rewritten, the frames it
// does not own and the audio kept byte for byte, read back through its own
// extended information.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "delegate_fixtures.h"
#include "paths.h"
#include "sdk/in_module.h"

namespace {

using namespace fixture;

class DelegateTagWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        dll_ = LoadLibraryA(BinPath("in_mp3w.dll").c_str());
        ASSERT_NE(dll_, nullptr);
        set_ = ExportOf<SetExtendedFileInfoWFn>(dll_, kSetExtendedFileInfoWExport);
        write_ = ExportOf<WriteExtendedFileInfoFn>(dll_, kWriteExtendedFileInfoExport);
        get_ = ExportOf<ExtendedFileInfoWFn>(dll_, kExtendedFileInfoWExport);
        ASSERT_TRUE(set_ && write_ && get_);
        folder_ = MakeScratchDir("delegate tag writer");
    }
    void TearDown() override
    {
        FreeLibrary(dll_);
        RemoveTree(folder_);
    }

    std::string File(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder_ + "\\" + name;
        EXPECT_TRUE(WriteWholeFile(path, bytes));
        return path;
    }

    std::wstring Get(const std::string& file, const char* field)
    {
        wchar_t ret[256];
        return get_(Wide(file).c_str(), field, ret, 256) ? std::wstring(ret) : std::wstring(L"(none)");
    }

    int Set(const std::string& file, const char* field, const wchar_t* value)
    {
        return set_(Wide(file).c_str(), field, value);
    }

    HMODULE dll_ = nullptr;
    SetExtendedFileInfoWFn set_ = nullptr;
    WriteExtendedFileInfoFn write_ = nullptr;
    ExtendedFileInfoWFn get_ = nullptr;
    std::string folder_;
};

// Tags of every shape the writer meets: the edit lands, the tag keeps its
// version where it can, what it does not own stays, and the audio after it
// is the same.
TEST_F(DelegateTagWriter, EachShapeOfTagKeepsWhatItDoesNotOwn)
{
    const std::string audio = ReadWholeFile(MediaPath("stereo-16k-mpeg2.mp3"));
    const std::string privFrame23 = Frame23("PRIV", "owner\0data", 0);
    const std::string privFrame24 = Frame24("PRIV", std::string("owner\0data", 10));
    const std::string padding(512, '\0');
    const struct {
        const char* name;
        std::string bytes;
        int major;          // of the tag written
        std::string kept;   // bytes of a frame that must stay, as they were
        bool inPlace;
        size_t trailing = 0;             // bytes after the audio (an ID3v1 tag)
        const wchar_t* artist = L"(none)";  // carried over from the old tag
    } rows[] = {
        {"v2.3 with a private frame and room",
         Tag(3, Frame23("TIT2", Latin1Text("Old")) + privFrame23 + padding) + audio, 3, privFrame23, true},
        {"v2.4 with a private frame and room",
         Tag(4, Frame24("TIT2", Utf8Text(L"Old")) + Frame24("TDRC", Utf8Text(L"1990")) + privFrame24 + padding) + audio,
         4, privFrame24, true},
        {"v2.2, no room", Tag(2, Frame22("TT2", Latin1Text("Old")) + Frame22("TP1", Latin1Text("Band"))) + audio, 3, "",
         false, 0, L"Band"},
        {"no tag", audio, 3, "", false},
        {"ID3v1 only", audio + Id3v1("V1 Title"), 3, "", false, 128, L"Artist"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string file = File("shape.mp3", row.bytes);
        ASSERT_EQ(Set(file, "title", L"新しい題名"), 1);
        ASSERT_EQ(Set(file, "year", L"2031"), 1);
        ASSERT_EQ(write_(), 1);
        const std::string after = ReadWholeFile(file);
        ASSERT_GE(after.size(), 10u);
        EXPECT_EQ(after.substr(0, 3), "ID3");
        EXPECT_EQ(int(after[3]), row.major);
        if (row.inPlace) {
            EXPECT_EQ(after.size(), row.bytes.size());
        }
        if (!row.kept.empty()) {
            EXPECT_NE(after.find(row.kept), std::string::npos) << "a frame it does not own stays";
        }
        EXPECT_EQ(after.compare(after.size() - audio.size() - row.trailing, audio.size(), audio), 0)
            << "the audio is the same";
        EXPECT_EQ(Get(file, "title"), L"新しい題名");
        EXPECT_EQ(Get(file, "year"), L"2031");
        EXPECT_EQ(Get(file, "artist"), row.artist);
    }
}

// A file with both tags: an edit reaches the ID3v1 tag too, so a field
// emptied in the ID3v2 tag stays empty rather than coming back from it.
TEST_F(DelegateTagWriter, AnId3v1TagTakesTheEditsOfItsFields)
{
    const std::string audio = ReadWholeFile(MediaPath("stereo-16k-mpeg2.mp3"));
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "in place" : "through a temp file");
        const std::string v2 = Tag(3, Frame23("TIT2", Latin1Text("V2 Title")) + std::string(room ? 512 : 0, '\0'));
        const std::string file = File("both.mp3", v2 + audio + Id3v1("V1 Title"));
        EXPECT_EQ(Get(file, "artist"), L"Artist") << "from ID3v1";
        ASSERT_EQ(Set(file, "artist", L""), 1);
        ASSERT_EQ(Set(file, "album", L"New Album Name That Is Far Longer Than Thirty Bytes"), 1);
        ASSERT_EQ(Set(file, "title", L"Edited"), 1);
        ASSERT_EQ(write_(), 1);
        EXPECT_EQ(Get(file, "artist"), L"(none)");
        EXPECT_EQ(Get(file, "title"), L"Edited");
        const std::string after = ReadWholeFile(file);
        const std::string v1 = after.substr(after.size() - 128);
        EXPECT_EQ(v1.substr(0, 3), "TAG");
        EXPECT_EQ(v1.substr(3, 6), std::string("Edited"));
        EXPECT_EQ(v1.substr(63, 30), "New Album Name That Is Far Lon");
        EXPECT_EQ(after.compare(after.size() - 128 - audio.size(), audio.size(), audio), 0);
    }
}

// Replay Gain fields: known and empty before, written as TXXX, an existing
// one of another case replaced rather than doubled, an empty value removes.
TEST_F(DelegateTagWriter, ReplayGainFieldsAreUserTextFrames)
{
    const std::string audio = ReadWholeFile(MediaPath("stereo-16k-mpeg2.mp3"));
    const std::string old = Frame23("TXXX", std::string("\0REPLAYGAIN_TRACK_GAIN\0-1.00 dB", 31));
    const std::string other = Frame23("TXXX", std::string("\0MusicBrainz Id\0abc", 19));
    const std::string file = File("gain.mp3", Tag(3, old + other + std::string(256, '\0')) + audio);
    EXPECT_EQ(Get(file, "replaygain_track_gain"), L"-1.00 dB");
    EXPECT_EQ(Get(file, "replaygain_album_peak"), L"") << "known, and empty";
    ASSERT_EQ(Set(file, "replaygain_track_gain", L"-6.54 dB"), 1);
    ASSERT_EQ(Set(file, "REPLAYGAIN_ALBUM_PEAK", L"0.999"), 1);
    ASSERT_EQ(write_(), 1);
    const std::string after = ReadWholeFile(file);
    EXPECT_EQ(after.find("-1.00 dB"), std::string::npos) << "replaced, not doubled";
    EXPECT_NE(after.find(other), std::string::npos);
    EXPECT_EQ(Get(file, "replaygain_track_gain"), L"-6.54 dB");
    EXPECT_EQ(Get(file, "replaygain_album_peak"), L"0.999");
    ASSERT_EQ(Set(file, "replaygain_track_gain", L""), 1);
    ASSERT_EQ(write_(), 1);
    EXPECT_EQ(Get(file, "replaygain_track_gain"), L"");
    EXPECT_EQ(Get(file, "replaygain_album_peak"), L"0.999");
}

// Staging is per file; nothing staged, a refused field, a file held
// without write sharing: 0 and the file as it was.
TEST_F(DelegateTagWriter, StagingIsPerFileAndRefusalsWriteNothing)
{
    const std::string bytes = ReadWholeFile(MediaPath("id3v2-tagged.mp3"));
    const std::string a = File("a.mp3", bytes);
    const std::string b = File("b.mp3", bytes);
    ASSERT_EQ(Set(a, "title", L"A"), 1);
    ASSERT_EQ(Set(b, "title", L"B"), 1);
    ASSERT_EQ(write_(), 1);
    EXPECT_EQ(Get(b, "title"), L"B");
    EXPECT_TRUE(ReadWholeFile(a) == bytes) << "a Set for another file starts afresh";
    EXPECT_EQ(write_(), 0) << "nothing staged";

    EXPECT_EQ(Set(a, "publisher", L"x"), 0);
    EXPECT_EQ(set_(nullptr, "title", L"x"), 0);
    EXPECT_EQ(set_(L"", "title", L"x"), 0);
    EXPECT_EQ(set_(Wide(a).c_str(), nullptr, L"x"), 0);
    EXPECT_EQ(set_(Wide(a).c_str(), "title", nullptr), 0);
    EXPECT_EQ(write_(), 0);

    HANDLE held = CreateFileA(a.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    ASSERT_EQ(Set(a, "title", L"Held"), 1);
    EXPECT_EQ(write_(), 0) << "held without write sharing";
    CloseHandle(held);
    EXPECT_TRUE(ReadWholeFile(a) == bytes);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((folder_ + "\\*.tmp").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "no temp file left";
    if (search != INVALID_HANDLE_VALUE)
        FindClose(search);
}

}  // namespace
