/*
 * Runs the thumbnail renderer inside the test process and hands its result back as plain pixels.
 * RenderPictureOnly stores the settings and goes on to RenderAndRead, which keeps the bitmap in a
 * RenderedBitmap while ReadBitmap reads it. RendererEnvironment sets up the module and COM before
 * any test renders.
 */
#include "ThumbnailRendering.h"

#include <ole2.h>

#include "Module.h"
#include "settings/Settings.h"
#include "thumbnail/ThumbnailRenderer.h"

namespace qvtest {

void RendererEnvironment::SetUp() {
  _Module.Init(nullptr, GetModuleHandleW(nullptr));
  CoInitialize(nullptr);
}

void RendererEnvironment::TearDown() {
  CoUninitialize();
  _Module.Term();
}

RenderedBitmap::RenderedBitmap(const std::wstring& path) {
  CThumbnailTarget target;
  lstrcpynW(target.m_path, path.c_str(), MAX_PATH);
  result = RenderThumbnail(target);
  bitmap = target.m_bitmap;
  if (target.m_source) source = target.m_source;
}

RenderedBitmap::~RenderedBitmap() {
  if (bitmap) DeleteObject(bitmap);
}

RenderedThumbnail RenderAndRead(const std::wstring& path) {
  const RenderedBitmap drawn(path);
  RenderedThumbnail t;
  t.result = drawn.result;
  t.hadBitmap = drawn.bitmap != nullptr;
  t.source = drawn.source;
  static_cast<BitmapPixels&>(t) = ReadBitmap(drawn.bitmap);
  return t;
}

RenderedThumbnail RenderPictureOnly(const std::wstring& path, const PictureOnly& fit) {
  {
    // The inner block ends the lock's life before RenderAndRead starts, so the settings are not
    // held locked during the rendering.
    CSettingsLock lock(g_Settings);
    g_Settings.ShowInfo = 0;
    g_Settings.xmax = fit.xmax;
    g_Settings.ymax = fit.ymax;
    g_Settings.ExpandBitmap = fit.expand;
    g_Settings.UseMenuColor = 0;
    g_Settings.BackColor = kPictureOnlyBackground;
  }
  return RenderAndRead(path);
}

}  // namespace qvtest
