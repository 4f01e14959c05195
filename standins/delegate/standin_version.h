// Names and version of the stand-in delegate, shared by its record and its
// version resource. They must differ from the plug-in's own, or the
// plug-in's self-check would take this DLL for itself. The Unicode build
// (STANDIN_UNICODE) is in_mp3w.dll, a Unicode input plug-in as the newer
// host's own in_mp3.dll is.
#pragma once

#define STANDIN_PRODUCT_NAME      "Orvalle stand-in delegate"
#define STANDIN_VERSION           1,0,0,0
#define STANDIN_VERSION_TEXT      "1, 0, 0, 0"

#ifdef STANDIN_UNICODE
#define STANDIN_DESCRIPTION       "Stand-in MP3 delegate (Unicode)"
#define STANDIN_DESCRIPTION_W     L"Stand-in MP3 delegate (Unicode)"
#define STANDIN_FILE_DESCRIPTION  "Stand-in MP3 input plug-in (Unicode)"
#define STANDIN_INTERNAL_NAME     "in_mp3w"
#define STANDIN_ORIGINAL_FILENAME "in_mp3w.dll"
#else
#define STANDIN_DESCRIPTION       "Stand-in MP3 delegate"
#define STANDIN_DESCRIPTION_W     L"Stand-in MP3 delegate"
#define STANDIN_FILE_DESCRIPTION  "Stand-in MP3 input plug-in"
#define STANDIN_INTERNAL_NAME     "in_mp3"
#define STANDIN_ORIGINAL_FILENAME "in_mp3.dll"
#endif
