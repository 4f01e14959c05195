// Identity of the stand-in decoder: the version strings that the plug-in's
// decoder check compares, shared by the resource script and the code.
#pragma once

#define DECODER_FILE_VERSION 1, 0, 0, 1
#define DECODER_FILE_VERSION_TEXT "1, 0, 0, 1"

#define DECODER_INTERNAL_NAME "MP3 Decoder"
#define DECODER_PRODUCT_NAME "Audioactive MP3 Decoder"
#define DECODER_COMPANY_NAME "Telos Systems"
#define DECODER_FILE_DESCRIPTION "Audioactive MP3 to PCM decoder."
#define DECODER_LEGAL_TRADEMARKS "Portions copyright (C) 1999 Fraunhofer - IIS"
#define DECODER_ORIGINAL_FILENAME "aa_mp3dec.exe"
#define DECODER_COMMENTS "Stand-in for tests and demonstrations; not the Telos Systems program."
