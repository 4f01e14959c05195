// show_config <plug-in DLL> <picture.png> [<left picture.png>]
//
// Loads an input plug-in as the host does, opens its configuration dialog
// through the record's Config entry, puts the defaults into both fields with
// the dialog's own Default buttons, saves the dialog's window as drawn (frame
// included) as a PNG, and cancels the dialog. With a left picture (the
// dialog as another run drew it, in another language), the PNG shows that
// picture and this dialog side by side. Exit code 0 when the picture was
// saved.
#include <windows.h>
// GDI+ needs the COM declarations that WIN32_LEAN_AND_MEAN leaves out.
#include <objidl.h>
#include <gdiplus.h>

#include <cstdio>
#include <string>

#include "sdk/in_module.h"

namespace {

// Ids of the dialog's Default buttons.
constexpr int kDefaultDecoderButton = 1010;
constexpr int kDefaultInputPluginButton = 1011;

constexpr UINT kTickMs = 50;
// Give up (and cancel the dialog) after this many ticks.
constexpr int kMaxTicks = 200;

HHOOK hook = nullptr;
HWND dialog = nullptr;
std::wstring picturePath;
std::wstring leftPicturePath;
int ticks = 0;
bool defaultsPressed = false;
bool saved = false;

// The PNG encoder of GDI+ (image/png).
const CLSID kPngEncoder = {0x557CF406, 0x1A04, 0x11D3, {0x9A, 0x73, 0x00, 0x00, 0xF8, 0x1E, 0xF3, 0x2E}};

// Space between two pictures side by side, and around them.
constexpr INT kPictureGap = 12;

// Saves left and right side by side, on the dialogs' own face colour.
bool SaveSideBySide(Gdiplus::GpImage* left, Gdiplus::GpImage* right, const std::wstring& path)
{
    UINT leftWidth = 0, leftHeight = 0, rightWidth = 0, rightHeight = 0;
    Gdiplus::DllExports::GdipGetImageWidth(left, &leftWidth);
    Gdiplus::DllExports::GdipGetImageHeight(left, &leftHeight);
    Gdiplus::DllExports::GdipGetImageWidth(right, &rightWidth);
    Gdiplus::DllExports::GdipGetImageHeight(right, &rightHeight);
    const INT width = static_cast<INT>(leftWidth + rightWidth) + 3 * kPictureGap;
    const INT height = static_cast<INT>(leftHeight > rightHeight ? leftHeight : rightHeight) + 2 * kPictureGap;
    Gdiplus::GpBitmap* both = nullptr;
    if (Gdiplus::DllExports::GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &both) !=
        Gdiplus::Ok)
        return false;
    bool ok = false;
    Gdiplus::GpGraphics* graphics = nullptr;
    if (Gdiplus::DllExports::GdipGetImageGraphicsContext(both, &graphics) == Gdiplus::Ok) {
        const COLORREF face = GetSysColor(COLOR_3DFACE);
        Gdiplus::DllExports::GdipGraphicsClear(
            graphics, 0xFF000000u | (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face));
        Gdiplus::DllExports::GdipDrawImageRectI(graphics, left, kPictureGap, kPictureGap,
                                                static_cast<INT>(leftWidth), static_cast<INT>(leftHeight));
        Gdiplus::DllExports::GdipDrawImageRectI(graphics, right, static_cast<INT>(leftWidth) + 2 * kPictureGap,
                                                kPictureGap, static_cast<INT>(rightWidth),
                                                static_cast<INT>(rightHeight));
        Gdiplus::DllExports::GdipDeleteGraphics(graphics);
        ok = Gdiplus::DllExports::GdipSaveImageToFile(both, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
    }
    Gdiplus::DllExports::GdipDisposeImage(both);
    return ok;
}

bool SaveWindowPicture(HWND window, const std::wstring& path)
{
    RECT rect;
    if (!GetWindowRect(window, &rect))
        return false;
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    HDC source = GetWindowDC(window);
    HDC memory = CreateCompatibleDC(source);
    HBITMAP bitmap = CreateCompatibleBitmap(source, width, height);
    HGDIOBJ previous = SelectObject(memory, bitmap);
    const bool copied = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != FALSE;
    SelectObject(memory, previous);
    DeleteDC(memory);
    ReleaseDC(window, source);

    bool ok = false;
    Gdiplus::GpBitmap* image = nullptr;
    if (copied && Gdiplus::DllExports::GdipCreateBitmapFromHBITMAP(bitmap, nullptr, &image) == Gdiplus::Ok) {
        Gdiplus::GpBitmap* left = nullptr;
        if (leftPicturePath.empty()) {
            ok = Gdiplus::DllExports::GdipSaveImageToFile(image, path.c_str(), &kPngEncoder, nullptr) == Gdiplus::Ok;
        } else if (Gdiplus::DllExports::GdipCreateBitmapFromFile(leftPicturePath.c_str(), &left) == Gdiplus::Ok) {
            ok = SaveSideBySide(left, image, path);
            Gdiplus::DllExports::GdipDisposeImage(left);
        }
        Gdiplus::DllExports::GdipDisposeImage(image);
    }
    DeleteObject(bitmap);
    return ok;
}

void Press(int id)
{
    SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
}

// Runs in the dialog's modal loop: once the loop has shown the dialog, fill
// the fields, let them paint, then take the picture and cancel.
void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD)
{
    ++ticks;
    if (!IsWindow(dialog)) {
        KillTimer(nullptr, timer);
        return;
    }
    if (ticks < kMaxTicks && !IsWindowVisible(dialog))
        return;
    if (ticks < kMaxTicks && !defaultsPressed) {
        Press(kDefaultDecoderButton);
        Press(kDefaultInputPluginButton);
        SetFocus(GetDlgItem(dialog, IDOK));
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
        defaultsPressed = true;
        return;
    }
    KillTimer(nullptr, timer);
    if (ticks < kMaxTicks)
        saved = SaveWindowPicture(dialog, picturePath);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

bool IsDialogClass(HWND window)
{
    char name[16] = "";
    GetClassNameA(window, name, sizeof name);
    return lstrcmpA(name, "#32770") == 0;
}

LRESULT CALLBACK CbtHook(int code, WPARAM wParam, LPARAM lParam)
{
    HWND window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && !dialog && IsDialogClass(window) &&
        GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        dialog = window;
        SetTimer(nullptr, 0, kTickMs, Tick);
    }
    return CallNextHookEx(hook, code, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4) {
        fprintf(stderr, "usage: show_config <plug-in DLL> <picture.png> [<left picture.png>]\n");
        return 2;
    }
    wchar_t wide[MAX_PATH];
    for (int i = 2; i < argc; ++i) {
        if (!MultiByteToWideChar(CP_ACP, 0, argv[i], -1, wide, MAX_PATH)) {
            fprintf(stderr, "picture path too long: %s\n", argv[i]);
            return 2;
        }
        (i == 2 ? picturePath : leftPicturePath) = wide;
    }

    HMODULE plugin = LoadLibraryA(argv[1]);
    if (!plugin) {
        fprintf(stderr, "cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const auto getInModule =
        reinterpret_cast<GetInModuleFn>(reinterpret_cast<void*>(GetProcAddress(plugin, kGetInModuleExport)));
    In_Module* record = getInModule ? getInModule() : nullptr;
    if (!record || !record->Config) {
        fprintf(stderr, "%s has no input-module record\n", argv[1]);
        FreeLibrary(plugin);
        return 1;
    }
    record->hMainWindow = nullptr;
    record->hDllInstance = plugin;

    ULONG_PTR gdiplusToken = 0;
    Gdiplus::GdiplusStartupInput startup;
    Gdiplus::GdiplusStartup(&gdiplusToken, &startup, nullptr);
    hook = SetWindowsHookExA(WH_CBT, CbtHook, nullptr, GetCurrentThreadId());
    record->Config(nullptr);
    UnhookWindowsHookEx(hook);
    Gdiplus::GdiplusShutdown(gdiplusToken);
    FreeLibrary(plugin);

    if (!dialog)
        fprintf(stderr, "the configuration dialog did not appear\n");
    else if (!saved)
        fprintf(stderr, "the picture could not be saved\n");
    return saved ? 0 : 1;
}
