// How long the Quorvel submenu waits for its picture, against the least any
// implementation on the OLE picture loader has to do. Run by scripts/bench.sh under
// Wine for each target; it prints one tab-separated RESULT line per input and path.
//
//   quorvel_bench.exe [--reps N] [--size W H] [--out DIR] INPUT...
//   quorvel_bench.exe --make-wmf FILE
//
// For each input, interleaved in one process: a warm-up of each path, then N
// repetitions of (1) the baseline: a stream on the file, OleLoadPicture and
// IPicture::Render into a bitmap of the fitted size; for comparison, Quorvel's own
// decoder of the file's format alone (CJpegPicture, CPngPicture, CWebpPicture,
// CGifPicture, chosen by the file's first bytes) into such a bitmap, over the menu
// colour; (2) Quorvel: a fresh handler
// object of the real Quorvel.dll, Initialize with a CF_HDROP data object,
// QueryContextMenu, and the submenu's WM_INITMENUPOPUP sent to a window of this
// thread, so the DLL's own WH_CALLWNDPROC hook renders the face; timed around the
// SendMessage, until the picture item has its face. Private bytes are sampled by a
// second thread while each path runs. The last repetition's pictures are saved as
// 24-bit BMP under --out (the Quorvel face cropped to its picture band). Where the
// OLE loader reads no such file (WebP under Wine), the fitted size is the decoder's.
#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <psapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ComPtr.h"
#include "decoders/GifDecoder.h"
#include "decoders/JpegDecoder.h"
#include "decoders/PngDecoder.h"
#include "decoders/WebpDecoder.h"
#include "Quorvel_h.h"

namespace {

// ---- small owners of what the paths create -------------------------------------

struct GdiObject {
  HGDIOBJ h;
  explicit GdiObject(HGDIOBJ o) : h(o) {}
  ~GdiObject() { if (h) DeleteObject(h); }
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
};

struct ScreenDc {
  HDC dc = GetDC(nullptr);
  ~ScreenDc() { ReleaseDC(nullptr, dc); }
};

struct MemoryDc {
  HDC dc;
  HGDIOBJ old;
  MemoryDc(HDC compatible, HGDIOBJ select) : dc(CreateCompatibleDC(compatible)), old(SelectObject(dc, select)) {}
  ~MemoryDc() { SelectObject(dc, old); DeleteDC(dc); }
};

struct Menu {
  HMENU h = CreatePopupMenu();
  ~Menu() { if (IsMenu(h)) DestroyMenu(h); }
};

// ---- clock, statistics, memory --------------------------------------------------

double NowMs() {
  static LARGE_INTEGER freq = [] { LARGE_INTEGER f; QueryPerformanceFrequency(&f); return f; }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) * 1000.0 / double(freq.QuadPart);
}

// Private bytes of this process. Wine leaves PrivateUsage at 0 and reports the
// process's private anonymous memory as PagefileUsage; Windows fills both.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX c = {};
  c.cb = sizeof c;
  if (!K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&c), sizeof c))
    return 0;
  return c.PrivateUsage ? c.PrivateUsage : c.PagefileUsage;
}

// A second thread that records the highest private bytes while a path runs.
// Neither Wine's PeakPagefileUsage (it is the current value there) nor a peak
// that cannot be reset between paths would tell one path from the other.
class PeakSampler {
public:
  // Auto-reset events: a start the thread has not yet seen stays signalled, so a
  // path that ends before the thread wakes still gets its one round (with a
  // manual-reset pair, Stop could reset the start before the thread saw it and
  // both would wait for ever).
  PeakSampler() {
    m_go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &PeakSampler::Run, this, 0, nullptr);
  }
  ~PeakSampler() {
    m_quit = true;
    SetEvent(m_go);
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_go);
    CloseHandle(m_idle);
  }
  void Start() {
    m_peak = PrivateBytes();
    SetEvent(m_go);
  }
  SIZE_T Stop() {
    m_stopping = true;
    WaitForSingleObject(m_idle, INFINITE);
    m_stopping = false;
    return std::max<SIZE_T>(m_peak.load(), PrivateBytes());
  }

private:
  static DWORD WINAPI Run(void* self) {
    auto* s = static_cast<PeakSampler*>(self);
    for (;;) {
      WaitForSingleObject(s->m_go, INFINITE);
      if (s->m_quit) return 0;
      while (!s->m_stopping && !s->m_quit) {
        const SIZE_T now = PrivateBytes();
        if (now > s->m_peak) s->m_peak = now;
        Sleep(1);
      }
      SetEvent(s->m_idle);
    }
  }
  HANDLE m_go, m_idle, m_thread;
  std::atomic<SIZE_T> m_peak{0};
  std::atomic<bool> m_stopping{false};
  std::atomic<bool> m_quit{false};
};

struct Series {
  std::vector<double> ms;
  SIZE_T before = 0;      // private bytes before the first measured repetition
  SIZE_T peakExtra = 0;   // the most any repetition rose above its own start
  bool ok = true;
  std::string note;
  void Add(double t, SIZE_T start, SIZE_T peak) {
    ms.push_back(t);
    if (ms.size() == 1) before = start;
    if (peak > start) peakExtra = std::max(peakExtra, peak - start);
  }
  double Median() const {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : (n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2);
  }
  double Min() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double Max() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// ---- sizes ---------------------------------------------------------------------

struct Size {
  int cx = 0, cy = 0;
};

// The picture's size in screen pixels, from its HIMETRIC size.
Size NaturalSize(OLE_XSIZE_HIMETRIC hmW, OLE_YSIZE_HIMETRIC hmH) {
  ScreenDc screen;
  const int dx = GetDeviceCaps(screen.dc, LOGPIXELSX), dy = GetDeviceCaps(screen.dc, LOGPIXELSY);
  return {int((dx * hmW + 1270) / 2540), int((dy * hmH + 1270) / 2540)};
}

// The fitting with the default settings (ExpandBitmap on): the width is brought
// to the limit, then a height above its limit is brought down.
Size Fit(Size s, Size max) {
  if (max.cx != 0 && s.cx > 0) {
    const double r = double(max.cx) / s.cx;
    s.cy = int(s.cy * r);
    s.cx = max.cx;
  }
  if (max.cy != 0 && max.cy < s.cy && s.cy > 0) {
    const double r = double(max.cy) / s.cy;
    s.cx = int(s.cx * r);
    s.cy = max.cy;
  }
  return s;
}

// ---- saving a bitmap -----------------------------------------------------------

// Writes the rectangle (x, y, cx, cy) of a bitmap as a 24-bit bottom-up BMP.
bool SaveBmp(HBITMAP bmp, int x, int y, int cx, int cy, const std::wstring& path) {
  BITMAP info = {};
  if (!GetObjectW(bmp, sizeof info, &info) || cx <= 0 || cy <= 0 || x < 0 || y < 0 ||
      x + cx > info.bmWidth || y + cy > info.bmHeight)
    return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = info.bmWidth;
  bi.bmiHeader.biHeight = -info.bmHeight;  // top-down, so rows read in order
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  const int srcStride = (info.bmWidth * 3 + 3) & ~3;
  std::vector<BYTE> all(size_t(srcStride) * info.bmHeight);
  {
    ScreenDc screen;
    if (GetDIBits(screen.dc, bmp, 0, info.bmHeight, all.data(), &bi, DIB_RGB_COLORS) != info.bmHeight)
      return false;
  }
  const int stride = (cx * 3 + 3) & ~3;
  BITMAPFILEHEADER fh = {};
  BITMAPINFOHEADER ih = {};
  ih.biSize = sizeof ih;
  ih.biWidth = cx;
  ih.biHeight = cy;
  ih.biPlanes = 1;
  ih.biBitCount = 24;
  ih.biCompression = BI_RGB;
  ih.biSizeImage = DWORD(stride) * cy;
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof ih;
  fh.bfSize = fh.bfOffBits + ih.biSizeImage;
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  fwrite(&fh, sizeof fh, 1, f);
  fwrite(&ih, sizeof ih, 1, f);
  std::vector<BYTE> row(stride, 0);
  for (int r = cy - 1; r >= 0; --r) {
    std::copy_n(&all[size_t(y + r) * srcStride + size_t(x) * 3], size_t(cx) * 3, row.begin());
    fwrite(row.data(), 1, row.size(), f);
  }
  return fclose(f) == 0;
}

// ---- (1) baseline: OLE picture loader -------------------------------------------

struct Thumbnail {
  HBITMAP bmp = nullptr;
  Size fitted;
  Size natural;
  ~Thumbnail() { if (bmp) DeleteObject(bmp); }
};

bool RenderWithOle(const std::wstring& path, Size max, Thumbnail& out) {
  ComPtr<IStream> stream;
  if (FAILED(SHCreateStreamOnFileW(path.c_str(), STGM_READ | STGM_SHARE_DENY_NONE, &stream)))
    return false;
  ComPtr<IPicture> picture;
  if (FAILED(OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, picture.OutVoid()))) return false;
  OLE_XSIZE_HIMETRIC hmW = 0;
  OLE_YSIZE_HIMETRIC hmH = 0;
  picture->get_Width(&hmW);
  picture->get_Height(&hmH);
  out.natural = NaturalSize(hmW, hmH);
  out.fitted = Fit(out.natural, max);
  ScreenDc screen;
  out.bmp = CreateCompatibleBitmap(screen.dc, out.fitted.cx, out.fitted.cy);
  if (!out.bmp) return false;
  MemoryDc mem(screen.dc, out.bmp);
  RECT rc = {0, 0, out.fitted.cx, out.fitted.cy};
  GdiObject brush(CreateSolidBrush(GetSysColor(COLOR_MENU)));
  FillRect(mem.dc, &rc, static_cast<HBRUSH>(brush.h));
  picture->Render(mem.dc, 0, 0, out.fitted.cx, out.fitted.cy, 0, hmH - 1, hmW, -hmH, nullptr);
  return true;
}

// ---- Quorvel's own decoders alone, for comparison -----------------------------------

// The decoder of Quorvel's own that takes the file, opened as the renderer opens it.
std::unique_ptr<CDecodedPicture> OpenDecoder(COpenedPicture& opened, const std::wstring& path) {
  if (!opened.Open(path.c_str())) return nullptr;
  std::unique_ptr<CDecodedPicture> decoders[] = {std::make_unique<CJpegPicture>(), std::make_unique<CPngPicture>(),
                                                 std::make_unique<CWebpPicture>(), std::make_unique<CGifPicture>()};
  for (auto& decoder : decoders) {
    if (decoder->Open(opened.File())) return std::move(decoder);
  }
  return nullptr;
}

bool RenderWithDecoder(const std::wstring& path, Size max, Thumbnail& out) {
  COpenedPicture opened;  // outlives the decoder that reads it
  std::unique_ptr<CDecodedPicture> picture = OpenDecoder(opened, path);
  if (!picture) return false;
  // Pixels at 96 dots per inch, as the OLE loader reports a JPEG's size.
  ScreenDc screen;
  const int dx = GetDeviceCaps(screen.dc, LOGPIXELSX), dy = GetDeviceCaps(screen.dc, LOGPIXELSY);
  const PixelSize seen = picture->Size();
  out.natural = {MulDiv(seen.width, dx, 96), MulDiv(seen.height, dy, 96)};
  out.fitted = Fit(out.natural, max);
  std::vector<uint32_t> pixels;
  if (!picture->Decode(out.fitted.cx, out.fitted.cy, GetSysColor(COLOR_MENU), pixels)) return false;
  out.bmp = CreateCompatibleBitmap(screen.dc, out.fitted.cx, out.fitted.cy);
  if (!out.bmp) return false;
  MemoryDc mem(screen.dc, out.bmp);
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = out.fitted.cx;
  bi.bmiHeader.biHeight = -out.fitted.cy;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(mem.dc, 0, 0, out.fitted.cx, out.fitted.cy, 0, 0, 0, out.fitted.cy, pixels.data(), &bi,
                    DIB_RGB_COLORS);
  return true;
}

// ---- (2) Quorvel: the real DLL through its hook ---------------------------------

// A data object that offers one file as CF_HDROP, as the shell's selection does.
class DropData : public IDataObject {
public:
  explicit DropData(const std::wstring& path) : m_path(path) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IDataObject) {
      *ppv = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_refs); }
  STDMETHODIMP_(ULONG) Release() override {
    const LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return n;
  }
  STDMETHODIMP GetData(FORMATETC* fmt, STGMEDIUM* medium) override {
    if (!fmt || !medium) return E_POINTER;
    if (fmt->cfFormat != CF_HDROP || !(fmt->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
    const size_t chars = m_path.size() + 2;  // the path and the empty string after it
    HGLOBAL g = GlobalAlloc(GHND, sizeof(DROPFILES) + chars * sizeof(WCHAR));
    if (!g) return E_OUTOFMEMORY;
    auto* drop = static_cast<DROPFILES*>(GlobalLock(g));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(m_path.begin(), m_path.end(), reinterpret_cast<WCHAR*>(drop + 1));
    GlobalUnlock(g);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = g;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryGetData(FORMATETC* fmt) override {
    return fmt && fmt->cfFormat == CF_HDROP && (fmt->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
  }
  STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
  virtual ~DropData() = default;
  LONG m_refs = 1;
  std::wstring m_path;
};

class QuorvelPath {
public:
  bool Open(std::string& why) {
    m_dll = LoadLibraryW(L"Quorvel.dll");
    if (!m_dll) { why = "Quorvel.dll not loaded"; return false; }
    using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(m_dll, "DllGetClassObject")));
    if (!get || FAILED(get(CLSID_CtxMenu, IID_IClassFactory, m_factory.OutVoid()))) {
      why = "no class object for CtxMenu";
      return false;
    }
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QuorvelBenchOwner";
    RegisterClassW(&wc);
    m_owner = CreateWindowExW(0, wc.lpszClassName, L"owner", WS_OVERLAPPED, 0, 0, 10, 10, nullptr,
                              nullptr, wc.hInstance, nullptr);
    if (!m_owner) { why = "no owner window"; return false; }
    return true;
  }
  ~QuorvelPath() {
    if (m_owner) DestroyWindow(m_owner);
    m_factory.Reset();
    // The DLL stays loaded: its hook records belong to this thread until exit.
  }

  // One right-click's worth: a fresh handler object, its menu and the opening of
  // the submenu. Answers the time from the WM_INITMENUPOPUP to the face, or < 0.
  double Run(const std::wstring& path, PeakSampler& sampler, SIZE_T& start, SIZE_T& peak,
             const std::wstring* saveAs, Size fitted, std::string& why) {
    // Made first, so it goes last: the handler object is released before the
    // shell's menu is destroyed, as in Explorer.
    Menu shellMenu;
    ComPtr<IShellExtInit> init;
    if (FAILED(m_factory->CreateInstance(nullptr, IID_IShellExtInit, init.OutVoid()))) {
      why = "CreateInstance failed";
      return -1;
    }
    auto* data = new DropData(path);
    const HRESULT hrInit = init->Initialize(nullptr, data, nullptr);
    data->Release();
    if (FAILED(hrInit)) { why = "Initialize refused the file (extension not listed?)"; return -1; }
    ComPtr<IContextMenu> menu;
    if (FAILED(init->QueryInterface(IID_IContextMenu, menu.OutVoid()))) { why = "no IContextMenu"; return -1; }
    const HRESULT hrQcm = menu->QueryContextMenu(shellMenu.h, 0, 1, 0x7FFF, CMF_NORMAL);
    if (FAILED(hrQcm)) { why = "QueryContextMenu failed"; return -1; }
    HMENU sub = nullptr;
    for (int i = 0, n = GetMenuItemCount(shellMenu.h); i < n && !sub; ++i) sub = GetSubMenu(shellMenu.h, i);
    if (!sub) { why = "no submenu inserted"; return -1; }

    start = PrivateBytes();
    sampler.Start();
    const double t0 = NowMs();
    SendMessageW(m_owner, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), 2);
    const double t1 = NowMs();
    peak = sampler.Stop();

    // The face: an MFT_BITMAP item, or a bitmap item of the newer kind.
    HBITMAP face = nullptr;
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_TYPE;
    if (GetMenuItemInfoW(sub, 2, TRUE, &mii) && (mii.fType & MFT_BITMAP))
      face = reinterpret_cast<HBITMAP>(mii.dwTypeData);
    if (!face) {
      mii = {};
      mii.cbSize = sizeof mii;
      mii.fMask = MIIM_BITMAP;
      if (GetMenuItemInfoW(sub, 2, TRUE, &mii) && reinterpret_cast<ULONG_PTR>(mii.hbmpItem) > 11)
        face = mii.hbmpItem;  // not one of the HBMMENU_* constants
    }
    if (!face) {
      why = "the picture item has no face";
      return -1;
    }
    if (saveAs) {
      BITMAP bm = {};
      GetObjectW(face, sizeof bm, &bm);
      // The picture band: centred horizontally, between two caption bands of one height.
      const int x = (bm.bmWidth - fitted.cx) / 2, y = (bm.bmHeight - fitted.cy) / 2;
      if (!SaveBmp(face, x, y, fitted.cx, fitted.cy, *saveAs)) why = "face not saved";
    }
    return t1 - t0;
  }

private:
  HMODULE m_dll = nullptr;
  ComPtr<IClassFactory> m_factory;
  HWND m_owner = nullptr;
};

// The extensions of the inputs, listed where the handler looks them up.
void ListExtensions() {
  static const wchar_t* const kExts[] = {L".bmp", L".jpg", L".jpeg", L".cur", L".ico", L".wmf", L".png",
                                         L".webp", L".gif"};
  for (const wchar_t* ext : kExts) {
    std::wstring key = L"Software\\Halvendor\\Quorvel\\Extentions\\";
    key += ext;
    HKEY h = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) ==
        ERROR_SUCCESS)
      RegCloseKey(h);
  }
}

// ---- a placeable metafile, since ImageMagick writes none -------------------------

bool MakeWmf(const std::wstring& path) {
  const int w = 1600, h = 1200;  // logical units; 288 per inch below
  HDC dc = CreateMetaFileW(nullptr);
  if (!dc) return false;
  SetMapMode(dc, MM_ANISOTROPIC);
  SetWindowOrgEx(dc, 0, 0, nullptr);
  SetWindowExtEx(dc, w, h, nullptr);
  HBRUSH blue = CreateSolidBrush(RGB(30, 80, 200)), red = CreateSolidBrush(RGB(220, 40, 40));
  HPEN pen = CreatePen(PS_SOLID, 20, RGB(0, 0, 0));
  SelectObject(dc, pen);
  SelectObject(dc, blue);
  Rectangle(dc, 100, 100, 900, 700);
  SelectObject(dc, red);
  Ellipse(dc, 600, 400, 1500, 1100);
  for (int i = 0; i < 10; ++i) {
    MoveToEx(dc, 0, i * 120, nullptr);
    LineTo(dc, w, h - i * 120);
  }
  HMETAFILE mf = CloseMetaFile(dc);
  DeleteObject(blue);
  DeleteObject(red);
  DeleteObject(pen);
  if (!mf) return false;
  const UINT size = GetMetaFileBitsEx(mf, 0, nullptr);
  std::vector<BYTE> bits(size);
  GetMetaFileBitsEx(mf, size, bits.data());
  DeleteMetaFile(mf);
  // The Aldus placeable header: key, bounding box in logical units, units per inch
  // and the XOR of its first ten 16-bit words.
  WORD header[11] = {0xCDD7, 0x9AC6, 0, 0, 0, WORD(w), WORD(h), 288, 0, 0, 0};
  for (int i = 0; i < 10; ++i) header[10] ^= header[i];
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  fwrite(header, sizeof header, 1, f);
  fwrite(bits.data(), 1, bits.size(), f);
  return fclose(f) == 0;
}

// ---- output --------------------------------------------------------------------

std::string Utf8(const std::wstring& w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

void PrintResult(const std::wstring& input, const char* path, const Series& s, Size natural, Size fitted,
                 const std::wstring& saved) {
  std::printf("RESULT\t%s\t%s\t%s\t%.3f\t%.3f\t%.3f\t%u\t%llu\t%llu\t%dx%d\t%dx%d\t%s\t%s\n",
              Utf8(BaseName(input)).c_str(), path, s.ok ? "ok" : "failed", s.Median(), s.Min(), s.Max(),
              unsigned(s.ms.size()), (unsigned long long)(s.before / 1024),
              (unsigned long long)(s.peakExtra / 1024), natural.cx, natural.cy, fitted.cx, fitted.cy,
              s.ok ? Utf8(BaseName(saved)).c_str() : "-", s.note.empty() ? "-" : s.note.c_str());
  std::fflush(stdout);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int reps = 5;
  Size max = {200, 200};
  std::wstring out = L".";
  std::vector<std::wstring> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    if (a == L"--make-wmf" && i + 1 < argc) return MakeWmf(argv[i + 1]) ? 0 : 1;
    if (a == L"--reps" && i + 1 < argc) reps = std::max(1, _wtoi(argv[++i]));
    else if (a == L"--size" && i + 2 < argc) { max.cx = _wtoi(argv[++i]); max.cy = _wtoi(argv[++i]); }
    else if (a == L"--out" && i + 1 < argc) out = argv[++i];
    else inputs.push_back(a);
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "usage: quorvel_bench [--reps N] [--size W H] [--out DIR] INPUT...\n"
                         "       quorvel_bench --make-wmf FILE\n");
    return 2;
  }
  OleInitialize(nullptr);
  ListExtensions();
  PeakSampler sampler;
  std::printf("INFO\tpointer-bits\t%u\n", unsigned(sizeof(void*) * 8));
  std::string why;
  QuorvelPath quorvel;
  const bool haveQuorvel = quorvel.Open(why);
  if (!haveQuorvel) std::printf("INFO\tquorvel-path\tunavailable: %s\n", why.c_str());

  for (const std::wstring& input : inputs) {
    Series base, qv, dec;
    Size natural, fitted;
    const std::wstring stem = out + L"\\" + BaseName(input);
    const std::wstring baseBmp = stem + L".baseline.bmp", qvBmp = stem + L".quorvel.bmp",
                       decBmp = stem + L".decoder.bmp";
    if (!haveQuorvel) { qv.ok = false; qv.note = why; }
    for (int rep = 0; rep <= reps; ++rep) {  // rep 0 is the warm-up
      const bool last = rep == reps;
      {
        Thumbnail t;
        const SIZE_T start = PrivateBytes();
        sampler.Start();
        const double t0 = NowMs();
        const bool ok = RenderWithOle(input, max, t);
        const double t1 = NowMs();
        const SIZE_T peak = sampler.Stop();
        if (!ok) { base.ok = false; base.note = "OleLoadPicture failed"; }
        else if (rep > 0) base.Add(t1 - t0, start, peak);
        natural = t.natural;
        fitted = t.fitted;
        if (ok && last && !SaveBmp(t.bmp, 0, 0, t.fitted.cx, t.fitted.cy, baseBmp)) base.note = "not saved";
      }
      if (dec.ok) {
        Thumbnail t;
        const SIZE_T start = PrivateBytes();
        sampler.Start();
        const double t0 = NowMs();
        const bool ok = RenderWithDecoder(input, max, t);
        const double t1 = NowMs();
        const SIZE_T peak = sampler.Stop();
        if (!ok) { dec.ok = false; dec.note = "no decoder of Quorvel's own reads it"; }
        else if (rep > 0) dec.Add(t1 - t0, start, peak);
        if (ok && !base.ok) {
          natural = t.natural;
          fitted = t.fitted;
        }
        if (ok && last && !SaveBmp(t.bmp, 0, 0, t.fitted.cx, t.fitted.cy, decBmp)) dec.note = "not saved";
      }
      if (qv.ok) {
        SIZE_T start = 0, peak = 0;
        std::string fail;
        const double t =
            quorvel.Run(input, sampler, start, peak, last && fitted.cx > 0 ? &qvBmp : nullptr, fitted, fail);
        if (t < 0) { qv.ok = false; qv.note = fail; }
        else if (rep > 0) qv.Add(t, start, peak);
        if (!fail.empty() && qv.ok) qv.note = fail;
      }
    }
    PrintResult(input, "baseline", base, natural, fitted, baseBmp);
    PrintResult(input, "quorvel", qv, natural, fitted, qvBmp);
    PrintResult(input, "decoder", dec, natural, fitted, decBmp);
  }
  OleUninitialize();
  return 0;
}
