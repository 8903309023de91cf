// The popup hook when the system's loader misbehaves inside it: a codec
// installed on the system stalls or faults while one thread's submenu is
// drawn, and other threads must still make and release handler objects and
// open their submenus. Quorvel.dll is driven as Explorer drives it.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>
#include "LoadedDllEnvironment.h"
#include "ShellHost.h"
#include "TestCodec.h"
#include "TestFiles.h"
#include "TestSupport.h"

using namespace host;

namespace {

const COLORREF kRed = RGB(220, 20, 40);
const COLORREF kCodecColour = RGB(40, 180, 90);
constexpr int kCodecWidth = 40, kCodecHeight = 30;
// Far beyond what the work takes; reached only when a thread is blocked.
constexpr DWORD kBlocked = 120000;

class Environment : public LoadedDllEnvironment {
  void Prepare() override {
    AdmitExtension(L".bmp");
    AdmitExtension(L".qvtc");
    const std::wstring codec = qvtest::ProgramDir() + L"test_codec.dll";
    HMODULE m = LoadLibraryW(codec.c_str());
    ASSERT_NE(m, nullptr) << "test_codec.dll beside the test program";
    auto reg = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(GetProcAddress(m, "DllRegisterServer")));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
    WriteSolidBmp(TestFile(L"red.bmp"), 64, 48, kRed);
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// The Quorvel submenu of a handler object made and initialised for `file`,
// inserted at index 1 of `menu`; null when a step failed.
HMENU PrepareHandler(IClassFactory* cf, Handler& h, HMENU menu, const std::wstring& file) {
  if (!cf || !h.Create(cf)) return nullptr;
  IDataObject* dobj = ShellDataObject({file});
  if (!dobj) return nullptr;
  const HRESULT init = h.init->Initialize(nullptr, dobj, nullptr);
  dobj->Release();
  if (init != S_OK) return nullptr;
  h.menu->QueryContextMenu(menu, 1, 1, 10, CMF_NORMAL);
  return SubmenuAt(menu, 2);
}

// The thread whose submenu is drawn from the codec's file. Its window is
// message-only: it takes no part in activation or other threads' menus, so
// a stall here holds up nothing through the window system.
struct DrawingThread {
  std::wstring file;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE returned = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // the opening's message came back
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool prepared = false;
  Face face;       // after the codec's opening
  ColourBox box;
  Face nextFace;   // after a picture of its own, drawn once the codec's is over
  ColourBox nextBox;
  ~DrawingThread() {
    for (HANDLE e : {ready, returned, finish}) CloseHandle(e);
  }
};

DWORD WINAPI DrawingMain(void* arg) {
  auto* run = static_cast<DrawingThread*>(arg);
  OleInitialize(nullptr);
  HWND wnd = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  IClassFactory* cf = ClassFactory();
  {
    Handler h;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 100, L"One");
    HMENU sub = PrepareHandler(cf, h, menu, run->file);
    run->prepared = wnd && sub;
    SetEvent(run->ready);
    if (run->prepared) {
      SendMessageW(wnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(2, FALSE));
      run->face = PictureFace(sub);
      if (run->face.bitmap) run->box = FindColour(run->face.bitmap, kCodecColour);
    }
    SetEvent(run->returned);
    WaitForSingleObject(run->finish, INFINITE);
    // This thread goes on too: a picture the codec has no part in is drawn.
    IDataObject* dobj = ShellDataObject({TestFile(L"red.bmp")});
    if (run->prepared && dobj && h.init->Initialize(nullptr, dobj, nullptr) == S_OK) {
      SendMessageW(wnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(2, FALSE));
      run->nextFace = PictureFace(sub);
      if (run->nextFace.bitmap) run->nextBox = FindColour(run->nextFace.bitmap, kRed);
    }
    if (dobj) dobj->Release();
    h.Release();
    DestroyMenu(menu);
  }
  if (cf) cf->Release();
  if (wnd) DestroyWindow(wnd);
  OleUninitialize();
  return 0;
}

// Another thread meanwhile: makes and releases handler objects, then opens
// a submenu of its own through the real menu loop.
struct OtherThread {
  bool made = false;
  bool prepared = false;
  bool opened = false;
  Face face;
  ColourBox box;
};

DWORD WINAPI OtherMain(void* arg) {
  auto* run = static_cast<OtherThread*>(arg);
  OleInitialize(nullptr);
  {
    MenuWindow w;
    IClassFactory* cf = ClassFactory();
    run->made = cf != nullptr;
    for (int i = 0; i < 3 && cf; ++i) {
      Handler extra;
      run->made = run->made && extra.Create(cf);
    }
    Handler h;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 100, L"One");
    HMENU sub = PrepareHandler(cf, h, menu, TestFile(L"red.bmp"));
    run->prepared = sub != nullptr;
    if (sub) {
      run->opened = w.OpenSubmenu(menu, 2, sub);
      run->face = PictureFace(sub);
      if (run->face.bitmap) run->box = FindColour(run->face.bitmap, kRed);
    }
    h.Release();
    DestroyMenu(menu);
    if (cf) cf->Release();
  }
  OleUninitialize();
  return 0;
}

TEST(PopupHook, OtherThreadsGoOnWhileALoaderStallsOrFaultsInTheHook) {
  const struct {
    const char* what;
    testcodec::Behaviour behaviour;
    testcodec::Where where;
    char tag;
  } rows[] = {
      {"codec never returns from opening the picture", testcodec::kStall, testcodec::kOpening, 'a'},
      {"codec never returns while the picture is drawn", testcodec::kStall, testcodec::kDrawing, 'b'},
      {"codec faults opening the picture", testcodec::kFault, testcodec::kOpening, 'c'},
      {"codec faults while the picture is drawn", testcodec::kFault, testcodec::kDrawing, 'd'},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const DWORD pid = GetCurrentProcessId();
    HANDLE entered = testcodec::Event(pid, row.tag, L"entered");
    HANDLE release = testcodec::Event(pid, row.tag, L"release");
    DrawingThread drawing;
    drawing.file = TestFile(std::wstring(L"codec-") + wchar_t(row.tag) + L".qvtc");
    const std::string codecFile =
        testcodec::File(row.behaviour, row.where, row.tag, kCodecColour, kCodecWidth, kCodecHeight);
    qvtest::WriteFileBytes(drawing.file, codecFile.data(), codecFile.size());
    HANDLE a = CreateThread(nullptr, 0, DrawingMain, &drawing, 0, nullptr);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(qvtest::WaitPumping(drawing.ready, kBlocked));
    ASSERT_TRUE(drawing.prepared) << "the drawing thread could not set up its submenu";

    // The codec is misbehaving inside the hook: stalled there, or its fault
    // swallowed by the system's callback dispatcher.
    const bool reached = qvtest::WaitPumping(entered, kBlocked);
    EXPECT_TRUE(reached) << "the system's imaging component did not use the codec";
    if (row.behaviour == testcodec::kFault) {
      EXPECT_TRUE(qvtest::WaitPumping(drawing.returned, kBlocked)) << "the fault was not swallowed";
    }

    OtherThread other;
    HANDLE b = reached ? CreateThread(nullptr, 0, OtherMain, &other, 0, nullptr) : nullptr;
    const bool wentOn = b && qvtest::WaitPumping(b, kBlocked);
    EXPECT_TRUE(wentOn) << "another thread blocked behind the drawing";

    // Let everything end, also when something stayed held.
    SetEvent(release);
    EXPECT_TRUE(qvtest::WaitPumping(drawing.returned, kBlocked));
    SetEvent(drawing.finish);
    qvtest::WaitPumping(a, INFINITE);
    if (b) qvtest::WaitPumping(b, INFINITE);
    CloseHandle(a);
    if (b) CloseHandle(b);
    CloseHandle(entered);
    CloseHandle(release);

    if (wentOn) {
      EXPECT_TRUE(other.made) << "handler objects";
      EXPECT_TRUE(other.prepared);
      EXPECT_TRUE(other.opened) << "the submenu did not open";
      EXPECT_EQ(other.face.type, static_cast<UINT>(MFT_BITMAP));
      EXPECT_EQ(other.box.BoxWidth(), 64) << "its own picture";
      EXPECT_EQ(other.box.BoxHeight(), 48);
    }
    if (row.behaviour == testcodec::kStall) {
      // Released, the codec's picture is drawn after all.
      ASSERT_EQ(drawing.face.type, static_cast<UINT>(MFT_BITMAP));
      ASSERT_NE(drawing.face.bitmap, nullptr);
      EXPECT_EQ(drawing.box.BoxWidth(), kCodecWidth);
      EXPECT_EQ(drawing.box.BoxHeight(), kCodecHeight);
    } else {
      EXPECT_EQ(drawing.face.bitmap, nullptr) << "a faulted drawing left no face";
    }
    EXPECT_EQ(drawing.nextFace.type, static_cast<UINT>(MFT_BITMAP)) << "the drawing thread went on";
    EXPECT_EQ(drawing.nextBox.BoxWidth(), 64);
    EXPECT_EQ(drawing.nextBox.BoxHeight(), 48);
    EXPECT_EQ(TheDll().CanUnloadNow(), S_OK) << "a handler object was left";
  }
}

}  // namespace
