#include "config/unified_dialog.h"

#include "config/extended_info.h"
#include "sdk/in_module.h"

int ForwardUseUnifiedFileInfoDlg(const wchar_t* file)
{
    if (!file || !file[0])
        return 0;
    const DelegateForward call;
    const auto use = call.Entry<UseUnifiedFileInfoDlgFn>(kDelegateUseUnifiedDlg);
    return use ? use(file) : 0;
}

HWND ForwardAddUnifiedFileInfoPane(int n, const wchar_t* file, HWND parent, wchar_t* name, size_t namelen)
{
    if (!file || !file[0] || n < 0 || !name || namelen < 1)
        return nullptr;
    const DelegateForward call;
    const auto add = call.Entry<AddUnifiedFileInfoPaneFn>(kDelegateAddUnifiedPane);
    if (!add)
        return nullptr;
    HWND pane = add(n, file, parent, name, namelen);
    if (pane)
        name[namelen - 1] = L'\0';
    return pane;
}
