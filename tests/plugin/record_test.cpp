// The record's constant fields and the entries the record serves itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "dialog_capture.h"
#include "harness_window.h"
#include "plugin/record.h"
#include "core/state.h"

namespace {

TEST(Record, ConstantFields)
{
    In_Module* record = winampGetInModule2();
    // The other tests read and call inModule directly, so this identity is what lets their results
    // stand for the record a host receives.
    ASSERT_EQ(record, &inModule);
    EXPECT_EQ(record->version, 0x100);
    EXPECT_STREQ(record->description, "Orvalle");
    EXPECT_EQ(record->is_seekable, 1);
    EXPECT_EQ(record->UsesOutputPlug, 1);
}

TEST(Record, ExtensionListIsMp3WithItsDescription)
{
    // The literal spells out one NUL after each string and the compiler adds another, so the list
    // ends in two: 4 bytes for the extension, 19 for the description and 1 more make 24.
    const char expected[] = "mp3\0MPEG Audio Layer-3\0";  // sizeof counts the final NUL too
    // Both sides are built with an explicit length because a plain C string comparison would stop
    // at the first NUL, after "mp3", and miss the description.
    ASSERT_EQ(std::string(inModule.FileExtensions, sizeof expected), std::string(expected, sizeof expected));
}

TEST(Record, SameRecordOnEveryCall)
{
    EXPECT_EQ(winampGetInModule2(), winampGetInModule2());
}

TEST(Record, EveryPlugInEntryIsSetAndHostFieldsStartEmpty)
{
    const In_Module& m = inModule;
    // The entries have different signatures, so each is cast to a plain pointer to fit one array.
    // The list is kept by hand: an entry added to the record is checked only once it is added
    // here.
    const void* entries[] = {
        reinterpret_cast<const void*>(m.Config),        reinterpret_cast<const void*>(m.About),
        reinterpret_cast<const void*>(m.Init),          reinterpret_cast<const void*>(m.Quit),
        reinterpret_cast<const void*>(m.GetFileInfo),   reinterpret_cast<const void*>(m.InfoBox),
        reinterpret_cast<const void*>(m.IsOurFile),     reinterpret_cast<const void*>(m.Play),
        reinterpret_cast<const void*>(m.Pause),         reinterpret_cast<const void*>(m.UnPause),
        reinterpret_cast<const void*>(m.IsPaused),      reinterpret_cast<const void*>(m.Stop),
        reinterpret_cast<const void*>(m.GetLength),     reinterpret_cast<const void*>(m.GetOutputTime),
        reinterpret_cast<const void*>(m.SetOutputTime), reinterpret_cast<const void*>(m.SetVolume),
        reinterpret_cast<const void*>(m.SetPan),        reinterpret_cast<const void*>(m.EQSet),
    };
    // The index in the message counts from 0 in the order above, so "entry 6" is IsOurFile.
    for (size_t i = 0; i < sizeof entries / sizeof entries[0]; ++i)
        EXPECT_NE(entries[i], nullptr) << "entry " << i;
}

// .mp3 files, local or on the network, while ClaimMp3 is set and Init has
// enabled the plug-in; nothing else, and nothing at all otherwise.
TEST(Record, IsOurFileClaimsMp3FilesOnlyWhileSetAndEnabled)
{
    // The 0x5C rows hold a double-byte character whose second byte equals a backslash. Before the
    // dot it must not hide the extension; after ".mp3" it means the name no longer ends there.
    const struct {
        const char* name;
        const char* file;
        int claimed;  // when set and enabled
    } names[] = {
        {"local .mp3", "C:\\Music\\track.mp3", 1},
        {".MP3 in capitals", "D:\\TRACK.MP3", 1},
        {"mixed case", "D:\\a.Mp3", 1},
        {".mp3 in a UNC path", "\\\\server\\share\\Music\\track.mp3", 1},
        {"Japanese folder", "C:\\\x89\xb9\x8a\x79\\\x8b\xc8.mp3", 1},
        {"a second byte 0x5C before the dot", "C:\\Music\\\x95\x5c.mp3", 1},
        {"a second byte 0x5C after it", "C:\\a.mp3\x95\x5c", 0},
        {"stream address", "http://x/y.mp3", 0},
        {"file address", "file://C:/y.mp3", 0},
        {".wav", "song.wav", 0},
        {".mp3 then more", "song.mp3.wav", 0},
        {".mp3 folder", "C:\\a.mp3\\song.wav", 0},
        {".mp3 without a dot", "songmp3", 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
    };
    // The first state meets all three conditions and each later one breaks a single condition, so
    // a failure points at the check that was lost.
    const struct {
        const char* name;
        bool initialized;
        bool claim;
        char* extensions;
        bool claims;
    } states[] = {
        {"set and enabled", true, true, kClaimedExtensions, true},
        {"ClaimMp3=0", true, false, kClaimedExtensions, false},
        {"disabled", true, true, kNoExtensions, false},
        {"before Init or after Quit", false, true, kClaimedExtensions, false},
    };
    for (const auto& state : states) {
        // The globals are set directly, so no settings file, delegate or temp file is needed.
        initialized = state.initialized;
        claimMp3 = state.claim;
        inModule.FileExtensions = state.extensions;
        for (const auto& row : names) {
            SCOPED_TRACE(testing::Message() << state.name << ": " << row.name);
            // The entry gets a writable copy, not the literal. The null row still passes nullptr,
            // while the empty row passes a pointer to the terminating NUL.
            std::string copy = row.file ? row.file : "";
            EXPECT_EQ(inModule.IsOurFile(row.file ? &copy[0] : nullptr), state.claims ? row.claimed : 0);
        }
    }
    // Later tests share these globals. The loop uses EXPECT, which does not return on failure, so
    // this restore is still reached.
    initialized = false;
    claimMp3 = kDefaultClaimMp3;
    inModule.FileExtensions = kClaimedExtensions;
}

TEST(Record, EqualizerIsIgnored)
{
    char bands[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const char before[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    In_Module recordBefore;
    // A bytewise copy takes any padding along, so the memcmp below can differ only if the record
    // was written to.
    memcpy(&recordBefore, &inModule, sizeof recordBefore);
    inModule.EQSet(1, bands, 20);
    inModule.EQSet(0, nullptr, 0);  // a host that passes no bands
    EXPECT_EQ(memcmp(bands, before, sizeof bands), 0) << "the bands were written";
    EXPECT_EQ(memcmp(&recordBefore, &inModule, sizeof recordBefore), 0) << "the record changed";
}

TEST(Record, AboutBoxIsOwnedByTheGivenWindow)
{
    const OwnerWindow ownerWindow;
    const HWND owner = ownerWindow.Handle();
    ASSERT_NE(owner, nullptr);
    DialogCapture capture;
    // The answer is queued before About is called, because a message box does not return until it
    // is dismissed.
    capture.ThenClick(IDOK);
    inModule.About(owner);
    ASSERT_EQ(capture.Shown().size(), 1u);
    const ShownWindow& box = capture.Shown()[0];
    EXPECT_EQ(box.owner, owner);
    EXPECT_EQ(box.caption, "About");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(box.text.rfind("Orvalle v0.9\n\n", 0), 0u) << box.text;
    // A test program presents itself as no host: its last line says ANSI.
    EXPECT_NE(box.text.find("; ANSI record.", box.text.rfind('\n')), std::string::npos) << box.text;
    // The whole style is compared, so an added icon or modality flag fails too.
    EXPECT_EQ(box.style, static_cast<UINT>(MB_OK)) << DescribeStyle(box.style);
    EXPECT_EQ(capture.UnusedAnswers(), 0u);
}

}  // namespace
