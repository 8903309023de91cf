// Registration exports that touch nothing and answer the HRESULT named in
// hexadecimal by QV_REGISTRATION_RESULT (E_FAIL when it is unset): copied as
// "Quorvel.dll" beside the installer, it is a DLL whose registration fails,
// or succeeds with whatever success code the test names.
#include <windows.h>
#include <cwchar>

namespace {

HRESULT ResultNamedByTest() {
  wchar_t text[16];
  const DWORD n = GetEnvironmentVariableW(L"QV_REGISTRATION_RESULT", text, 16);
  if (n == 0 || n >= 16) return E_FAIL;
  return static_cast<HRESULT>(wcstoul(text, nullptr, 16));
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() { return ResultNamedByTest(); }
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() { return ResultNamedByTest(); }
