// Many right-clicks in one process: create, Initialize, QueryContextMenu, open
// the submenu in the real menu loop, release. The process's GDI and USER
// objects and its private bytes must stay flat.
#include <windows.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include "ShellHost.h"
#include "TestSupport.h"

using namespace host;

namespace {

constexpr int kCycles = 2000;
constexpr int kWarmUp = 100;  // caches of the system (fonts, shell, OLE) fill first

using Sample = Resources;

Sample Take() { return CurrentResources(); }

void Print(const char* when, int cycle, const Sample& s) {
  std::printf("[soak] %-6s cycle %4d: GDI %lu, USER %lu, private bytes %lu (%s)\n", when, cycle,
              static_cast<unsigned long>(s.gdi), static_cast<unsigned long>(s.user),
              static_cast<unsigned long>(s.privateBytes), s.how);
  std::fflush(stdout);
}

TEST(Soak, TwoThousandRightClicks) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  KeepNaturalSize();
  ASSERT_TRUE(TheDll().Load());
  AdmitExtension(L".bmp");
  const std::wstring picture = TestDir() + L"\\soak.bmp";
  const COLORREF colour = RGB(10, 150, 90);
  WriteSolidBmp(picture, 120, 90, colour);
  IDataObject* dobj = ShellDataObject({picture});
  ASSERT_NE(dobj, nullptr);
  IClassFactory* cf = ClassFactory();
  ASSERT_NE(cf, nullptr);
  {
    // Keys posted to the thread's queue: the same menu loop without a round
    // trip through the X server for every key.
    MenuWindow w(MenuWindow::kPostedKeys);
    Sample start = {};
    int faces = 0, opened = 0;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
      Handler h;
      ASSERT_TRUE(h.Create(cf));
      ASSERT_EQ(h.init->Initialize(nullptr, dobj, nullptr), S_OK);
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 1, L"One");
      AppendMenuW(menu, MF_STRING, 2, L"Two");
      h.menu->QueryContextMenu(menu, 1, 100, 200, CMF_NORMAL);
      HMENU sub = SubmenuAt(menu, 2);
      if (w.OpenSubmenu(menu, 2, sub)) ++opened;
      const Face f = PictureFace(sub);
      if (f.type == MFT_BITMAP && f.bitmap && FindColour(f.bitmap, colour).BoxWidth() == 120) ++faces;
      h.Release();
      DestroyMenu(menu);
      if (cycle == kWarmUp) {
        start = Take();
        Print("start", cycle, start);
      } else if (cycle % 500 == 0) {
        Print("", cycle, Take());
      }
    }
    const Sample end = Take();
    Print("end", kCycles, end);
    const long gdiGrowth = static_cast<long>(end.gdi) - static_cast<long>(start.gdi);
    const long userGrowth = static_cast<long>(end.user) - static_cast<long>(start.user);
    const long long bytesGrowth =
        static_cast<long long>(end.privateBytes) - static_cast<long long>(start.privateBytes);
    std::printf("[soak] growth over %d cycles: GDI %ld, USER %ld, private bytes %lld\n", kCycles - kWarmUp,
                gdiGrowth, userGrowth, bytesGrowth);
    EXPECT_EQ(opened, kCycles) << "every cycle opened the submenu";
    EXPECT_EQ(faces, kCycles) << "every cycle showed the picture";
    EXPECT_LE(gdiGrowth, 4);
    EXPECT_LE(userGrowth, 4);
    // A leak of one bitmap of 120 x 90 per cycle would be ~80 MB; a leaked
    // menu or object per cycle still several hundred KB.
    EXPECT_LE(bytesGrowth, 512 * 1024);
  }
  cf->Release();
  dobj->Release();
  EXPECT_EQ(TheDll().CanUnloadNow(), S_OK);
  TheDll().Unload();
  OleUninitialize();
}

// A 24-megapixel photo at every right-click: decoded at a fraction of its
// size, so even a 32-bit process neither runs out of address space nor grows.
TEST(Soak, BigJpegRightClicks) {
  constexpr int kBigCycles = 150, kBigWarmUp = 20;
  const char* env = std::getenv("QV_SOAK_JPEG");
  ASSERT_NE(env, nullptr);
  std::wstring photo;
  for (const char* p = env; *p; ++p) photo += wchar_t(*p == '/' ? '\\' : *p);
  ASSERT_NE(GetFileAttributesW(photo.c_str()), INVALID_FILE_ATTRIBUTES);
  const COLORREF colour = RGB(10, 150, 90);  // its upper part; 6000 x 4000 fits to 200 x 133

  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  KeepNaturalSize();
  ASSERT_TRUE(TheDll().Load());
  AdmitExtension(L".jpg");
  IDataObject* dobj = ShellDataObject({photo});
  ASSERT_NE(dobj, nullptr);
  IClassFactory* cf = ClassFactory();
  ASSERT_NE(cf, nullptr);
  {
    MenuWindow w(MenuWindow::kPostedKeys);
    Sample start = {};
    int faces = 0, opened = 0;
    for (int cycle = 1; cycle <= kBigCycles; ++cycle) {
      Handler h;
      ASSERT_TRUE(h.Create(cf));
      ASSERT_EQ(h.init->Initialize(nullptr, dobj, nullptr), S_OK);
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 1, L"One");
      AppendMenuW(menu, MF_STRING, 2, L"Two");
      h.menu->QueryContextMenu(menu, 1, 100, 200, CMF_NORMAL);
      HMENU sub = SubmenuAt(menu, 2);
      if (w.OpenSubmenu(menu, 2, sub)) ++opened;
      const Face f = PictureFace(sub);
      if (f.type == MFT_BITMAP && f.bitmap && FindColour(f.bitmap, colour).BoxWidth() == 200) ++faces;
      h.Release();
      DestroyMenu(menu);
      if (cycle == kBigWarmUp) {
        start = Take();
        Print("start", cycle, start);
      }
    }
    const Sample end = Take();
    Print("end", kBigCycles, end);
    const long long bytesGrowth =
        static_cast<long long>(end.privateBytes) - static_cast<long long>(start.privateBytes);
    EXPECT_EQ(opened, kBigCycles) << "every cycle opened the submenu";
    EXPECT_EQ(faces, kBigCycles) << "every cycle showed the photo";
    EXPECT_LE(static_cast<long>(end.gdi) - static_cast<long>(start.gdi), 4);
    EXPECT_LE(static_cast<long>(end.user) - static_cast<long>(start.user), 4);
    // A full decode left behind once would be 96 MB.
    EXPECT_LE(bytesGrowth, 1024 * 1024);
  }
  cf->Release();
  dobj->Release();
  EXPECT_EQ(TheDll().CanUnloadNow(), S_OK);
  TheDll().Unload();
  OleUninitialize();
}

}  // namespace
