#include "settings/SettingsDialog.h"
#include <commctrl.h>
#include <cstddef>
#include <new>
#include "settings/ColorButton.h"
#include "settings/Settings.h"
#include "settings/TipRelay.h"

#ifndef _WIN64
// The 32-bit forms of the structures the system is handed.
static_assert(sizeof(CHOOSEFONTA) == 60 && sizeof(CHOOSECOLORA) == 36, "common dialog requests");
static_assert(offsetof(TTTOOLINFOA, lParam) + sizeof(LPARAM) == 44, "tool registration");
#endif

namespace {
// The controls with a help tip, in the order their relays are made.
const UINT kTipControls[] = {IDC_COLOR_BUTTON, IDC_USE_MENU_COLOR, IDC_XMAX, IDC_YMAX,
                             IDC_EXPAND_BITMAP, IDC_FONT_BUTTON, IDC_SHOW_INFO};

BOOL IsChecked(HWND dlg, int id) {
  return SendDlgItemMessageW(dlg, id, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
}
void SetCheck(HWND dlg, int id, BOOL on) {
  SendDlgItemMessageW(dlg, id, BM_SETCHECK, on ? 1 : 0, 0);
}
}  // namespace

CSettingsDialog::CSettingsDialog()
    : m_font(), m_fontRequest(), m_hwndTip(nullptr), m_custColors(), m_colorRequest() {
  m_fontRequest.lStructSize = sizeof(m_fontRequest);
  m_fontRequest.lpLogFont = &m_font;
  m_fontRequest.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT;
  m_colorRequest.lStructSize = sizeof(m_colorRequest);
  m_colorRequest.lpCustColors = m_custColors;
  m_colorRequest.Flags = CC_RGBINIT;
}

CSettingsDialog::~CSettingsDialog() { TearDownTips(); }

void CSettingsDialog::Show(HWND owner) { DoModal(owner, 0); }

LRESULT CSettingsDialog::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
  // The values as stored now: another process may have changed them since
  // this one loaded the DLL, and an OK here must not put its old ones back.
  const SettingsValues v = g_Settings.ReadCurrent();
  SetDlgItemInt(m_hWnd, IDC_XMAX, static_cast<UINT>(v.xmax), TRUE);
  SetDlgItemInt(m_hWnd, IDC_YMAX, static_cast<UINT>(v.ymax), TRUE);
  SetCheck(m_hWnd, IDC_USE_MENU_COLOR, v.UseMenuColor);
  ::EnableWindow(GetDlgItem(IDC_COLOR_BUTTON), v.UseMenuColor == 0);
  SetCheck(m_hWnd, IDC_EXPAND_BITMAP, v.ExpandBitmap);
  CopyMemory(m_custColors, v.CustColor, sizeof(m_custColors));
  m_colorRequest.rgbResult = v.BackColor;
  m_font = v.InfoFont;
  m_colorRequest.hwndOwner = m_hWnd;
  m_fontRequest.hwndOwner = m_hWnd;
  ::EnableWindow(GetDlgItem(IDC_FONT_BUTTON), v.ShowInfo != 0);
  SetCheck(m_hWnd, IDC_SHOW_INFO, v.ShowInfo);
  SetUpTips();
  CenterWindow();
  return TRUE;  // the system gives the focus to the first tab stop, OK
}

LRESULT CSettingsDialog::OnDrawItem(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  return DrawColorButton(static_cast<UINT>(wParam), reinterpret_cast<DRAWITEMSTRUCT*>(lParam),
                         m_colorRequest.rgbResult);
}

LRESULT CSettingsDialog::OnOK(WORD, WORD, HWND, BOOL&) {
  SettingsValues v;
  v.xmax = static_cast<LONG>(GetDlgItemInt(m_hWnd, IDC_XMAX, nullptr, TRUE));
  v.ymax = static_cast<LONG>(GetDlgItemInt(m_hWnd, IDC_YMAX, nullptr, TRUE));
  v.UseMenuColor = IsChecked(m_hWnd, IDC_USE_MENU_COLOR);
  v.ExpandBitmap = IsChecked(m_hWnd, IDC_EXPAND_BITMAP);
  CopyMemory(v.CustColor, m_custColors, sizeof(m_custColors));
  v.BackColor = m_colorRequest.rgbResult;
  v.ShowInfo = IsChecked(m_hWnd, IDC_SHOW_INFO);
  v.InfoFont = m_font;
  // Saved at once, so other processes see it at their next opening and the
  // change is kept even if this process never detaches the DLL.
  g_Settings.StoreAll(v);
  EndDialog(IDOK);
  return 0;
}

LRESULT CSettingsDialog::OnCancel(WORD, WORD, HWND, BOOL&) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT CSettingsDialog::OnUseMenuColor(WORD, WORD, HWND hwndCtl, BOOL&) {
  const bool useMenuColor = SendMessageW(hwndCtl, BM_GETCHECK, 0, 0) == BST_CHECKED;
  ::EnableWindow(GetDlgItem(IDC_COLOR_BUTTON), !useMenuColor);
  return 0;
}

LRESULT CSettingsDialog::OnShowInfo(WORD, WORD, HWND hwndCtl, BOOL&) {
  const bool showInfo = SendMessageW(hwndCtl, BM_GETCHECK, 0, 0) == BST_CHECKED;
  ::EnableWindow(GetDlgItem(IDC_FONT_BUTTON), showInfo);
  return 0;
}

LRESULT CSettingsDialog::OnColorButton(WORD, WORD, HWND, BOOL&) {
  // The colour dialog leaves its custom colours in the working copy either way.
  if (ChooseColorA(&m_colorRequest)) InvalidateRect(GetDlgItem(IDC_COLOR_BUTTON), nullptr, FALSE);
  return 0;
}

LRESULT CSettingsDialog::OnFontButton(WORD, WORD, HWND, BOOL&) {
  ChooseFontA(&m_fontRequest);  // a cancelled font dialog leaves the copy as it was
  return 0;
}

void CSettingsDialog::SetUpTips() {
  TearDownTips();  // relays of an earlier opening: their controls are gone
  InitCommonControls();
  m_hwndTip = CreateWindowExW(0, TOOLTIPS_CLASSW, nullptr, WS_VISIBLE | TTS_ALWAYSTIP, 0, 0, 0, 0,
                              m_hWnd, nullptr, nullptr, nullptr);
  SendMessageW(m_hwndTip, TTM_SETDELAYTIME, TTDT_INITIAL, 0);  // show at once
  SendMessageW(m_hwndTip, TTM_SETMAXTIPWIDTH, 0, 200);
  for (UINT id : kTipControls) {
    // The list's entry comes first: a relay, once made, is called by its
    // control and may not be deleted before the control is gone, so it must
    // never lack a place in the list. Without an entry the control has no tip.
    const CTipRelayList::Position entry = m_tipRelays.AddTail(nullptr);
    if (entry) entry->element = new (std::nothrow) CTipRelay(GetDlgItem(id), m_hwndTip, id);
  }
}

void CSettingsDialog::TearDownTips() {
  // The tooltip window went with the dialog window.
  while (m_tipRelays.GetCount() > 0) {
    const CTipRelayList::Position head = m_tipRelays.GetHeadPosition();
    CTipRelay* relay = m_tipRelays.ElementAt(head);
    m_tipRelays.RemoveAt(head);
    delete relay;
  }
}

void RunSettingsCommand() {
  CSettingsDialog dialog;
  dialog.Show(GetActiveWindow());
}
