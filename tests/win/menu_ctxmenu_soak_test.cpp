// Many right-clicks in one process: create, Initialize, QueryContextMenu, open
// the submenu in the real menu loop, release. The process's GDI and USER
// objects and its private bytes must stay flat.
#include <windows.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "ShellHost.h"
#include "TestFiles.h"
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

// One soak: CYCLES right-clicks on PICTURE, whose thumbnail must show a box of
// COLOUR that is FACE_WIDTH wide at every opening. Counts are taken after
// WARM_UP cycles and at the end; PROGRESS_EVERY > 0 prints figures between.
struct SoakRun {
  const std::wstring& picture;
  const wchar_t* extension;
  COLORREF colour;
  int faceWidth;
  int cycles;
  int warmUp;
  int progressEvery;
};

struct SoakResult {
  int opened = 0;
  int faces = 0;
  long gdiGrowth = 0;
  long userGrowth = 0;
  long long bytesGrowth = 0;
};

void RunSoak(const SoakRun& run, SoakResult& result) {
  ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
  KeepNaturalSize();
  ASSERT_TRUE(TheDll().Load());
  AdmitExtension(run.extension);
  IDataObject* dobj = ShellDataObject({run.picture});
  ASSERT_NE(dobj, nullptr);
  IClassFactory* cf = ClassFactory();
  ASSERT_NE(cf, nullptr);
  {
    // Keys posted to the thread's queue: the same menu loop without a round
    // trip through the X server for every key.
    MenuWindow w(MenuWindow::kPostedKeys);
    Sample start = {};
    for (int cycle = 1; cycle <= run.cycles; ++cycle) {
      Handler h;
      ASSERT_TRUE(h.Create(cf));
      ASSERT_EQ(h.init->Initialize(nullptr, dobj, nullptr), S_OK);
      HMENU menu = CreatePopupMenu();
      AppendMenuW(menu, MF_STRING, 1, L"One");
      AppendMenuW(menu, MF_STRING, 2, L"Two");
      h.menu->QueryContextMenu(menu, 1, 100, 200, CMF_NORMAL);
      HMENU sub = SubmenuAt(menu, 2);
      if (w.OpenSubmenu(menu, 2, sub)) ++result.opened;
      const Face f = PictureFace(sub);
      if (f.type == MFT_BITMAP && f.bitmap && FindColour(f.bitmap, run.colour).BoxWidth() == run.faceWidth)
        ++result.faces;
      h.Release();
      DestroyMenu(menu);
      if (cycle == run.warmUp) {
        start = Take();
        Print("start", cycle, start);
      } else if (run.progressEvery > 0 && cycle % run.progressEvery == 0) {
        Print("", cycle, Take());
      }
    }
    const Sample end = Take();
    Print("end", run.cycles, end);
    result.gdiGrowth = static_cast<long>(end.gdi) - static_cast<long>(start.gdi);
    result.userGrowth = static_cast<long>(end.user) - static_cast<long>(start.user);
    result.bytesGrowth = static_cast<long long>(end.privateBytes) - static_cast<long long>(start.privateBytes);
    std::printf("[soak] growth over %d cycles: GDI %ld, USER %ld, private bytes %lld\n", run.cycles - run.warmUp,
                result.gdiGrowth, result.userGrowth, result.bytesGrowth);
  }
  cf->Release();
  dobj->Release();
  EXPECT_EQ(TheDll().CanUnloadNow(), S_OK);
  TheDll().Unload();
  OleUninitialize();
}

TEST(Soak, TwoThousandRightClicks) {
  const std::wstring picture = TestFile(L"soak.bmp");
  const COLORREF colour = RGB(10, 150, 90);
  WriteSolidBmp(picture, 120, 90, colour);
  SoakResult r;
  RunSoak({picture, L".bmp", colour, 120, kCycles, kWarmUp, 500}, r);
  if (HasFatalFailure()) return;
  EXPECT_EQ(r.opened, kCycles) << "every cycle opened the submenu";
  EXPECT_EQ(r.faces, kCycles) << "every cycle showed the picture";
  EXPECT_LE(r.gdiGrowth, 4);
  EXPECT_LE(r.userGrowth, 4);
  // A leak of one bitmap of 120 x 90 per cycle would be ~80 MB; a leaked
  // menu or object per cycle still several hundred KB.
  EXPECT_LE(r.bytesGrowth, 512 * 1024);
}

// A 24-megapixel photo at every right-click: decoded at a fraction of its
// size, so even a 32-bit process neither runs out of address space nor grows.
TEST(Soak, BigJpegRightClicks) {
  constexpr int kBigCycles = 150, kBigWarmUp = 20;
  const std::wstring photo = qvtest::DosPathFromEnvironment("QV_SOAK_JPEG");
  ASSERT_FALSE(photo.empty()) << "QV_SOAK_JPEG names the photo";
  ASSERT_NE(GetFileAttributesW(photo.c_str()), INVALID_FILE_ATTRIBUTES);
  const COLORREF colour = RGB(10, 150, 90);  // its upper part; 6000 x 4000 fits to 200 x 133
  SoakResult r;
  RunSoak({photo, L".jpg", colour, 200, kBigCycles, kBigWarmUp, 0}, r);
  if (HasFatalFailure()) return;
  EXPECT_EQ(r.opened, kBigCycles) << "every cycle opened the submenu";
  EXPECT_EQ(r.faces, kBigCycles) << "every cycle showed the photo";
  EXPECT_LE(r.gdiGrowth, 4);
  EXPECT_LE(r.userGrowth, 4);
  // A full decode left behind once would be 96 MB.
  EXPECT_LE(r.bytesGrowth, 1024 * 1024);
}

}  // namespace
