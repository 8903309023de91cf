/*
 * Plays the shell's part for a context-menu DLL: loads it, creates its handlers, supplies file
 * lists and opens menus in a real window. TheDll holds the entry points that ClassFactory and
 * LockCount call, so Load must succeed before either is used. File lists come from the shell's own
 * data object or from DropSource, which can also answer with unusable media. MenuWindow runs a
 * menu loop on scripted keys, and the functions after it read menu items, picture colours and
 * process resources for comparison.
 */
#include "ShellHost.h"
#include <psapi.h>
#include <shellapi.h>
#include <shlwapi.h>
#include <cstdlib>
#include "BitmapPixels.h"
#include "PictureBytes.h"
#include "PixelCompare.h"
#include "TestFiles.h"
#include "TestSupport.h"

namespace host {

bool Dll::Load() {
  path = qvtest::ProgramDir() + L"Quorvel.dll";
  module = LoadLibraryW(path.c_str());
  if (!module) return false;
  CanUnloadNow = reinterpret_cast<decltype(CanUnloadNow)>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  GetClassObject = reinterpret_cast<decltype(GetClassObject)>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  return CanUnloadNow && GetClassObject;
}

// The entry points point into the module, so they are cleared with it. A second call finds no
// module and frees nothing.
void Dll::Unload() {
  if (module) FreeLibrary(module);
  module = nullptr;
  CanUnloadNow = nullptr;
  GetClassObject = nullptr;
}

Dll& TheDll() {
  static Dll dll;
  return dll;
}

// The caller owns the reference returned; a refusal by the DLL gives null.
IClassFactory* ClassFactory() {
  IClassFactory* cf = nullptr;
  if (FAILED(TheDll().GetClassObject(CLSID_CtxMenu, IID_IClassFactory, reinterpret_cast<void**>(&cf)))) return nullptr;
  return cf;
}

// Works out the lock count from DllCanUnloadNow, which tells only whether the DLL is free to go.
// It unlocks until the answer is S_OK, counting the steps, then locks again as often: three
// unlocks mean a count of 3. If 32 unlocks do not get there, it tries the other direction for a
// count below zero. Each probe undoes its own steps before the result is returned.
LONG LockCount(IClassFactory* cf) {
  auto& dll = TheDll();
  if (dll.CanUnloadNow() == S_OK) return 0;
  LONG steps = 0;
  for (; steps < 32 && dll.CanUnloadNow() != S_OK; ++steps) cf->LockServer(FALSE);
  const bool positive = dll.CanUnloadNow() == S_OK;
  for (LONG i = 0; i < steps; ++i) cf->LockServer(TRUE);
  if (positive) return steps;
  steps = 0;
  for (; steps < 32 && dll.CanUnloadNow() != S_OK; ++steps) cf->LockServer(TRUE);
  const bool negative = dll.CanUnloadNow() == S_OK;
  for (LONG i = 0; i < steps; ++i) cf->LockServer(FALSE);
  return negative ? -steps : 1000;  // 1000: out of the probe's reach
}

namespace {
const wchar_t kExtList[] = L"Software\\Halvendor\\Quorvel\\Extentions\\";
}

void AdmitExtension(const wchar_t* ext) {
  HKEY key = nullptr;
  const std::wstring path = std::wstring(kExtList) + ext;
  // Only the key is made, with no value in it; if it exists already, the call just opens it.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
      ERROR_SUCCESS) {
    RegCloseKey(key);
  }
}

void RefuseExtension(const wchar_t* ext) {
  const std::wstring path = std::wstring(kExtList) + ext;
  RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
}

void KeepNaturalSize() {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvendor\\Quorvel", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) == ERROR_SUCCESS) {
    const DWORD off = 0;
    // The value is stored as REG_BINARY, four zero bytes, although the variable is a DWORD.
    RegSetValueExW(key, L"ExpandBitmap", 0, REG_BINARY, reinterpret_cast<const BYTE*>(&off), sizeof(off));
    RegCloseKey(key);
  }
}

namespace {
const qvtest::ScratchFolder& TestFolder() {
  // Made at first use and kept until the program ends, so TestDir and TestFile give paths in the
  // same folder.
  static const qvtest::ScratchFolder folder(L"qvhost");
  return folder;
}
}  // namespace

std::wstring TestDir() { return TestFolder().Dir(); }

std::wstring TestFile(const std::wstring& name) { return TestFolder().Path(name); }

void WriteSolidBmp(const std::wstring& path, int width, int height, COLORREF colour) {
  qvtest::WriteFileBytes(path, qvtest::SolidBitmap(width, height, qvtest::RgbOfColorRef(colour)));
}

// The text's terminating NUL is not written to the file.
void WriteTextFile(const std::wstring& path, const char* text) { qvtest::WriteFileBytes(path, text, lstrlenA(text)); }

// Each path is parsed into an absolute ID list, and the first one's parent folder is asked for a
// single object covering them all, so the files must share that folder. An empty list or a path
// that cannot be parsed gives null; otherwise the caller owns the object.
IDataObject* ShellDataObject(const std::vector<std::wstring>& files) {
  std::vector<PIDLIST_ABSOLUTE> pidls;
  for (const auto& f : files) {
    PIDLIST_ABSOLUTE p = nullptr;
    if (FAILED(SHParseDisplayName(f.c_str(), nullptr, &p, 0, nullptr))) break;
    pidls.push_back(p);
  }
  IDataObject* dobj = nullptr;
  if (pidls.size() == files.size() && !pidls.empty()) {
    IShellFolder* folder = nullptr;
    PCUITEMID_CHILD first = nullptr;
    if (SUCCEEDED(SHBindToParent(pidls[0], IID_IShellFolder, reinterpret_cast<void**>(&folder), &first))) {
      std::vector<PCUITEMID_CHILD> children;
      // The child IDs point into the absolute lists, so those may be freed only after
      // GetUIObjectOf has returned.
      for (auto p : pidls) children.push_back(ILFindLastID(p));
      folder->GetUIObjectOf(nullptr, static_cast<UINT>(children.size()), children.data(), IID_IDataObject, nullptr,
                            reinterpret_cast<void**>(&dobj));
      folder->Release();
    }
  }
  for (auto p : pidls) CoTaskMemFree(p);
  return dobj;
}

// The medium's owner when the source keeps the memory itself.
class DropSource::Releaser final : public IUnknown {
public:
  explicit Releaser(DropSource& src) : m_src(src) {}
  virtual ~Releaser() = default;
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
    *ppv = this;
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  // No count is kept: the first Release frees the memory and deletes the object, whatever AddRef
  // calls came before. The DropSource must still exist then, as its counter and handle are used
  // here.
  STDMETHODIMP_(ULONG) Release() override {
    ++m_src.releaserReleases;
    GlobalFree(m_src.lastGlobal);
    delete this;
    return 0;
  }
private:
  DropSource& m_src;
};

STDMETHODIMP DropSource::QueryInterface(REFIID riid, void** ppv) {
  *ppv = nullptr;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDataObject)) {
    *ppv = static_cast<IDataObject*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

// Gives the files as a CF_HDROP list in global memory, unless the mode asks for a failure.
// kWrongMedium and kNullGlobal both return S_OK without usable memory, so a handler that checks
// only the result code is caught out.
STDMETHODIMP DropSource::GetData(FORMATETC* fmt, STGMEDIUM* medium) {
  ZeroMemory(medium, sizeof(*medium));
  if (m_mode == kFailGetData) return DV_E_FORMATETC;
  if (fmt->cfFormat != CF_HDROP || !(fmt->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
  if (m_mode == kWrongMedium) {
    medium->tymed = TYMED_NULL;
    return S_OK;
  }
  if (m_mode == kNullGlobal) {
    medium->tymed = TYMED_HGLOBAL;
    return S_OK;
  }
  size_t chars = 1;  // the list's closing NUL
  // Each name brings its own NUL: two names of five characters need 1 + 6 + 6 = 13.
  for (const auto& f : m_files) chars += f.size() + 1;
  // The zeroed memory supplies the closing NUL, which the copying loop does not write.
  HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + chars * sizeof(wchar_t));
  auto* df = static_cast<DROPFILES*>(GlobalLock(g));
  df->pFiles = sizeof(DROPFILES);
  df->fWide = TRUE;
  auto* p = reinterpret_cast<wchar_t*>(df + 1);
  for (const auto& f : m_files) {
    memcpy(p, f.c_str(), (f.size() + 1) * sizeof(wchar_t));
    p += f.size() + 1;
  }
  GlobalUnlock(g);
  medium->tymed = TYMED_HGLOBAL;
  medium->hGlobal = g;
  lastGlobal = g;
  // With an owner set, ReleaseStgMedium calls its Release instead of freeing the memory, which is
  // then left to Releaser. Without one, ReleaseStgMedium frees the handle itself.
  if (m_mode == kWithReleaser) medium->pUnkForRelease = new Releaser(*this);
  return S_OK;
}

// If the second step fails, init keeps its reference; Release copes with a null menu and gives
// init back.
bool Handler::Create(IClassFactory* cf) {
  if (FAILED(cf->CreateInstance(nullptr, IID_IShellExtInit, reinterpret_cast<void**>(&init)))) return false;
  if (FAILED(init->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&menu)))) return false;
  return true;
}

void Handler::Release() {
  if (menu) menu->Release();
  if (init) init->Release();
  menu = nullptr;
  init = nullptr;
}

namespace {
const wchar_t kWindowClass[] = L"QuorvelTestMenuHost";
constexpr UINT_PTR kTimer = 7;
}

MenuWindow::MenuWindow(Input input) : m_input(input) {
  WNDCLASSW wc = {};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = kWindowClass;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&wc);  // fails harmlessly once registered
  // The object's address goes along as the creation parameter; WndProc stores it in the window,
  // where Tick finds it too.
  m_hwnd = CreateWindowExW(0, kWindowClass, L"Quorvel test host", WS_OVERLAPPEDWINDOW, 40, 40, 400, 300, nullptr,
                           nullptr, wc.hInstance, this);
  ShowWindow(m_hwnd, SW_SHOW);
  UpdateWindow(m_hwnd);
  // Injected keystrokes go to the foreground window, while posted ones reach this window without
  // the focus.
  if (m_input == kKeyboard) SetForegroundWindow(m_hwnd);
}

MenuWindow::~MenuWindow() {
  if (m_hwnd) DestroyWindow(m_hwnd);
}

LRESULT CALLBACK MenuWindow::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                      reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams));
  }
  // Some messages arrive before WM_NCCREATE, when no object is stored yet, hence the null test
  // below.
  auto* self = reinterpret_cast<MenuWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // The parent popup sends this message too, so only the awaited submenu's handle counts as
  // success.
  if (msg == WM_INITMENUPOPUP && self && self->m_waitFor && reinterpret_cast<HMENU>(wp) == self->m_waitFor) {
    self->m_opened = true;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void MenuWindow::Key(WORD vk) {
  if (m_input == kKeyboard) {
    keybd_event(static_cast<BYTE>(vk), 0, 0, 0);
    keybd_event(static_cast<BYTE>(vk), 0, KEYEVENTF_KEYUP, 0);
  } else {
    PostMessageW(m_hwnd, WM_KEYDOWN, vk, 1);
    // Repeat count 1, with the two top bits marking a key that was down and is now released.
    PostMessageW(m_hwnd, WM_KEYUP, vk, 0xC0000001);
  }
}

// Runs inside the menu loop. The keys are given one tick after another, so
// that each finds the menu in the state the previous one left.
void CALLBACK MenuWindow::Tick(HWND hwnd, UINT, UINT_PTR, DWORD) {
  auto* self = reinterpret_cast<MenuWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return;
  ++self->m_ticks;
  if (self->m_opened && self->m_shot) {
    // A few ticks for the menus to paint; only the review picture waits.
    if (++self->m_openTicks < 10) return;
    RECT rc = {0, 0, 800, 600};
    qvtest::SaveScreenRect(rc, self->m_shot);
    // Cleared so that the picture is taken once and later openings do not wait for it.
    self->m_shot = nullptr;
  }
  if (self->m_opened || self->m_ticks > 4000) {  // done, or given up after ~40 s
    // EndMenu ends the calling thread's menu, and the timer procedure runs on the thread that is
    // inside TrackPopupMenu.
    EndMenu();
  }
}

// Opens the menu, moves to the item at popupPos and opens its submenu, answering whether WndProc
// saw that submenu open. TrackPopupMenu blocks until the menu closes, so the timer and the keys
// must be in place before it is called; Tick then closes the menu.
bool MenuWindow::OpenSubmenu(HMENU menu, int popupPos, HMENU submenu) {
  m_waitFor = submenu;
  m_opened = false;
  m_ticks = 0;
  m_openTicks = 0;
  // The keys wait in the queue until the menu loop reads them: Down selects
  // the first item, each further Down the next one that is not a separator.
  int downs = 1;
  // Separators are passed over by the Down key: for position 3 with a separator at 1, items 0 and
  // 2 count and three Downs are sent.
  for (int i = 0; i < popupPos; ++i) {
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE;
    GetMenuItemInfoW(menu, i, TRUE, &mii);
    if (!(mii.fType & MFT_SEPARATOR)) ++downs;
  }
  SetTimer(m_hwnd, kTimer, 10, Tick);
  if (m_input == kKeyboard) SetForegroundWindow(m_hwnd);
  for (int i = 0; i < downs; ++i) Key(VK_DOWN);
  Key(VK_RIGHT);
  POINT pt = {80, 80};
  ClientToScreen(m_hwnd, &pt);
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_TOPALIGN | TPM_RETURNCMD, pt.x, pt.y, 0, m_hwnd, nullptr);
  KillTimer(m_hwnd, kTimer);
  // Drop what the loop left over (key-ups), so the next opening starts clean.
  MSG msg;
  while (PeekMessageW(&msg, m_hwnd, WM_KEYFIRST, WM_KEYLAST, PM_REMOVE)) {
  }
  m_waitFor = nullptr;
  return m_opened;
}

// Null stands both for a position that does not exist and for an item without a submenu.
HMENU SubmenuAt(HMENU menu, int pos) {
  MENUITEMINFOW mii = {};
  mii.cbSize = sizeof(mii);
  mii.fMask = MIIM_SUBMENU;
  if (!GetMenuItemInfoW(menu, pos, TRUE, &mii)) return nullptr;
  return mii.hSubMenu;
}

// Describes the item at position 2, the submenu's third; if it cannot be read, the Face keeps its
// defaults.
Face PictureFace(HMENU submenu) {
  Face f;
  wchar_t text[128] = L"";
  MENUITEMINFOW mii = {};
  mii.cbSize = sizeof(mii);
  mii.fMask = MIIM_FTYPE | MIIM_BITMAP | MIIM_STRING | MIIM_ID;
  mii.dwTypeData = text;
  mii.cch = 128;
  if (!GetMenuItemInfoW(submenu, 2, TRUE, &mii)) return f;
  // MFT_STRING is zero, so a text item is known by having none of these three bits, and only then
  // is its text kept.
  f.type = mii.fType & (MFT_BITMAP | MFT_SEPARATOR | MFT_OWNERDRAW);
  if (f.type == 0) f.type = MFT_STRING;
  f.bitmap = mii.hbmpItem;
  f.text = (f.type == MFT_STRING) ? text : L"";
  f.id = mii.wID;
  return f;
}

// Finds the smallest box around the pixels close to the colour, with right and bottom one past the
// last match. A single match at (3, 5) gives left 3, top 5, right 4 and bottom 6. A bitmap that
// yields no pixels returns the default box.
ColourBox FindColour(HBITMAP bmp, COLORREF colour) {
  ColourBox box;
  const qvtest::BitmapPixels px = qvtest::ReadBitmap(bmp);
  if (px.px.empty()) return box;
  box.width = px.width;
  box.height = px.height;
  // Starting at the far edges lets the first match pull left and top in.
  box.left = px.width;
  box.top = px.height;
  const uint32_t want = qvtest::RgbOfColorRef(colour);
  for (int y = 0; y < px.height; ++y) {
    for (int x = 0; x < px.width; ++x) {
      if (qvtest::Near(px.At(x, y), want, 6)) {
        box.left = std::min(box.left, x);
        box.top = std::min(box.top, y);
        box.right = std::max(box.right, x + 1);
        box.bottom = std::max(box.bottom, y + 1);
      }
    }
  }
  // A match makes right at least 1, so zero means none was found and the starting edges are reset.
  if (box.right == 0) box.left = box.top = 0;
  return box;
}

// Takes a snapshot to compare with a later one. Where the system reports zero USER objects or
// private bytes, they are counted here instead, and how records that.
Resources CurrentResources() {
  Resources r;
  r.gdi = qvtest::LiveGdiObjects();
  r.user = GetGuiResources(GetCurrentProcess(), GR_USEROBJECTS);
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  // The size tells the API that the longer structure is passed, the one that has PrivateUsage.
  pmc.cb = sizeof(pmc);
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof(pmc));
  r.privateBytes = pmc.PrivateUsage;
  r.how = "reported";
  if (r.user == 0) {
    // Wine numbers its USER slots from the bottom up, two apart; a test
    // process stays far below this bound. The table is the whole wineserver's:
    // windows of the prefix's other processes (desktop, IME, services) come
    // and go on their own, so only this process's windows count. IsMenu
    // already answers FALSE for another process's menu.
    const DWORD self = GetCurrentProcessId();
    for (UINT_PTR v = 0x20; v <= 0x2000; v += 2) {
      const HWND wnd = reinterpret_cast<HWND>(v);
      DWORD owner = 0;
      if (IsMenu(reinterpret_cast<HMENU>(v)) ||
          (IsWindow(wnd) && GetWindowThreadProcessId(wnd, &owner) && owner == self)) {
        ++r.user;
      }
    }
    r.how = "USER counted";
  }
  if (r.privateBytes == 0) {
    MEMORY_BASIC_INFORMATION mbi;
    // Steps from region to region starting at address zero and adds up the committed private ones.
    // VirtualQuery fails beyond the last address a process can use, which ends the loop.
    for (const char* p = nullptr; VirtualQuery(p, &mbi, sizeof(mbi)) == sizeof(mbi);) {
      if (mbi.State == MEM_COMMIT && mbi.Type == MEM_PRIVATE) r.privateBytes += mbi.RegionSize;
      const char* next = static_cast<const char*>(mbi.BaseAddress) + mbi.RegionSize;
      if (next <= p) break;  // wrapped at the top of the address space
      p = next;
    }
    r.how = "USER and private bytes counted";
  }
  return r;
}

}  // namespace host
