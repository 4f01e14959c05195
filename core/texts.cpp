// Compiled with -fexec-charset=CP932: every literal below is stored as
// Shift_JIS bytes, whatever the source's UTF-8.
#include "core/texts.h"

#include <atomic>

#include "core/constants.h"

const char kProductName[] = ORVALLE_PRODUCT_NAME;

const char kAboutCaption[] = "About";
const char kAboutText[] =
    ORVALLE_PRODUCT_NAME " v" ORVALLE_VERSION_DOTTED "\n"
    "\n"
    "Plays MP3 files through the Audioactive MP3 Decoder";

const char kMsgDecoderNotFound[] = "Audioactive Decoderの実行ファイルが見つかりません.";
const char kMsgNotDecoder[] = "Audioactive Decoderの実行ファイルではありません.";
const char kMsgPluginNotFound[] = "Winampの Input Plug-in のファイルが見つかりません.";
const char kMsgNotInputPlugin[] = "Winampの Input Plug-in のファイルではありません.";
const char kMsgCannotSetSelf[] = "このプラグイン自身を設定することはできません.";
const char kMsgPluginDisabled[] = "プラグインは無効です.";
const char kMsgSettingsNotSaved[] = "設定を保存できませんでした.";

const LocalizedText kTextDecoderNotFound = {kMsgDecoderNotFound,
                                            "The Audioactive MP3 Decoder executable was not found."};
const LocalizedText kTextNotDecoder = {kMsgNotDecoder, "This is not the Audioactive MP3 Decoder executable."};
const LocalizedText kTextPluginNotFound = {kMsgPluginNotFound, "The Winamp MP3 input plug-in file was not found."};
const LocalizedText kTextNotInputPlugin = {kMsgNotInputPlugin, "This is not a Winamp input plug-in file."};
const LocalizedText kTextCannotSetSelf = {kMsgCannotSetSelf,
                                          "This plug-in cannot be set as its own MP3 input plug-in."};
const LocalizedText kTextPluginDisabled = {kMsgPluginDisabled, "The plug-in is disabled."};
const LocalizedText kTextSettingsNotSaved = {kMsgSettingsNotSaved, "The settings could not be saved."};

namespace {

constexpr UINT kTextCodePage = 932;
// Far beyond the longest text.
constexpr int kShownChars = 512;
constexpr int kLanguageNotChosen = -1;

// Written and read on the host's main thread; atomic because a text may be
// shown from a test's or a host's other thread all the same.
std::atomic<int> chosenLanguage{kLanguageNotChosen};

// A system without the code page 932 table (Windows XP without East Asian
// language support) could not decode a Japanese text: the ASCII bytes of an
// English one are then widened as they are.
void Decode(const char* text, wchar_t* target, int capacity)
{
    target[0] = L'\0';
    if (!text)
        return;
    const int n = MultiByteToWideChar(kTextCodePage, 0, text, -1, target, capacity);
    if (n > 0)
        return;
    int i = 0;
    for (; text[i] && i < capacity - 1; ++i)
        target[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
    target[i] = L'\0';
}

}  // namespace

void ChooseTextLanguage(LANGID uiLanguage)
{
    const bool japanese = PRIMARYLANGID(uiLanguage) == LANG_JAPANESE && IsValidCodePage(kTextCodePage);
    chosenLanguage.store(japanese ? kLanguageJapanese : kLanguageEnglish);
}

TextLanguage ChosenTextLanguage()
{
    if (chosenLanguage.load() == kLanguageNotChosen)
        ChooseTextLanguage(GetUserDefaultUILanguage());
    return chosenLanguage.load() == kLanguageJapanese ? kLanguageJapanese : kLanguageEnglish;
}

LANGID ChosenResourceLanguage()
{
    return ChosenTextLanguage() == kLanguageJapanese ? MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT)
                                                     : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
}

const char* Localize(const LocalizedText& text)
{
    return ChosenTextLanguage() == kLanguageJapanese ? text.japanese : text.english;
}

int ShowTextBox(HWND owner, const char* text, const char* caption, UINT type)
{
    wchar_t wideText[kShownChars];
    Decode(text, wideText, kShownChars);
    wchar_t wideCaption[kShownChars];
    Decode(caption, wideCaption, kShownChars);
    return MessageBoxW(owner, wideText, caption ? wideCaption : nullptr, type);
}

void ShowWarning(HWND owner, const LocalizedText& text)
{
    ShowTextBox(owner, Localize(text), kProductName, MB_OK | MB_ICONWARNING);
}
