// What the handler tests need to act like Explorer: the DLL loaded beside the
// test program and reached through its exports, data objects from the shell
// (or made by hand), the extension list, test pictures and a window whose
// real menu loop opens the Quorvel submenu.
#pragma once
#include <windows.h>
#include <shlobj.h>
#include <string>
#include <vector>
#include "Quorvel_h.h"

namespace host {

// The loaded Quorvel.dll and its exports.
struct Dll {
  HMODULE module = nullptr;
  HRESULT(STDAPICALLTYPE* CanUnloadNow)() = nullptr;
  HRESULT(STDAPICALLTYPE* GetClassObject)(REFCLSID, REFIID, void**) = nullptr;
  std::wstring path;

  bool Load();  // from the test program's folder
  void Unload();
};
Dll& TheDll();

// The class object for IClassFactory, through DllGetClassObject.
IClassFactory* ClassFactory();

// The lock count, read through DllCanUnloadNow alone: unpaired LockServer
// calls move it until the DLL reports 0, and are then undone. Counts the
// caller's own class-object reference (cf) as the one lock it holds.
LONG LockCount(IClassFactory* cf);

// Per-user extension list and the settings key, as registration would seed them.
void AdmitExtension(const wchar_t* ext);
void RefuseExtension(const wchar_t* ext);
// Stores ExpandBitmap 0 in the settings key, so that pictures within the
// size limits keep their natural size (read when the DLL is loaded).
void KeepNaturalSize();

// Files. A picture: a 24-bit BMP of width x height in one colour.
std::wstring TestDir();  // a fresh folder for this test program's files
std::wstring TestFile(const std::wstring& name);  // a file of that name in it
void WriteSolidBmp(const std::wstring& path, int width, int height, COLORREF colour);
void WriteTextFile(const std::wstring& path, const char* text);

// A data object as Explorer gets it: the files parsed by the shell, and the
// parent folder's IDataObject for them (all in one folder).
IDataObject* ShellDataObject(const std::vector<std::wstring>& files);

// A hand-made CF_HDROP source for the odd cases.
class DropSource : public IDataObject {
public:
  enum Mode { kList, kFailGetData, kWrongMedium, kNullGlobal, kWithReleaser };
  DropSource(const std::vector<std::wstring>& files, Mode mode = kList) : m_files(files), m_mode(mode) {}
  virtual ~DropSource() = default;
  LONG releaserReleases = 0;  // Release calls on the medium's pUnkForRelease
  HGLOBAL lastGlobal = nullptr;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_ref; }
  STDMETHODIMP_(ULONG) Release() override { return --m_ref; }  // lives on the test's stack
  STDMETHODIMP GetData(FORMATETC* fmt, STGMEDIUM* medium) override;
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) override { return E_NOTIMPL; }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP DUnadvise(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }

private:
  std::vector<std::wstring> m_files;
  Mode m_mode;
  LONG m_ref = 1;
  class Releaser;
};

// A handler object made through the class object, as Explorer makes it.
struct Handler {
  IContextMenu* menu = nullptr;
  IShellExtInit* init = nullptr;
  bool Create(IClassFactory* cf);
  void Release();  // the shell's final release
  ~Handler() { Release(); }
};

// A shown top-level window on the calling thread that owns popup menus.
class MenuWindow {
public:
  enum Input { kKeyboard, kPostedKeys };
  explicit MenuWindow(Input input = kKeyboard);
  ~MenuWindow();
  HWND hwnd() const { return m_hwnd; }

  // Opens `menu` with TrackPopupMenu and, by keys, the popup item at position
  // `popupPos` of it (separators skipped as the menu skips them); answers
  // whether `submenu` received WM_INITMENUPOPUP. The menu loop is ended once it did.
  bool OpenSubmenu(HMENU menu, int popupPos, HMENU submenu);
  // The next opening leaves a screenshot of the open menus for review.
  void ShootWhenOpen(const wchar_t* name) { m_shot = name; }

private:
  static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void Key(WORD vk);
  HWND m_hwnd = nullptr;
  Input m_input;
  HMENU m_waitFor = nullptr;
  bool m_opened = false;
  int m_ticks = 0;
  int m_openTicks = 0;
  const wchar_t* m_shot = nullptr;
};

// The Quorvel submenu of the popup item at `pos` of `menu`, or null.
HMENU SubmenuAt(HMENU menu, int pos);

// What the picture item (position 2) shows.
struct Face {
  UINT type = 0;            // MFT_BITMAP or MFT_STRING (the relevant bits of fType)
  HBITMAP bitmap = nullptr;  // for MFT_BITMAP
  std::wstring text;         // for MFT_STRING
  UINT id = 0;
};
Face PictureFace(HMENU submenu);

// The bounding box of the pixels of `colour` (within a small tolerance) in a
// bitmap, and the bitmap's size.
struct ColourBox {
  int width = 0, height = 0;        // the bitmap
  int left = 0, top = 0, right = 0, bottom = 0;  // the box; empty when none
  int BoxWidth() const { return right - left; }
  int BoxHeight() const { return bottom - top; }
};
ColourBox FindColour(HBITMAP bmp, COLORREF colour);

// The process's GDI and USER objects and its private bytes. Where the system
// does not report them (Wine answers 0 for GetGuiResources and PrivateUsage),
// they are counted: GDI objects and menus/windows by probing the handle
// tables (a handle with a zero high word names its slot), private bytes as
// the committed private regions of the address space.
struct Resources {
  DWORD gdi = 0;
  DWORD user = 0;
  SIZE_T privateBytes = 0;
  const char* how = "";
};
Resources CurrentResources();

}  // namespace host
