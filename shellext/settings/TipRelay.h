// A help tip for one control of the settings dialog: subclasses the control,
// registers it with the dialog's tooltip window and hands the control's mouse
// messages on to the tooltip.
#pragma once
#include <windows.h>
#include "WindowImpl.h"

class CTipRelay final : public CWindowImpl {
public:
  CTipRelay(HWND hwndControl, HWND hwndTip, UINT id);
  // Only frees the object: the subclassing is never undone, so a relay is
  // deleted only once its control has been destroyed.
  ~CTipRelay() = default;

  BEGIN_MSG_MAP(CTipRelay)
    MESSAGE_RANGE_HANDLER(WM_MOUSEFIRST, 0x020A, OnMouseMessage)
  END_MSG_MAP()

private:
  LRESULT OnMouseMessage(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled);

  HWND m_hwndTip;
};
