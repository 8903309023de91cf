// The renderer called in the test program's own process, as the popup hook
// calls it, and what it drew read back.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "BitmapPixels.h"

namespace qvtest {

// The set-up of a program that renders: the module initialised as the DLL's
// entry point initialises it, and COM on the main thread, as Explorer's
// thread has it when it opens a menu.
class RendererEnvironment : public ::testing::Environment {
public:
  void SetUp() override;
  void TearDown() override;
};

// One call of the renderer, with the settings as they are; the bitmap it
// made is owned here until this goes.
class RenderedBitmap {
public:
  explicit RenderedBitmap(const std::wstring& path);
  ~RenderedBitmap();
  RenderedBitmap(const RenderedBitmap&) = delete;
  RenderedBitmap& operator=(const RenderedBitmap&) = delete;

  BOOL result = FALSE;
  HBITMAP bitmap = nullptr;
  std::string source;  // the source that drew it; empty when none did
};

// What one call of the renderer drew, read back; its bitmap is gone.
struct RenderedThumbnail : BitmapPixels {
  BOOL result = FALSE;
  bool hadBitmap = false;
  std::string source;  // the source that drew it; empty when none did
};
RenderedThumbnail RenderAndRead(const std::wstring& path);

// Thumbnails of the picture alone: no captions, fitted within xmax x ymax
// (enlarged or not), transparent parts over kPictureOnlyBackground.
constexpr COLORREF kPictureOnlyBackground = RGB(255, 0, 255);
struct PictureOnly {
  LONG xmax = 200, ymax = 200;
  BOOL expand = TRUE;
};
// Stores those settings; they stay for the renderings after this one.
RenderedThumbnail RenderPictureOnly(const std::wstring& path, const PictureOnly& fit = {});

}  // namespace qvtest
