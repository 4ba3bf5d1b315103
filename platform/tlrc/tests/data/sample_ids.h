// Ids of the sample script.
#pragma once
#define IDD_SEND 302
#define IDC_NAME 1001
#define IDC_OPTION (1002)
#define IDS_READY 7
