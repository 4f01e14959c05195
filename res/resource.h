// Ids of the plug-in's resources, shared by res/in_orvalle.rc and the code.
#pragma once

#define IDD_CONFIG 101

#define IDC_DECODER_PATH 1002
#define IDC_INPUT_PLUGIN_PATH 1003
#define IDC_BROWSE_DECODER 1004
#define IDC_BROWSE_INPUT_PLUGIN 1005
#define IDC_DEFAULT_DECODER 1010
#define IDC_DEFAULT_INPUT_PLUGIN 1011
#define IDC_CLAIM_MP3 1012
