// Names and version of the stand-in delegate, shared by its record and its
// version resource. They must differ from the plug-in's own, or the
// plug-in's self-check would take this DLL for itself.
#pragma once

#define STANDIN_DESCRIPTION       "Stand-in MP3 delegate"
#define STANDIN_PRODUCT_NAME      "Orvalle stand-in delegate"
#define STANDIN_FILE_DESCRIPTION  "Stand-in MP3 input plug-in"
#define STANDIN_INTERNAL_NAME     "in_mp3"
#define STANDIN_ORIGINAL_FILENAME "in_mp3.dll"
#define STANDIN_VERSION           1,0,0,0
#define STANDIN_VERSION_TEXT      "1, 0, 0, 0"
