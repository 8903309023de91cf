// Two processes with Quorvel.dll loaded, as two Explorer processes (or
// Explorer and a program's file dialog) have it: what one stores through its
// settings dialog is what the other's next thumbnail and dialog show, the
// other's OK keeps it, and neither's unloading puts old values back.
#include <windows.h>
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <string>
#include "DialogDriving.h"
#include "ShellHost.h"
#include "TestSupport.h"
#include "resource.h"

using namespace host;

namespace {

const COLORREF kRed = RGB(220, 20, 40);
const wchar_t kTitle[] = L"Quorvelの設定";
const wchar_t kSettingsKey[] = L"Software\\Halvendor\\Quorvel";
const char kStoreWidth[] = "--store-width=";

std::wstring Picture() { return TestFile(L"red.bmp"); }

LONG StoredLong(const wchar_t* name) {
  LONG v = -1;
  DWORD size = sizeof v;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_BINARY, nullptr, &v, &size) != ERROR_SUCCESS ||
      size != sizeof v)
    return -1;
  return v;
}

// Runs the settings command of a handler object of this process while
// `script` drives the dialog; false when the dialog was left open.
bool RunSettings(IClassFactory* cf, const std::function<void(HWND)>& script) {
  Handler h;
  if (!h.Create(cf)) return false;
  CMINVOKECOMMANDINFO ici = {};
  ici.cbSize = sizeof ici;
  ici.lpVerb = MAKEINTRESOURCEA(0);
  return qvtest::DriveDialog(kTitle, [&] { h.menu->InvokeCommand(&ici); }, script);
}

void Click(HWND dlg, int id) { SendMessageW(GetDlgItem(dlg, id), BM_CLICK, 0, 0); }

// The other process: loads the DLL, stores a width through the dialog's OK
// and unloads the DLL again.
int StoreWidthInThisProcess(const char* width) {
  OleInitialize(nullptr);
  int result = 2;
  if (TheDll().Load()) {
    IClassFactory* cf = ClassFactory();
    const std::wstring text(width, width + std::strlen(width));
    result = cf && RunSettings(cf, [&](HWND dlg) {
               SetDlgItemTextW(dlg, IDC_XMAX, text.c_str());
               Click(dlg, IDOK);
             })
                 ? 0
                 : 3;
    if (cf) cf->Release();
    TheDll().Unload();
  }
  OleUninitialize();
  return result;
}

// Runs this program again as the other process.
bool StoreWidthElsewhere(int width) {
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring cmd = L"\"" + std::wstring(exe) + L"\" " + std::wstring(kStoreWidth, kStoreWidth + std::strlen(kStoreWidth)) +
                     std::to_wstring(width);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(exe, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  const bool ended = qvtest::WaitPumping(pi.hProcess, 120000);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  if (!ended) TerminateProcess(pi.hProcess, 1);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return ended && code == 0;
}

// The picture band of a new handler object's thumbnail: the red box.
ColourBox NextThumbnail(IClassFactory* cf, MenuWindow& w) {
  ColourBox box;
  Handler h;
  if (!h.Create(cf)) return box;
  IDataObject* dobj = ShellDataObject({Picture()});
  if (!dobj) return box;
  const HRESULT init = h.init->Initialize(nullptr, dobj, nullptr);
  dobj->Release();
  if (init != S_OK) return box;
  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, MF_STRING, 100, L"One");
  h.menu->QueryContextMenu(menu, 1, 1, 10, CMF_NORMAL);
  HMENU sub = SubmenuAt(menu, 2);
  if (sub && w.OpenSubmenu(menu, 2, sub)) {
    const Face f = PictureFace(sub);
    if (f.type == MFT_BITMAP && f.bitmap) box = FindColour(f.bitmap, kRed);
  }
  h.Release();
  DestroyMenu(menu);
  return box;
}

TEST(SettingsAcrossProcesses, WhatAnotherProcessStoredIsShownKeptAndNeverPutBack) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
  KeepNaturalSize();  // pictures within the limits keep their size
  AdmitExtension(L".bmp");
  WriteSolidBmp(Picture(), 64, 48, kRed);
  ASSERT_TRUE(TheDll().Load());
  IClassFactory* cf = ClassFactory();
  ASSERT_NE(cf, nullptr);
  {
    MenuWindow w;
    ColourBox box = NextThumbnail(cf, w);
    EXPECT_EQ(box.BoxWidth(), 64) << "the natural size within the default limits";
    EXPECT_EQ(box.BoxHeight(), 48);

    // Another process stores a width of 32 and unloads the DLL.
    ASSERT_TRUE(StoreWidthElsewhere(32));
    EXPECT_EQ(StoredLong(L"xmax"), 32);
    box = NextThumbnail(cf, w);
    EXPECT_EQ(box.BoxWidth(), 32) << "this process's next thumbnail kept the old width";
    EXPECT_EQ(box.BoxHeight(), 24);

    // This process's dialog shows it, and its OK, which changes another
    // field only, keeps it.
    const LONG showInfo = StoredLong(L"ShowInfo");
    std::wstring shown;
    EXPECT_TRUE(RunSettings(cf, [&](HWND dlg) {
      shown = qvtest::WindowText(GetDlgItem(dlg, IDC_XMAX));
      Click(dlg, IDC_SHOW_INFO);
      Click(dlg, IDOK);
    }));
    EXPECT_EQ(shown, L"32");
    EXPECT_EQ(StoredLong(L"xmax"), 32) << "OK put this process's old width back";
    EXPECT_EQ(StoredLong(L"ShowInfo"), showInfo == 0 ? 1 : 0);

    // The other process stores again; this one's unloading writes nothing.
    ASSERT_TRUE(StoreWidthElsewhere(48));
  }
  cf->Release();
  TheDll().Unload();
  EXPECT_EQ(StoredLong(L"xmax"), 48) << "unloading the DLL put this process's width back";
  OleUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kStoreWidth, std::strlen(kStoreWidth)) == 0)
      return StoreWidthInThisProcess(argv[i] + std::strlen(kStoreWidth));
  }
  return qvtest::RunAllTestsUnmanaged(argc, argv);
}
