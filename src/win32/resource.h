// Resource identifiers of Lanvoy.exe.
#pragma once

#define IDD_ABOUTBOX 100
#define IDS_ABOUTBOX 101
#define IDD_MAIN 102
#define IDD_STATS 103
#define IDR_MAINFRAME 128
#define IDC_LIST_LOG 1000
#define IDC_EDIT_SERVERIP 1002
#define IDC_STATIC_STATUS 1004
#define IDC_LIST_STATS 1010
#define IDC_STATIC_ANY -1
