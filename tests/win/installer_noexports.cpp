// A valid DLL without the registration exports: copied as "Quorvel.dll"
// beside the installer, it loads but offers neither export.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) int NotARegistrationExport() { return 0; }
