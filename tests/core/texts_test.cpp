// The Japanese texts are decoded from code page 932 wherever they are shown:
// their bytes must be the code-page-932 encoding, checked here against a
// table made independently (iconv -t CP932), and they must read back as the
// intended characters. Each has an English text in ASCII, and the language
// follows the user's UI language.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "core/texts.h"

namespace {

// Each row holds one text in three forms: the bytes under test, their expected hex dump and the
// expected characters. The two tests that walk the rows check the bytes and the decoding
// separately.
struct TextCase {
    const char* name;
    const char* actual;
    // Compared as a plain string with what Hex returns, so it must be lower-case pairs with one
    // space between them and none at the end.
    const char* cp932Hex;
    const wchar_t* wide;
};

// Turns the bytes up to the terminating NUL into a dump that a failed comparison can print
// readably: "Au" becomes "41 75 " in the loop and "41 75" on return.
std::string Hex(const char* text)
{
    std::string out;
    // Exactly two digits, a space and the NUL.
    char byte[4];
    // Read as unsigned, since a signed char such as 0x82 would be sign-extended and print as
    // ffffff82.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        snprintf(byte, sizeof byte, "%02x ", *p);
        out += byte;
    }
    // An empty text leaves nothing to trim, and pop_back on an empty string is undefined.
    if (!out.empty())
        out.pop_back();
    return out;
}

// Where a dump is split over two literals, the first ends in a space, because the compiler joins
// them with nothing between.
const TextCase kTexts[] = {
    {"decoder not found", kMsgDecoderNotFound,
     "41 75 64 69 6f 61 63 74 69 76 65 20 44 65 63 6f 64 65 72 82 cc 8e c0 8d 73 83 74 83 40 83 43 83 8b 82 aa 8c "
     "a9 82 c2 82 a9 82 e8 82 dc 82 b9 82 f1 2e",
     L"Audioactive Decoderの実行ファイルが見つかりません."},
    {"not the decoder", kMsgNotDecoder,
     "41 75 64 69 6f 61 63 74 69 76 65 20 44 65 63 6f 64 65 72 82 cc 8e c0 8d 73 83 74 83 40 83 43 83 8b 82 c5 82 "
     "cd 82 a0 82 e8 82 dc 82 b9 82 f1 2e",
     L"Audioactive Decoderの実行ファイルではありません."},
    {"input plug-in not found", kMsgPluginNotFound,
     "57 69 6e 61 6d 70 82 cc 20 49 6e 70 75 74 20 50 6c 75 67 2d 69 6e 20 82 cc 83 74 83 40 83 43 83 8b 82 aa 8c "
     "a9 82 c2 82 a9 82 e8 82 dc 82 b9 82 f1 2e",
     L"Winampの Input Plug-in のファイルが見つかりません."},
    {"not an input plug-in", kMsgNotInputPlugin,
     "57 69 6e 61 6d 70 82 cc 20 49 6e 70 75 74 20 50 6c 75 67 2d 69 6e 20 82 cc 83 74 83 40 83 43 83 8b 82 c5 82 "
     "cd 82 a0 82 e8 82 dc 82 b9 82 f1 2e",
     L"Winampの Input Plug-in のファイルではありません."},
    {"cannot set itself", kMsgCannotSetSelf,
     "82 b1 82 cc 83 76 83 89 83 4f 83 43 83 93 8e a9 90 67 82 f0 90 dd 92 e8 82 b7 82 e9 82 b1 82 c6 82 cd 82 c5 "
     "82 ab 82 dc 82 b9 82 f1 2e",
     L"このプラグイン自身を設定することはできません."},
    {"plug-in disabled", kMsgPluginDisabled, "83 76 83 89 83 4f 83 43 83 93 82 cd 96 b3 8c f8 82 c5 82 b7 2e",
     L"プラグインは無効です."},
    {"settings not saved", kMsgSettingsNotSaved,
     "90 dd 92 e8 82 f0 95 db 91 b6 82 c5 82 ab 82 dc 82 b9 82 f1 82 c5 82 b5 82 bd 2e",
     L"設定を保存できませんでした."},
};

TEST(Texts, JapaneseMessagesAreCodePage932Bytes)
{
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.name);
        EXPECT_EQ(Hex(text.actual), text.cp932Hex);
    }
}

TEST(Texts, JapaneseMessagesReadBackUnderCodePage932)
{
    // The conversion below names 932 itself; this checks the session's ANSI code page and ends the
    // test before any row if it differs.
    ASSERT_EQ(GetACP(), 932u) << "the test session must run with LC_ALL=ja_JP.UTF-8";
    for (const TextCase& text : kTexts) {
        SCOPED_TRACE(text.name);
        wchar_t wide[256] = L"";
        // The length -1 converts the terminator too, so wide ends in a NUL. Bytes invalid in the
        // code page, or a text over 256 units with its NUL, return 0 and end the test before the
        // comparison.
        ASSERT_GT(MultiByteToWideChar(932, MB_ERR_INVALID_CHARS, text.actual, -1, wide, 256), 0);
        EXPECT_EQ(std::wstring(wide), std::wstring(text.wide));
    }
}

TEST(Texts, EnglishTextsAreAsShown)
{
    EXPECT_STREQ(kProductName, "Orvalle");
    EXPECT_STREQ(kAboutCaption, "About");
    const std::string about = kAboutText;
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(about.rfind("Orvalle v0.9\n\n", 0), 0u) << about;
    // The prefix is 14 characters, 12 of text and two line feeds, so the search begins on the last
    // line.
    EXPECT_EQ(about.find('\n', 14), std::string::npos) << "one line after the empty one";
    EXPECT_GT(about.size(), 14u);
}

struct LanguageCase {
    const char* name;
    LANGID uiLanguage;
    TextLanguage language;
    LANGID resources;
};

TEST(Texts, LanguageFollowsTheUsersUiLanguage)
{
    const LANGID japanese = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
    const LANGID english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    // The British row shows that the resource language is not simply the user's own: 0x0809 goes
    // in and 0x0409 is expected back.
    const LanguageCase cases[] = {
        {"Japanese", japanese, kLanguageJapanese, japanese},
        {"US English", english, kLanguageEnglish, english},
        {"British English", MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_UK), kLanguageEnglish, english},
        {"German", MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), kLanguageEnglish, english},
        {"Simplified Chinese", MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED), kLanguageEnglish, english},
        {"Korean", MAKELANGID(LANG_KOREAN, SUBLANG_KOREAN), kLanguageEnglish, english},
        {"neutral", MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL), kLanguageEnglish, english},
    };
    for (const LanguageCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Sets the choice that the three checks below read back, so it must come first in each
        // pass.
        ChooseTextLanguage(row.uiLanguage);
        EXPECT_EQ(ChosenTextLanguage(), row.language);
        EXPECT_EQ(ChosenResourceLanguage(), row.resources);
        const bool inJapanese = row.language == kLanguageJapanese;
        EXPECT_EQ(Localize(kTextPluginDisabled), inJapanese ? kMsgPluginDisabled : kTextPluginDisabled.english);
    }
    // The choice outlasts the loop, so it is set back from the neutral row to the user's own
    // language for whatever runs next in this process.
    ChooseTextLanguage(GetUserDefaultUILanguage());
}

TEST(Texts, EveryMessageHasItsJapaneseBytesAndAnAsciiEnglishText)
{
    const struct {
        const LocalizedText* text;
        const char* japanese;
    } messages[] = {
        {&kTextDecoderNotFound, kMsgDecoderNotFound}, {&kTextNotDecoder, kMsgNotDecoder},
        {&kTextPluginNotFound, kMsgPluginNotFound},   {&kTextNotInputPlugin, kMsgNotInputPlugin},
        {&kTextCannotSetSelf, kMsgCannotSetSelf},     {&kTextPluginDisabled, kMsgPluginDisabled},
        {&kTextSettingsNotSaved, kMsgSettingsNotSaved},
    };
    for (const auto& message : messages) {
        SCOPED_TRACE(message.japanese);
        EXPECT_EQ(message.text->japanese, message.japanese);
        // Fatal, because building a std::string from a null pointer is undefined.
        ASSERT_NE(message.text->english, nullptr);
        const std::string english = message.text->english;
        EXPECT_GT(english.size(), 10u);
        EXPECT_EQ(english.back(), '.');
        // Accepts 0x20 to 0x7E, so line breaks, tabs and DEL fail as well as bytes above ASCII.
        for (unsigned char c : english)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << english;
    }
}

}  // namespace
