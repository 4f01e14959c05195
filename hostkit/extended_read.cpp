/*
 * Resolves a plug-in's extended-read exports by name into typed function pointers, with null for a
 * missing name, so that Usable can judge the set afterwards.
 */
#include "hostkit/extended_read.h"

namespace hostkit {

namespace {

template <class Fn>
Fn Look(HMODULE module, const char* name)
{
    // A null module skips the search, which also clears pointers left from an earlier lookup.
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

void ExtendedRead::LookUp(HMODULE module)
{
    open = Look<ExtendedReadOpenFn>(module, kExtendedReadOpenExport);
    openW = Look<ExtendedReadOpenWFn>(module, kExtendedReadOpenWExport);
    getData = Look<ExtendedReadGetDataFn>(module, kExtendedReadGetDataExport);
    setTime = Look<ExtendedReadSetTimeFn>(module, kExtendedReadSetTimeExport);
    close = Look<ExtendedReadCloseFn>(module, kExtendedReadCloseExport);
}

void ExtendedRead::LookUp(const Plugin& plugin)
{
    LookUp(plugin.Module());
}

}  // namespace hostkit
