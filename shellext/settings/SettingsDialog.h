// The settings dialog, "Quorvelの設定".
#pragma once
#include <windows.h>
#include <commdlg.h>
#include "containers/PtrList.h"
#include "WindowImpl.h"
#include "resource.h"

class CTipRelay;
// The tip relays of one opening; the list owns them (only the tip tear-down
// deletes them).
typedef CTypedPtrList<CTipRelay> CTipRelayList;

// One opening of the settings dialog. It edits working copies of the settings
// record: they are filled when the dialog opens and reach the record only by OK.
class CSettingsDialog : public CDialogImpl<CSettingsDialog> {
public:
  enum { IDD = IDD_SETTINGS };

  CSettingsDialog();   // reads no settings and makes no window
  virtual ~CSettingsDialog();  // tip tear-down; only after Show has returned

  // Runs the dialog modally and returns when it has closed.
  void Show(HWND owner);

  BEGIN_MSG_MAP(CSettingsDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_DRAWITEM, OnDrawItem)
    COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
    COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnCancel)
    COMMAND_HANDLER(IDC_USE_MENU_COLOR, BN_CLICKED, OnUseMenuColor)
    COMMAND_HANDLER(IDC_SHOW_INFO, BN_CLICKED, OnShowInfo)
    COMMAND_HANDLER(IDC_COLOR_BUTTON, BN_CLICKED, OnColorButton)
    COMMAND_HANDLER(IDC_FONT_BUTTON, BN_CLICKED, OnFontButton)
  END_MSG_MAP()

private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnDrawItem(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnOK(WORD, WORD, HWND, BOOL&);
  LRESULT OnCancel(WORD, WORD, HWND, BOOL&);
  LRESULT OnUseMenuColor(WORD, WORD, HWND, BOOL&);
  LRESULT OnShowInfo(WORD, WORD, HWND, BOOL&);
  LRESULT OnColorButton(WORD, WORD, HWND, BOOL&);
  LRESULT OnFontButton(WORD, WORD, HWND, BOOL&);
  void SetUpTips();
  void TearDownTips();

  // InfoFont stays a LOGFONTA (its stored form), so the font and colour
  // dialogs are run through their ANSI forms; neither carries text of ours.
  LOGFONTA m_font;        // working copy of InfoFont; the font dialog edits it
  CHOOSEFONTA m_fontRequest;
  HWND m_hwndTip;         // owned by the dialog window, destroyed with it
  COLORREF m_custColors[16];  // working copy of CustColor
  CHOOSECOLORA m_colorRequest;  // rgbResult is the working copy of BackColor
  // The tip relays in set-up order; a null entry stands for a failed allocation.
  CTipRelayList m_tipRelays;
};

// The settings command: shows the dialog modally, owned by the window that is
// active on the calling thread, and returns when it has closed.
void RunSettingsCommand();
