#include "settings/TipRelay.h"
#include <commctrl.h>

CTipRelay::CTipRelay(HWND hwndControl, HWND hwndTip, UINT id) : m_hwndTip(hwndTip) {
  if (!SubclassWindow(hwndControl)) return;  // no relay, so no tip for this control
  // No TTF_SUBCLASS: the tooltip learns of the mouse only through this relay.
  // The tooltip loads the text itself from the string whose number is the id.
  TOOLINFOA ti = {};
  ti.cbSize = TTTOOLINFOA_V2_SIZE;
  ti.uFlags = TTF_IDISHWND;
  ti.hwnd = nullptr;
  ti.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
  ti.hinst = _Module.GetResourceInstance();
  ti.lpszText = MAKEINTRESOURCEA(id);
  ti.lParam = 0;
  SendMessageA(m_hwndTip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
}

LRESULT CTipRelay::OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
  MSG msg = {};
  msg.hwnd = m_hWnd;
  msg.message = uMsg;
  msg.wParam = wParam;
  msg.lParam = lParam;
  SendMessageW(m_hwndTip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
  // The control still gets the message and answers it as it would without tips.
  bHandled = FALSE;
  return 0;
}
