/*
 * Paints the owner-drawn button in one pass: the frame first, then the caption is measured, and
 * caption and swatch are placed from that measurement, in colour or greyed.
 */
#include "settings/ColorButton.h"
#include "resource.h"

namespace {
// Owns one GDI brush for a scope, so neither painting branch has to delete its own.
class CBrush {
public:
  explicit CBrush(COLORREF c) : m_h(CreateSolidBrush(c)) {}
  ~CBrush() { if (m_h) DeleteObject(m_h); }
  CBrush(const CBrush&) = delete;
  CBrush& operator=(const CBrush&) = delete;
  operator HBRUSH() const { return m_h; }
private:
  HBRUSH m_h;
};
}  // namespace

LRESULT DrawColorButton(UINT id, DRAWITEMSTRUCT* dis, COLORREF color) {
  if (id != IDC_COLOR_BUTTON) return 0;
  const HDC hdc = dis->hDC;
  const HWND button = dis->hwndItem;

  UINT frame = DFCS_BUTTONPUSH | DFCS_ADJUSTRECT;
  if (SendMessageW(button, BM_GETSTATE, 0, 0) & BST_PUSHED) frame |= DFCS_PUSHED;
  // DFCS_ADJUSTRECT shrinks rcItem here, so the centring has to come after this call.
  DrawFrameControl(hdc, &dis->rcItem, DFC_BUTTON, frame);

  wchar_t caption[256];
  const int n = GetWindowTextW(button, caption, 256);
  SIZE text = {};
  GetTextExtentPoint32W(hdc, caption, n, &text);

  // Caption, a 4-pixel gap and a square swatch as high as the text, centred
  // as one group inside the edge.
  const int groupWidth = text.cx + 4 + text.cy;
  // With right 100 and text 40 by 12, the group is 56 wide, x is 22 and the swatch spans 66 to 78.
  const int x = (dis->rcItem.right - groupWidth) / 2;
  const int y = (dis->rcItem.bottom - text.cy) / 2;
  RECT swatch = {x + text.cx + 4, y, x + text.cx + 4 + text.cy, y + text.cy};

  if (IsWindowEnabled(button)) {
    TextOutW(hdc, x, y, caption, n);
    CBrush brush(color);
    FillRect(hdc, &swatch, brush);
  } else {
    CBrush shadow(GetSysColor(COLOR_BTNSHADOW));
    GrayStringW(hdc, shadow, nullptr, reinterpret_cast<LPARAM>(caption), n, x, y, groupWidth, text.cy);
    FillRect(hdc, &swatch, shadow);
  }
  return 0;
}
