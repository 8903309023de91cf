// Resource numbers of installer.exe.
#pragma once

#define IDD_INSTALLER 101  // the installer's one dialog
#define IDI_INSTALLER 103  // the program's icon in the shell

// Controls of dialog 101.
#define IDC_INSTALL 1000
#define IDC_UNINSTALL 1001
#define IDC_PATH 1005     // where the registered DLL lies, or "not installed"
#define IDC_VERSION 1006  // the registered DLL's version, "major.minor"
