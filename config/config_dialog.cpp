// The configuration dialog. Both paths are checked, and stored, before memory
// changes, so a refused OK or a failed save leaves memory as it was. The delegate loaded
// at Init stays in use; the dialog's note asks the user to restart the host.
#include "config/config_dialog.h"

#include <cstddef>

#include "config/decoder_check.h"
#include "config/delegate.h"
#include "config/settings.h"
#include "core/entry_guard.h"
#include "core/state.h"
#include "core/texts.h"
#include "res/resource.h"

namespace {

// Each filter is one description and pattern; the literal's own NUL ends the
// list.
const char kDecoderFilter[] = "Audioactive MP3 Decoder\0aa_mp3dec.exe\0";
const char kInputPluginFilter[] = "WINAMP Input Plug-in\0in_*.dll\0";

constexpr DWORD kBrowseFlags = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_NONETWORKBUTTON | OFN_LONGNAMES;
static_assert(kBrowseFlags == 0x221004, "the open-file dialog's flags");
// The record as the platform knew it before the fields added in Windows 2000.
constexpr DWORD kBrowseRecordBytes = 76;
static_assert(offsetof(OPENFILENAMEA, pvReserved) == kBrowseRecordBytes, "the open-file record's size");

// RT_DIALOG in its wide form (the plug-in is built without UNICODE).
const LPCWSTR kDialogResourceType = MAKEINTRESOURCEW(5);

// The browse buttons' open-file record and its buffer, kept from one
// browse to the next.
OPENFILENAMEA browseDialog = {};
char browseBuffer[kPathChars] = "";

// Quits carried out before the dialog opened: one asked for while it is
// open makes OK do what Cancel does, since nothing is stored after a Quit.
unsigned long quitsAtOpen = 0;

bool QuitSinceOpen()
{
    return QuitPending() || QuitCount() != quitsAtOpen;
}

void PrepareBrowseDialog(HWND dialog)
{
    browseDialog.lStructSize = kBrowseRecordBytes;
    browseDialog.hwndOwner = dialog;
    browseDialog.lpstrFile = browseBuffer;
    browseDialog.nMaxFile = kPathChars;
    browseDialog.Flags = kBrowseFlags;
}

// The field's text is the open-file dialog's initial name; whatever that
// dialog leaves in the buffer goes back into the field, so cancelling keeps
// the text.
void BrowseInto(HWND dialog, int field, const char* filter)
{
    GetDlgItemTextA(dialog, field, browseBuffer, kPathChars);
    browseDialog.lpstrFilter = filter;
    GetOpenFileNameA(&browseDialog);
    SetDlgItemTextA(dialog, field, browseBuffer);
}

BOOL OnCommand(HWND dialog, int id)
{
    switch (id) {
    case IDOK:
        if (QuitSinceOpen())
            EndDialog(dialog, IDCANCEL);
        else if (ApplyConfigDialog(dialog) == 0)
            EndDialog(dialog, IDOK);
        return TRUE;
    case IDCANCEL:
        EndDialog(dialog, IDCANCEL);
        return TRUE;
    case IDC_BROWSE_DECODER:
        BrowseInto(dialog, IDC_DECODER_PATH, kDecoderFilter);
        return TRUE;
    case IDC_BROWSE_INPUT_PLUGIN:
        BrowseInto(dialog, IDC_INPUT_PLUGIN_PATH, kInputPluginFilter);
        return TRUE;
    case IDC_DEFAULT_DECODER:
        GetDefaultDecoderPath(browseBuffer);
        SetDlgItemTextA(dialog, IDC_DECODER_PATH, browseBuffer);
        return TRUE;
    case IDC_DEFAULT_INPUT_PLUGIN:
        GetDefaultInputPluginPath(browseBuffer);
        SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, browseBuffer);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

const OPENFILENAMEA& BrowseRecord()
{
    return browseDialog;
}

const char* BrowseBuffer()
{
    return browseBuffer;
}

void __cdecl Config(HWND parent)
{
    const EntryScope scope;
    ShowConfigDialog(parent);
}

// The template is found in the language of the messages, not by the
// platform's search order, so the dialog and its warnings always agree.
INT_PTR ShowConfigDialog(HWND parent)
{
    const HINSTANCE module = inModule.hDllInstance;
    const HRSRC found = FindResourceExW(module, kDialogResourceType, MAKEINTRESOURCEW(IDD_CONFIG),
                                        ChosenResourceLanguage());
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    const auto* dialogTemplate = loaded ? static_cast<const DLGTEMPLATE*>(LockResource(loaded)) : nullptr;
    if (!dialogTemplate)
        return -1;
    return DialogBoxIndirectParamW(module, dialogTemplate, parent, ConfigDialogProc, 0);
}

INT_PTR CALLBACK ConfigDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM /*lParam*/)
{
    switch (message) {
    case WM_INITDIALOG:
        quitsAtOpen = QuitCount();
        PrepareBrowseDialog(dialog);
        SetDlgItemTextA(dialog, IDC_DECODER_PATH, decoderPath);
        SetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, inputPluginPath);
        CheckDlgButton(dialog, IDC_CLAIM_MP3, claimMp3 ? BST_CHECKED : BST_UNCHECKED);
        return TRUE;
    case WM_COMMAND:
        return OnCommand(dialog, LOWORD(wParam));
    default:
        return FALSE;
    }
}

int ApplyConfigDialog(HWND dialog)
{
    char decoderText[kPathChars];
    GetDlgItemTextA(dialog, IDC_DECODER_PATH, decoderText, kPathChars);
    if (!ValidateDecoderPath(decoderText, dialog))
        return 1;
    char inputPluginText[kPathChars];
    GetDlgItemTextA(dialog, IDC_INPUT_PLUGIN_PATH, inputPluginText, kPathChars);
    if (!ValidateInputPluginPath(inputPluginText, dialog))
        return 2;

    // Settings that could not be stored would be lost at the next start: the
    // user is told and may try again or cancel.
    const bool claim = IsDlgButtonChecked(dialog, IDC_CLAIM_MP3) == BST_CHECKED;
    if (!SaveSettings(decoderText, inputPluginText) || !SaveClaimMp3Setting(claim)) {
        ShowWarning(dialog, kTextSettingsNotSaved);
        return 3;
    }
    claimMp3 = claim;
    UpdatePathSetting(inputPluginPath, inputPluginText);
    UpdatePathSetting(decoderPath, decoderText);
    return 0;
}
