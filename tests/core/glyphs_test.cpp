// Every box and the dialog, drawn for real in the language the plug-in picks
// for this user, must be readable: the font each text is drawn in has a
// glyph for every one of its characters. A font without them draws squares
// while the texts read back right, which no other test sees. The suite runs
// under the Japanese locale and once more under an English one, each in a
// Wine prefix made under that locale.
#include <gtest/gtest.h>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "config/config_dialog.h"
#include "core/state.h"
#include "core/texts.h"
#include "dialog_capture.h"
#include "harness_window.h"
#include "module_state.h"
#include "paths.h"

namespace {

std::string Utf8(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[4096] = L"";
    GetWindowTextW(window, text, 4096);
    return text;
}

// "" when font has a glyph for every character of text (line breaks and
// other control characters draw nothing); else what is missing, and where.
std::string MissingGlyphs(HWND window, HFONT font, const std::wstring& text, const char* what)
{
    if (text.empty())
        return "";
    HDC dc = GetDC(window);
    HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    wchar_t face[LF_FACESIZE] = L"";
    GetTextFaceW(dc, LF_FACESIZE, face);
    std::vector<WORD> glyphs(text.size(), 0);
    const DWORD done = GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                        GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(window, dc);
    if (done == GDI_ERROR)
        return std::string(what) + ": GetGlyphIndicesW failed";
    std::string missing;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] < 0x20 || glyphs[i] != 0xFFFF)
            continue;
        char code[16];
        snprintf(code, sizeof code, " U+%04X", static_cast<unsigned>(text[i]));
        missing += code;
    }
    if (missing.empty())
        return "";
    return std::string(what) + " \"" + Utf8(text) + "\": the font \"" + Utf8(face) + "\" has no glyph for" + missing;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
    return TRUE;
}

// Every text of a shown box or dialog against the font it is drawn in: the
// caption in the system's caption font, each control in its own.
std::vector<std::string> UnreadableTexts(HWND window)
{
    std::vector<std::string> found;
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = sizeof metrics;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        // An older system's record has no padded border field.
        metrics.cbSize = sizeof metrics - sizeof metrics.iPaddedBorderWidth;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0);
    }
    HFONT captionFont = CreateFontIndirectW(&metrics.lfCaptionFont);
    const std::string caption = MissingGlyphs(window, captionFont, TextOf(window), "the caption");
    DeleteObject(captionFont);
    if (!caption.empty())
        found.push_back(caption);
    std::vector<HWND> children;
    EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
    for (HWND child : children) {
        if (!(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE))
            continue;
        const HFONT font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
        const std::string control = MissingGlyphs(child, font, TextOf(child), "a control's text");
        if (!control.empty())
            found.push_back(control);
    }
    return found;
}

struct BoxCase {
    const char* name;
    const LocalizedText* text;
    bool ownCaption;  // "Orvalle"; the platform's caption otherwise
};

const BoxCase kBoxes[] = {
    {"decoder not found", &kTextDecoderNotFound, true},
    {"not the decoder", &kTextNotDecoder, true},
    {"input plug-in not found", &kTextPluginNotFound, true},
    {"not an input plug-in", &kTextNotInputPlugin, true},
    {"cannot set itself", &kTextCannotSetSelf, true},
    {"plug-in disabled", &kTextPluginDisabled, false},
    {"settings not saved", &kTextSettingsNotSaved, true},
};

class Glyphs : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The language Init picks for this user.
        ChooseTextLanguage(GetUserDefaultUILanguage());
        language_ = ChosenTextLanguage() == kLanguageJapanese ? "Japanese" : "English";
        owner_ = ownerWindow_.Handle();
        ASSERT_NE(owner_, nullptr);
    }

    // Shows one window through show, checks it while it is up, closes it.
    void ExpectReadable(const std::string& name, const std::function<void()>& show)
    {
        SCOPED_TRACE(name + " (" + language_ + ")");
        std::vector<std::string> unreadable;
        bool seen = false;
        DialogCapture capture;
        capture.Then([&](HWND window) {
            seen = true;
            unreadable = UnreadableTexts(window);
            DialogCapture::Click(window, GetDlgItem(window, IDCANCEL) ? IDCANCEL : IDOK);
        });
        show();
        EXPECT_TRUE(seen) << "no window was shown";
        for (const std::string& text : unreadable)
            ADD_FAILURE() << text;
    }

    LoadTimeModuleState moduleState_;
    OwnerWindow ownerWindow_;
    HWND owner_ = nullptr;
    std::string language_;
};

TEST_F(Glyphs, TheCheckSeesACharacterNoFontHas)
{
    // U+0378 is not assigned: no font draws it, so a check that passes it
    // looks at nothing.
    EXPECT_NE(MissingGlyphs(owner_, nullptr, L"A\x0378", "a probe"), "");
}

TEST_F(Glyphs, EveryMessageBoxDrawsEveryCharacter)
{
    for (const BoxCase& box : kBoxes)
        ExpectReadable(box.name, [&] {
            ShowTextBox(owner_, Localize(*box.text), box.ownCaption ? kProductName : nullptr,
                        MB_OK | (box.ownCaption ? MB_ICONWARNING : 0));
        });
    ExpectReadable("about", [&] { ShowTextBox(owner_, kAboutText, kAboutCaption, MB_OK); });
}

TEST_F(Glyphs, TheConfigurationDialogDrawsEveryCharacter)
{
    // The dialog's template is in the built DLL, found through the record's
    // instance handle as a host fills it in.
    HMODULE dll = LoadLibraryA(BinPath("in_orvalle.dll").c_str());
    ASSERT_NE(dll, nullptr);
    inModule.hDllInstance = dll;
    ExpectReadable("configuration dialog", [&] { ShowConfigDialog(owner_); });
    inModule.hDllInstance = nullptr;
    FreeLibrary(dll);
}

}  // namespace
