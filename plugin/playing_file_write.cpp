// The commit of staged tag fields. The delegate writes the MP3 file itself,
// and a decoder that still has that file open may hold it without write
// sharing, which makes the save fail.
#include "config/tag_writing.h"
#include "plugin/record.h"

extern "C" int __cdecl winampWriteExtendedFileInfo(void)
{
    return ForwardWriteExtendedFileInfo();
}
