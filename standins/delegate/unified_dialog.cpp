// The host's own file-information dialog: the stand-in asks for it for every
// file it can open and adds one pane, a static text naming the file, so a
// test can see the pane arrive in the parent the host gave.
#include <windows.h>
#include <wchar.h>

extern "C" int __cdecl winampUseUnifiedFileInfoDlg(const wchar_t* file) {
    if (!file || !file[0]) return 0;
    return GetFileAttributesW(file) == INVALID_FILE_ATTRIBUTES ? 0 : 1;
}

extern "C" HWND __cdecl winampAddUnifiedFileInfoPane(int n, const wchar_t* file, HWND parent, wchar_t* name,
                                                    size_t namelen) {
    if (n != 0 || !file || !parent || !name || namelen < 1) return nullptr;
    HWND pane = CreateWindowExW(0, L"STATIC", file, WS_CHILD, 0, 0, 200, 20, parent, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    if (!pane) return nullptr;
    wcsncpy(name, L"Stand-in tags", namelen - 1);
    name[namelen - 1] = 0;
    return pane;
}
