// Out of memory at every step of a right-click. The DLL's own code (its
// entry point and exports included) is linked into this program, whose
// allocator fails one chosen allocation: the same calls run once for every
// allocation they make, that one failing. Each run must end with an allowed
// answer at every step and leave nothing behind (memory, GDI objects, menus,
// windows, lock counts, held locks), and a last run that fails nothing must
// work as the first did.
#include <windows.h>
#include <shlobj.h>
#include <gtest/gtest.h>
#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <vector>
#include "DialogDriving.h"
#include "FailingAllocator.h"
#include "ShellHost.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "menu/MenuRegistry.h"
#include "settings/Settings.h"

// The exports of DllMain.cpp, linked into this program.
extern "C" BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID reserved);
STDAPI DllRegisterServer();
STDAPI DllUnregisterServer();

using namespace host;

namespace {

const wchar_t kUnsupported[] = L"対応していないフォーマットです";
// No program opens this extension: the picture item's command finds nothing
// to start, and the runs start no processes.
const wchar_t kExtension[] = L".qvpicture";

HINSTANCE Self() { return GetModuleHandleW(nullptr); }

class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    KeepNaturalSize();
    AdmitExtension(kExtension);
    MakeWhatLastsTheProcess();
  }
  void TearDown() override { OleUninitialize(); }

private:
  // What the process makes once and keeps is made before the runs count: the
  // registry's bucket lists (a bucket keeps its list once it had a pair) and
  // the runtime's exception state of this thread (made at its first throw).
  static void MakeWhatLastsTheProcess() {
    {
      CMenuRegistryLock lock(g_MenuRegistry);
      for (UINT_PTR key = 0; key < 17; ++key) {  // the identity hash: key k lands in bucket k
        g_MenuRegistry.Register(reinterpret_cast<HMENU>(key), nullptr);
        g_MenuRegistry.Unregister(reinterpret_cast<HMENU>(key), nullptr);
      }
    }
    try {
      throw std::bad_alloc();
    } catch (const std::bad_alloc&) {
    }
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Runs one call of the DLL's code with the allocations counted.
template <class F>
auto Counted(F f) -> decltype(f()) {
  qvtest::ResumeCounting();
  auto result = f();
  qvtest::PauseCounting();
  return result;
}

// Neither the registry mutex nor the settings mutex is held: another thread
// can take both.
DWORD WINAPI TakeBothLocks(void*) {
  CMenuRegistryLock registry(g_MenuRegistry);
  CSettingsLock settings(g_Settings);
  return 0;
}
bool LocksAreFree() {
  HANDLE other = CreateThread(nullptr, 0, TakeBothLocks, nullptr, 0, nullptr);
  if (!other) return false;
  // A held lock would keep the thread waiting for ever: a minute stands for that.
  const bool ended = WaitForSingleObject(other, 60000) == WAIT_OBJECT_0;
  CloseHandle(other);
  return ended;
}

// This process's menus and windows: menus by probing Wine's USER handle
// table as ShellHost does (probing for windows that way costs half a second
// a count), windows by enumerating the top-level ones and their children.
BOOL CALLBACK CountWindow(HWND, LPARAM count) {
  ++*reinterpret_cast<DWORD*>(count);
  return TRUE;
}
BOOL CALLBACK CountOwnTopLevel(HWND hwnd, LPARAM count) {
  DWORD pid = 0;
  GetWindowThreadProcessId(hwnd, &pid);
  if (pid != GetCurrentProcessId()) return TRUE;
  CountWindow(hwnd, count);
  EnumChildWindows(hwnd, CountWindow, count);
  return TRUE;
}
DWORD LiveMenusAndWindows() {
  DWORD count = 0;
  for (UINT_PTR v = 0x20; v <= 0x2000; v += 2) count += IsMenu(reinterpret_cast<HMENU>(v)) ? 1 : 0;
  EnumWindows(CountOwnTopLevel, reinterpret_cast<LPARAM>(&count));
  return count;
}

std::string Hex(HRESULT hr) {
  char text[16];
  wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// What one run saw; `problems` names every step that answered something not allowed.
struct Outcome {
  qvtest::AllocationTally tally;
  std::vector<std::string> problems;
  bool whole = false;  // the user got the full result (the picture drawn, the dialog shown)
  void Problem(const std::string& what) { problems.push_back(what); }
  void Allow(const char* step, HRESULT hr, std::initializer_list<HRESULT> allowed) {
    for (HRESULT a : allowed)
      if (hr == a) return;
    Problem(std::string(step) + " answered " + Hex(hr));
  }
};

using Steps = std::function<void(Outcome&)>;

// One run: the process attach, `steps` (counting paused; each call of the
// DLL's code goes through Counted), the detach, with allocation `failAt`
// failing; then what the run left behind.
Outcome RunOnce(long failAt, const Steps& steps) {
  Outcome run;
  const DWORD gdiBefore = qvtest::LiveGdiObjects();
  const DWORD userBefore = LiveMenusAndWindows();
  qvtest::BeginCounting(failAt);
  qvtest::PauseCounting();
  if (Counted([] { return DllMain(Self(), DLL_PROCESS_ATTACH, nullptr); })) {
    steps(run);
  } else {
    run.Problem("the entry point refused the process");
  }
  // As the loader does after an attach, also a refused one.
  Counted([] { return DllMain(Self(), DLL_PROCESS_DETACH, nullptr); });
  run.tally = qvtest::EndCounting();
  if (run.tally.overflow) run.Problem("more blocks than the allocation tracker holds");
  if (failAt > 0 && !run.tally.failed) run.Problem("the allocation to fail was never made");
  if (run.tally.live != 0) run.Problem(std::to_string(run.tally.live) + " blocks left allocated");
  if (qvtest::LiveGdiObjects() != gdiBefore) run.Problem("GDI objects left");
  if (LiveMenusAndWindows() != userBefore) run.Problem("menus or windows left");
  if (!LocksAreFree()) run.Problem("a lock left held");
  return run;
}

// A run that fails nothing counts the allocations; then each of them fails
// in a run of its own; a last run fails nothing again. Answers the count and
// how many failed runs still gave the whole result.
struct SweepFigures {
  long allocations = 0;
  int wholeAnyway = 0;
};
SweepFigures Sweep(const Steps& steps, bool wholeWhenNothingFails) {
  SweepFigures f;
  RunOnce(0, steps);  // the system's own caches fill at the first run
  const Outcome plain = RunOnce(0, steps);
  EXPECT_EQ(plain.problems, std::vector<std::string>()) << "nothing failing";
  EXPECT_EQ(plain.whole, wholeWhenNothingFails);
  EXPECT_GT(plain.tally.calls, 0);
  f.allocations = plain.tally.calls;
  for (long n = 1; n <= plain.tally.calls; ++n) {
    const Outcome run = RunOnce(n, steps);
    EXPECT_EQ(run.problems, std::vector<std::string>()) << "allocation " << n << " of " << plain.tally.calls;
    f.wholeAnyway += run.whole;
  }
  const Outcome after = RunOnce(0, steps);
  EXPECT_EQ(after.problems, std::vector<std::string>()) << "nothing failing, after the failures";
  EXPECT_EQ(after.whole, wholeWhenNothingFails);
  EXPECT_EQ(after.tally.calls, plain.tally.calls) << "the same allocations every time";
  return f;
}

// The class object and one handler object through IShellExtInit, or a
// problem and null when an allowed out-of-memory answer ends the run early.
IClassFactory* ClassObject(Outcome& run) {
  IClassFactory* cf = nullptr;
  const HRESULT hr =
      Counted([&] { return DllGetClassObject(CLSID_CtxMenu, IID_IClassFactory, reinterpret_cast<void**>(&cf)); });
  run.Allow("DllGetClassObject", hr, {S_OK, E_OUTOFMEMORY});
  if (FAILED(hr) && cf) run.Problem("a failed DllGetClassObject handed out an object");
  return SUCCEEDED(hr) ? cf : nullptr;
}
IShellExtInit* NewHandler(Outcome& run, IClassFactory* cf) {
  IShellExtInit* init = nullptr;
  const HRESULT hr =
      Counted([&] { return cf->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)); });
  run.Allow("CreateInstance", hr, {S_OK, E_OUTOFMEMORY});
  if (FAILED(hr) && init) run.Problem("a failed CreateInstance handed out an object");
  return SUCCEEDED(hr) ? init : nullptr;
}
void ReleaseClassObject(Outcome& run, IClassFactory* cf) {
  Counted([&] { return cf->Release(); });
  if (Counted([] { return DllCanUnloadNow(); }) != S_OK) run.Problem("a lock count left");
}

// ---------------------------------------------------------------- the right-click

// What the picture item must show when nothing fails.
struct Picture {
  const char* what;
  std::function<bool(const std::wstring&)> make;  // writes the file
  COLORREF colour;
  int width, height;  // 0 x 0: no picture, the item says unsupported
};

// Class object, handler object, Initialize with the shell's data object,
// QueryContextMenu, the submenu's WM_INITMENUPOPUP through the thread's hook,
// InvokeCommand with a verb string and of the picture item, the module path
// as the installer asks for it, the releases.
class RightClick {
public:
  RightClick(const std::wstring& file, const Picture& picture) : m_picture(picture) {
    m_data = ShellDataObject({file});
    const std::wstring dir = TestDir();
    m_directory.assign(dir.begin(), dir.end());  // ASCII: the temporary folder
  }
  ~RightClick() {
    if (m_data) m_data->Release();
  }
  RightClick(const RightClick&) = delete;
  RightClick& operator=(const RightClick&) = delete;
  bool Ready() const { return m_data && m_window.hwnd(); }

  void Run(Outcome& run) {
    if (IClassFactory* cf = ClassObject(run)) {
      HandlerSteps(run, cf);
      ReleaseClassObject(run, cf);
    }
  }

private:
  void HandlerSteps(Outcome& run, IClassFactory* cf) {
    IShellExtInit* init = NewHandler(run, cf);
    if (!init) return;
    IContextMenu* cm = nullptr;
    ICtxMenu* ctx = nullptr;
    Counted([&] { return init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&cm)); });
    Counted([&] { return init->QueryInterface(IID_ICtxMenu, reinterpret_cast<void**>(&ctx)); });
    if (!cm || !ctx) {
      run.Problem("an interface of the handler is missing");
    } else {
      const HRESULT hr = Counted([&] { return init->Initialize(nullptr, m_data, nullptr); });
      run.Allow("Initialize", hr, {S_OK, E_OUTOFMEMORY});
      // Refused, the shell lets the object go.
      if (hr == S_OK) MenuSteps(run, cm);
      ModulePathStep(run, ctx);
    }
    if (ctx) Counted([&] { return ctx->Release(); });
    if (cm) Counted([&] { return cm->Release(); });
    Counted([&] { return init->Release(); });
  }

  void MenuSteps(Outcome& run, IContextMenu* cm) {
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1000, L"One");
    const HRESULT hr = Counted([&] { return cm->QueryContextMenu(menu, 0, 1, 0x7FFF, CMF_NORMAL); });
    run.Allow("QueryContextMenu", hr, {MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)});
    if (HMENU sub = SubmenuAt(menu, 1)) {
      Counted([&] {
        return SendMessageW(m_window.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(1, FALSE));
      });
      FaceStep(run, PictureFace(sub));
    } else {
      run.Problem("no submenu in the shell's menu");
    }
    CMINVOKECOMMANDINFO ici = {};
    ici.cbSize = sizeof(ici);
    ici.hwnd = m_window.hwnd();
    ici.nShow = SW_SHOWNORMAL;
    ici.lpVerb = "open";
    run.Allow("InvokeCommand with a verb string", Counted([&] { return cm->InvokeCommand(&ici); }), {S_OK});
    ici.lpVerb = MAKEINTRESOURCEA(1);
    ici.lpDirectory = m_directory.c_str();
    run.Allow("InvokeCommand of the picture item", Counted([&] { return cm->InvokeCommand(&ici); }),
              {S_OK, E_OUTOFMEMORY});
    DestroyMenu(menu);
  }

  // The picture, or "unsupported"; or no face at all, when the thread's hook
  // or the submenu's registration could not be had.
  void FaceStep(Outcome& run, const Face& face) {
    if (face.type == MFT_STRING && face.text == kUnsupported) return;
    if (face.type == MFT_BITMAP && !face.bitmap) return;
    if (face.type == MFT_BITMAP && m_picture.width > 0) {
      const ColourBox box = FindColour(face.bitmap, m_picture.colour);
      if (box.BoxWidth() == m_picture.width && box.BoxHeight() == m_picture.height) {
        run.whole = true;
        return;
      }
    }
    run.Problem("the picture item shows something else");
  }

  void ModulePathStep(Outcome& run, ICtxMenu* ctx) {
    BSTR path = nullptr;
    const HRESULT hr = Counted([&] { return ctx->GetModulePath(&path); });
    run.Allow("GetModulePath", hr, {S_OK, E_OUTOFMEMORY});
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (hr == S_OK && (!path || lstrcmpW(path, self) != 0)) run.Problem("GetModulePath answered another path");
    if (hr != S_OK && path) run.Problem("a failed GetModulePath handed out a string");
    SysFreeString(path);
  }

  Picture m_picture;
  IDataObject* m_data = nullptr;
  std::string m_directory;
  MenuWindow m_window{MenuWindow::kPostedKeys};
};

bool CopyBuilt(const wchar_t* name, const std::wstring& to) { return CopyFileW(qvtest::RendererPicture(name).c_str(), to.c_str(), FALSE) != 0; }

std::vector<Picture> Pictures() {
  return {
      {"BMP, the system's picture loader",
       [](const std::wstring& to) {
         WriteSolidBmp(to, 64, 48, RGB(220, 20, 40));
         return true;
       },
       RGB(220, 20, 40), 64, 48},
      {"JPEG, the scaled decoder", [](const std::wstring& to) { return CopyBuilt(L"blue.jpg", to); },
       RGB(30, 40, 200), 64, 48},
      {"TIFF, the imaging component", [](const std::wstring& to) { return CopyBuilt(L"orange.tif", to); },
       RGB(160, 90, 20), 64, 48},
      {"no picture",
       [](const std::wstring& to) {
         WriteTextFile(to, "this is no picture");
         return true;
       },
       0, 0, 0},
  };
}

TEST(AllocationFailure, EveryAllocationOfARightClick) {
  int index = 0;
  for (const Picture& picture : Pictures()) {
    SCOPED_TRACE(picture.what);
    const std::wstring file = TestFile(L"picture" + std::to_wstring(index++) + kExtension);
    ASSERT_TRUE(picture.make(file));
    RightClick click(file, picture);
    ASSERT_TRUE(click.Ready());
    const SweepFigures f = Sweep([&](Outcome& run) { click.Run(run); }, picture.width > 0);
    std::printf("[ figures  ] %s: %ld allocations per right-click, picture drawn in %d of the failed runs\n",
                picture.what, f.allocations, f.wholeAnyway);
  }
}

// ---------------------------------------------------------------- the settings command

// InvokeCommand of the settings item: the dialog, driven from a helper thread
// (whose allocations are not counted), is cancelled. Out of memory may cost
// the dialog its tips, never the dialog.
TEST(AllocationFailure, EveryAllocationOfTheSettingsCommand) {
  MenuWindow window(MenuWindow::kPostedKeys);
  const SweepFigures f = Sweep(
      [&](Outcome& run) {
        IClassFactory* cf = ClassObject(run);
        if (!cf) return;
        if (IShellExtInit* init = NewHandler(run, cf)) {
          IContextMenu* cm = nullptr;
          Counted([&] { return init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&cm)); });
          if (cm) {
            CMINVOKECOMMANDINFO ici = {};
            ici.cbSize = sizeof(ici);
            ici.hwnd = window.hwnd();
            ici.lpVerb = MAKEINTRESOURCEA(0);
            HRESULT hr = E_UNEXPECTED;
            const bool cancelled = qvtest::DriveDialog(
                L"Quorvelの設定", [&] { hr = Counted([&] { return cm->InvokeCommand(&ici); }); },
                [](HWND dlg) {
                  // Painted whole before it goes, so that what the painting
                  // caches for the process is made in the first run.
                  RedrawWindow(dlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                  PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
                });
            run.Allow("InvokeCommand of the settings item", hr, {S_OK, E_OUTOFMEMORY});
            if (hr == S_OK && !cancelled) run.Problem("the settings dialog did not come up");
            run.whole = cancelled;
            Counted([&] { return cm->Release(); });
          } else {
            run.Problem("no IContextMenu");
          }
          Counted([&] { return init->Release(); });
        }
        ReleaseClassObject(run, cf);
      },
      true);
  std::printf("[ figures  ] settings command: %ld allocations, dialog shown in %d of the failed runs\n",
              f.allocations, f.wholeAnyway);
}

// ---------------------------------------------------------------- registration

// DllRegisterServer and DllUnregisterServer: the registration script, the
// type library and the extension keys, with every allocation failing in turn.
TEST(AllocationFailure, EveryAllocationOfRegistration) {
  const SweepFigures f = Sweep(
      [](Outcome& run) {
        const HRESULT reg = Counted([] { return DllRegisterServer(); });
        run.Allow("DllRegisterServer", reg, {S_OK, E_OUTOFMEMORY});
        const HRESULT unreg = Counted([] { return DllUnregisterServer(); });
        run.Allow("DllUnregisterServer", unreg, {S_OK});
        run.whole = reg == S_OK;
      },
      true);
  AdmitExtension(kExtension);  // unregistration takes the extension keys away
  std::printf("[ figures  ] registration: %ld allocations, registered in %d of the failed runs\n", f.allocations,
              f.wholeAnyway);
}

// ---------------------------------------------------------------- the thread's hook

// An object whose hook record could not be had counts nothing in its
// thread's record, so its release leaves the hook of a later object on the
// thread alone: whichever allocation of the first creation fails, the later
// object's submenu still gets its picture through the hook.
TEST(AllocationFailure, AFailedHookRecordLeavesALaterObjectsHook) {
  const std::wstring file = TestFile(std::wstring(L"hooked") + kExtension);
  WriteSolidBmp(file, 30, 20, RGB(20, 160, 40));
  IDataObject* data = ShellDataObject({file});
  ASSERT_NE(data, nullptr);
  MenuWindow window(MenuWindow::kPostedKeys);
  ASSERT_TRUE(DllMain(Self(), DLL_PROCESS_ATTACH, nullptr));
  IClassFactory* cf = nullptr;
  ASSERT_EQ(DllGetClassObject(CLSID_CtxMenu, IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);

  auto create = [&](long failAt, long* calls) {
    IUnknown* obj = nullptr;
    qvtest::BeginCounting(failAt);
    cf->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj));
    const qvtest::AllocationTally t = qvtest::EndCounting();
    if (calls) *calls = t.calls;
    return obj;
  };
  long creationCalls = 0;
  create(0, &creationCalls)->Release();
  ASSERT_GT(creationCalls, 0);
  int withoutFirst = 0;
  for (long n = 1; n <= creationCalls; ++n) {
    SCOPED_TRACE(n);
    IUnknown* first = create(n, nullptr);  // on a thread that has no record yet
    withoutFirst += first == nullptr;
    Handler later;
    ASSERT_TRUE(later.Create(cf));
    ASSERT_EQ(later.init->Initialize(nullptr, data, nullptr), S_OK);
    HMENU menu = CreatePopupMenu();
    ASSERT_EQ(later.menu->QueryContextMenu(menu, 0, 1, 100, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
    if (first) first->Release();
    HMENU sub = SubmenuAt(menu, 1);
    SendMessageW(window.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(1, FALSE));
    const Face face = PictureFace(sub);
    ASSERT_EQ(face.type, static_cast<UINT>(MFT_BITMAP));
    ASSERT_NE(face.bitmap, nullptr) << "the later object's hook is gone";
    EXPECT_EQ(FindColour(face.bitmap, RGB(20, 160, 40)).BoxWidth(), 30);
    later.Release();
    DestroyMenu(menu);
  }
  EXPECT_EQ(withoutFirst, 1) << "only the object's own allocation makes the creation fail";
  cf->Release();
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  DllMain(Self(), DLL_PROCESS_DETACH, nullptr);
  data->Release();
}

}  // namespace

int main(int argc, char** argv) {
  // The settings dialog shows at once only on unmanaged windows.
  return qvtest::RunAllTestsUnmanaged(argc, argv);
}
