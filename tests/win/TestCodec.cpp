// The test codec (TestCodec.h): an in-process imaging decoder, registered
// under the decoder category with a pattern for its magic, so that the
// system's imaging component picks it for its files like any installed codec.
#include <initguid.h>
#include <windows.h>
#include <wincodec.h>
#include <cstring>
#include <string>
#include "TestCodec.h"

namespace {

// {6A1C4E52-0B7D-4F0E-9C51-2D7B3E8F4A10}
const CLSID kCodecClsid = {0x6a1c4e52, 0x0b7d, 0x4f0e, {0x9c, 0x51, 0x2d, 0x7b, 0x3e, 0x8f, 0x4a, 0x10}};
// The text form of kCodecClsid: DllRegisterServer writes this one and DllGetClassObject compares
// the binary one, so the two must change together or COM will load the DLL and be refused the
// class.
const wchar_t kCodecClsidText[] = L"{6A1C4E52-0B7D-4F0E-9C51-2D7B3E8F4A10}";
// {6A1C4E52-0B7D-4F0E-9C51-2D7B3E8F4A11}
const GUID kContainer = {0x6a1c4e52, 0x0b7d, 0x4f0e, {0x9c, 0x51, 0x2d, 0x7b, 0x3e, 0x8f, 0x4a, 0x11}};
// The text form of kContainer, which Decoder::GetContainerFormat answers in binary; the registered
// format and the reported one have to agree.
const wchar_t kContainerText[] = L"{6A1C4E52-0B7D-4F0E-9C51-2D7B3E8F4A11}";
const wchar_t kDecoderCategory[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
const wchar_t kPbgraText[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC910}";

// Set in DllMain at process attach. DllRegisterServer needs it to find the DLL's own path, because
// GetModuleFileNameW with a null module would give the path of the host program.
HMODULE g_module;

// The parsed form of a test file's header. A default one behaves normally and has no size, so it
// stands for no picture until ReadHeader has filled it.
struct Header {
  char what = testcodec::kNormal;
  char where = testcodec::kOpening;
  char tag = 0;
  BYTE r = 0, g = 0, b = 0;
  UINT width = 0, height = 0;
};

// Parses the header from the very start of the stream, since QueryCapability may have read the
// same stream before Initialize does. Answers false for a null stream, a short file, a foreign
// magic or a zero dimension; `h` stays untouched unless the magic matched.
bool ReadHeader(IStream* stream, Header& h) {
  LARGE_INTEGER start = {};
  if (!stream || FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr))) return false;
  BYTE bytes[testcodec::kHeaderSize];
  ULONG got = 0;
  // A stream may report success and still deliver fewer bytes at its end, so the count is checked
  // as well as the result.
  if (FAILED(stream->Read(bytes, sizeof bytes, &got)) || got != sizeof bytes) return false;
  if (memcmp(bytes, testcodec::kMagic, sizeof testcodec::kMagic) != 0) return false;
  h.what = static_cast<char>(bytes[8]);
  h.where = static_cast<char>(bytes[9]);
  h.tag = static_cast<char>(bytes[10]);
  h.r = bytes[11];
  h.g = bytes[12];
  h.b = bytes[13];
  // Low byte first, as testcodec::File writes it: a width of 300 is stored as 0x2C, 0x01 and read
  // back as 44 | (1 << 8) = 300.
  h.width = bytes[14] | (bytes[15] << 8);
  h.height = bytes[16] | (bytes[17] << 8);
  return h.width > 0 && h.height > 0;
}

// Misbehaves as the file asks, when `where` is the place it names.
void Act(const Header& h, char where) {
  // A file names one place, so one marked for kDrawing passes Initialize undisturbed and acts in
  // CopyPixels.
  if (h.what == testcodec::kNormal || h.where != where) return;
  const DWORD pid = GetCurrentProcessId();
  // Creating an event whose name exists opens the existing one, so test and codec meet by process
  // id and tag, whichever comes first. It is set before the misbehaviour starts, which tells a
  // waiting test that the codec has been reached.
  HANDLE entered = testcodec::Event(pid, h.tag, L"entered");
  SetEvent(entered);
  // A named event vanishes with its last handle, so the signal outlasts this call only while the
  // test holds a handle of its own.
  CloseHandle(entered);
  if (h.what == testcodec::kStall) {
    HANDLE release = testcodec::Event(pid, h.tag, L"release");
    // There is no timeout: the calling thread stays here until the test sets the event. As the
    // event is manual-reset, it remains set for later stalls with the same tag while a handle to
    // it is open.
    WaitForSingleObject(release, INFINITE);
    CloseHandle(release);
  } else if (h.what == testcodec::kFault) {
    // Control leaves through the exception and no handler may resume at this point, so a fault
    // while opening never gets as far as setting m_ready.
    RaiseException(0xE0515443, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
}

// Reference counting shared by Frame and Decoder. The count starts at 1, so whoever calls new owns
// a reference and must release it or hand it on.
template <class I>
class Unknown : public I {
public:
  virtual ~Unknown() = default;
  STDMETHODIMP_(ULONG) AddRef() override { return InterlockedIncrement(&m_ref); }
  STDMETHODIMP_(ULONG) Release() override {
    // The new count is kept in a local because m_ref no longer exists once the object has deleted
    // itself.
    const LONG n = InterlockedDecrement(&m_ref);
    if (n == 0) delete this;
    return n;
  }
protected:
  // Finishes a QueryInterface whose class has already compared the ids. The accepted interfaces
  // lie on the single inheritance line of I, so one pointer serves for each of them; a mismatch
  // stores null and adds no reference.
  HRESULT Answer(bool match, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = match ? static_cast<I*>(this) : nullptr;
    if (!match) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
private:
  LONG m_ref = 1;
};

// The single frame of a picture. It keeps its own copy of the header and makes its pixels from
// that, so it needs neither the stream nor the decoder that created it.
class Frame : public Unknown<IWICBitmapFrameDecode> {
public:
  explicit Frame(const Header& h) : m_h(h) {}
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid == IID_IUnknown || riid == IID_IWICBitmapSource || riid == IID_IWICBitmapFrameDecode, ppv);
  }
  STDMETHODIMP GetSize(UINT* w, UINT* h) override {
    if (!w || !h) return E_INVALIDARG;
    *w = m_h.width;
    *h = m_h.height;
    return S_OK;
  }
  STDMETHODIMP GetPixelFormat(WICPixelFormatGUID* f) override {
    if (!f) return E_INVALIDARG;
    *f = GUID_WICPixelFormat32bppPBGRA;
    return S_OK;
  }
  STDMETHODIMP GetResolution(double* x, double* y) override {
    if (!x || !y) return E_INVALIDARG;
    *x = *y = 96.0;
    return S_OK;
  }
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  // Fills the requested rectangle with the file's colour. The stall or fault comes before the
  // arguments are checked, so it happens even in a call that would be refused. A null rectangle
  // means the whole picture.
  STDMETHODIMP CopyPixels(const WICRect* rc, UINT stride, UINT size, BYTE* buffer) override {
    Act(m_h, testcodec::kDrawing);
    const WICRect all = {0, 0, int(m_h.width), int(m_h.height)};
    const WICRect r = rc ? *rc : all;
    // The last row needs no padding after it: for 10 x 4 pixels with a stride of 48, the buffer
    // must hold 48 * 3 + 40 = 184 bytes, not 192.
    if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 || UINT(r.X + r.Width) > m_h.width ||
        UINT(r.Y + r.Height) > m_h.height || stride < UINT(r.Width) * 4 ||
        (r.Height > 0 && size < stride * UINT(r.Height - 1) + UINT(r.Width) * 4) || !buffer)
      return E_INVALIDARG;
    for (int y = 0; y < r.Height; ++y) {
      // Rows start a whole stride apart, so padding between them is left as the caller had it.
      BYTE* p = buffer + size_t(stride) * y;
      for (int x = 0; x < r.Width; ++x, p += 4) {
        // Blue comes first in the PBGRA layout that GetPixelFormat reports. With alpha at 0xFF,
        // premultiplied values equal the plain ones, so the colour goes in unscaled.
        p[0] = m_h.b;
        p[1] = m_h.g;
        p[2] = m_h.r;
        p[3] = 0xFF;
      }
    }
    return S_OK;
  }
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }

private:
  Header m_h;
};

// Reads the header in Initialize and hands a copy of it to the frames it makes. Until Initialize
// has succeeded, GetFrameCount and GetFrame answer that the decoder is not initialised.
class Decoder : public Unknown<IWICBitmapDecoder> {
public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    return Answer(riid == IID_IUnknown || riid == IID_IWICBitmapDecoder, ppv);
  }
  // Parses into a local header, so a probe leaves the decoder's own state alone. A stream of
  // another format is no error: it gives S_OK with no capabilities.
  STDMETHODIMP QueryCapability(IStream* stream, DWORD* caps) override {
    if (!caps) return E_INVALIDARG;
    Header h;
    *caps = ReadHeader(stream, h)
                ? WICBitmapDecoderCapabilityCanDecodeAllImages | WICBitmapDecoderCapabilityCanDecodeSomeImages
                : 0;
    return S_OK;
  }
  STDMETHODIMP Initialize(IStream* stream, WICDecodeOptions) override {
    if (!ReadHeader(stream, m_h)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    Act(m_h, testcodec::kOpening);
    // Set after Act, so a stalled opening becomes ready only once it has been released.
    m_ready = true;
    return S_OK;
  }
  STDMETHODIMP GetContainerFormat(GUID* f) override {
    if (!f) return E_INVALIDARG;
    *f = kContainer;
    return S_OK;
  }
  STDMETHODIMP GetDecoderInfo(IWICBitmapDecoderInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP CopyPalette(IWICPalette*) override { return WINCODEC_ERR_PALETTEUNAVAILABLE; }
  STDMETHODIMP GetMetadataQueryReader(IWICMetadataQueryReader**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP GetPreview(IWICBitmapSource**) override { return WINCODEC_ERR_UNSUPPORTEDOPERATION; }
  STDMETHODIMP GetColorContexts(UINT, IWICColorContext**, UINT* n) override {
    if (n) *n = 0;
    return S_OK;
  }
  STDMETHODIMP GetThumbnail(IWICBitmapSource**) override { return WINCODEC_ERR_CODECNOTHUMBNAIL; }
  STDMETHODIMP GetFrameCount(UINT* n) override {
    if (!n) return E_INVALIDARG;
    *n = m_ready ? 1 : 0;
    return m_ready ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
  }
  STDMETHODIMP GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
    if (!frame) return E_INVALIDARG;
    *frame = nullptr;
    if (!m_ready) return WINCODEC_ERR_NOTINITIALIZED;
    if (index != 0) return E_INVALIDARG;
    *frame = new Frame(m_h);
    return S_OK;
  }

private:
  Header m_h;
  bool m_ready = false;
};

// One static object serves all callers, so AddRef and Release answer fixed numbers and
// QueryInterface can hand out the pointer without counting.
class Factory : public IClassFactory {
public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = (riid == IID_IUnknown || riid == IID_IClassFactory) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }  // static
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    Decoder* d = new Decoder;
    // On success the caller holds the second reference and the Release below drops the first. If
    // the interface is refused, that same Release brings the count to 0 and deletes the decoder.
    const HRESULT hr = d->QueryInterface(riid, ppv);
    d->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL) override { return S_OK; }
};
Factory g_factory;

// Writes one text value, creating the key and its missing parents; a null name sets the key's
// default value. The size is in bytes and includes the terminator: "1.0" takes (3 + 1) * 2 = 8.
bool SetString(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& data) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                DWORD((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

// The counterpart of SetString for DWORD and binary values, where the caller gives the exact size
// in bytes.
bool SetBytes(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) g_module = instance;
  return TRUE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kCodecClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

// Live objects are not counted, so the answer is always that the DLL is in use; COM then does not
// unload it under a decoder or the static factory.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

// Machine-wide, where the imaging component looks for its codecs.
extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH];
  if (!GetModuleFileNameW(g_module, path, MAX_PATH)) return E_FAIL;
  const std::wstring cls = std::wstring(L"Software\\Classes\\CLSID\\") + kCodecClsidText;
  const std::wstring instance =
      std::wstring(L"Software\\Classes\\CLSID\\") + kDecoderCategory + L"\\Instance\\" + kCodecClsidText;
  // The pattern asks for the 8 magic bytes at offset 0. A mask of 0xFF in each position makes
  // every bit of them count.
  const DWORD zero = 0, length = sizeof testcodec::kMagic;
  const BYTE mask[sizeof testcodec::kMagic] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The chain stops at the first write that fails and leaves the earlier values in place. Writing
  // here needs administrator rights; running it again simply overwrites the values.
  const bool ok = SetString(HKEY_LOCAL_MACHINE, cls, nullptr, L"Quorvel test codec") &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"FriendlyName", L"Quorvel test codec") &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"ContainerFormat", kContainerText) &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"Vendor", kContainerText) &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"Author", L"Quorvel tests") &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"Version", L"1.0") &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"MimeTypes", L"image/x-quorvel-test") &&
                  SetString(HKEY_LOCAL_MACHINE, cls, L"FileExtensions", L".qvtc") &&
                  SetString(HKEY_LOCAL_MACHINE, cls + L"\\InprocServer32", nullptr, path) &&
                  SetString(HKEY_LOCAL_MACHINE, cls + L"\\InprocServer32", L"ThreadingModel", L"Both") &&
                  SetString(HKEY_LOCAL_MACHINE, cls + L"\\Formats\\" + kPbgraText, nullptr, L"") &&
                  SetBytes(HKEY_LOCAL_MACHINE, cls + L"\\Patterns\\0", L"Position", REG_DWORD, &zero, sizeof zero) &&
                  SetBytes(HKEY_LOCAL_MACHINE, cls + L"\\Patterns\\0", L"Length", REG_DWORD, &length, sizeof length) &&
                  SetBytes(HKEY_LOCAL_MACHINE, cls + L"\\Patterns\\0", L"Pattern", REG_BINARY, testcodec::kMagic,
                           sizeof testcodec::kMagic) &&
                  SetBytes(HKEY_LOCAL_MACHINE, cls + L"\\Patterns\\0", L"Mask", REG_BINARY, mask, sizeof mask) &&
                  SetString(HKEY_LOCAL_MACHINE, instance, L"CLSID", kCodecClsidText) &&
                  SetString(HKEY_LOCAL_MACHINE, instance, L"FriendlyName", L"Quorvel test codec");
  return ok ? S_OK : E_FAIL;
}
