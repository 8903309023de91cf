#include "decoders/OleDecoder.h"

#include <shlwapi.h>

#include "thumbnail/ThumbnailLayout.h"

namespace {

// Where OleLoadPictureFile is not implemented (Wine), the same decoder reads
// a read-only stream on the file.
HRESULT LoadPicture(const WCHAR* path, IPicture** picture) {
  *picture = nullptr;
  VARIANT name;
  VariantInit(&name);
  name.vt = VT_BSTR;
  name.bstrVal = SysAllocString(path);
  if (!name.bstrVal) return E_OUTOFMEMORY;
  ComPtr<IDispatch> dispatch;
  HRESULT hr = OleLoadPictureFile(name, &dispatch);
  VariantClear(&name);
  if (SUCCEEDED(hr))
    return dispatch.get() ? dispatch->QueryInterface(IID_IPicture, reinterpret_cast<void**>(picture))
                          : E_FAIL;
  if (hr != E_NOTIMPL) return hr;
  ComPtr<IStream> stream;
  hr = SHCreateStreamOnFileW(path, STGM_READ | STGM_SHARE_DENY_NONE, &stream);
  if (FAILED(hr)) return hr;
  return OleLoadPicture(stream.get(), 0, FALSE, IID_IPicture, reinterpret_cast<void**>(picture));
}

}  // namespace

bool COlePicture::Open(const PictureFile& file) {
  if (FAILED(LoadPicture(file.path, &m_picture)) || !m_picture) return false;
  if (FAILED(m_picture->get_Width(&m_himetricWidth)) || FAILED(m_picture->get_Height(&m_himetricHeight)))
    return false;
  // The loader measures in HIMETRIC; the picture as seen is that at the
  // screen's resolution.
  const HDC screen = GetDC(nullptr);
  const quorvel::Extent natural = quorvel::NaturalSize(
      m_himetricWidth, m_himetricHeight, GetDeviceCaps(screen, LOGPIXELSX), GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  // OLE_XSIZE_HIMETRIC is signed: a size below one pixel either way is no picture.
  if (natural.cx < 1 || natural.cy < 1) return false;
  m_size = {natural.cx, natural.cy};
  return true;
}

// The loader's drawing is not checked: what it leaves is what the menu shows.
bool COlePicture::Draw(HDC dc, const RECT& box, COLORREF) {
  // The default stretch mode ANDs dropped pixels together and posterises
  // photographs; HALFTONE averages them (and wants its brush origin set).
  SetStretchBltMode(dc, HALFTONE);
  SetBrushOrgEx(dc, 0, 0, nullptr);
  const quorvel::RenderSource rs = quorvel::WholePictureSource(m_himetricWidth, m_himetricHeight);
  m_picture->Render(dc, box.left, box.top, box.right - box.left, box.bottom - box.top, rs.x, rs.y, rs.cx, rs.cy,
                    nullptr);
  return true;
}
