// Test stand-in for a program registered to open a file type: appends its
// first argument as one line to the file named by QV_RECORD_FILE (UTF-16).
#include <windows.h>
#include <shellapi.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  wchar_t record[MAX_PATH];
  if (!argv || argc < 2 || !GetEnvironmentVariableW(L"QV_RECORD_FILE", record, MAX_PATH)) return 1;
  HANDLE f = CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 2;
  DWORD n;
  WriteFile(f, argv[1], lstrlenW(argv[1]) * sizeof(wchar_t), &n, nullptr);
  WriteFile(f, L"\n", sizeof(wchar_t), &n, nullptr);
  CloseHandle(f);
  LocalFree(argv);
  return 0;
}
