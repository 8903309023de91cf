// The settings dialog "Quorvelの設定", driven as a user would drive it: a
// helper thread finds the real dialog, reads and sets its controls, presses
// its buttons and keys, and answers the colour and font dialogs it opens.
#include <windows.h>
#include <colordlg.h>
#include <commctrl.h>
#include <dlgs.h>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>
#include "BitmapPixels.h"
#include "DialogDriving.h"
#include "Module.h"
#include "settings/Settings.h"
#include "settings/SettingsDialog.h"
#include "DialogTemplate.h"
#include "PictureBytes.h"
#include "TestFiles.h"
#include "TestSupport.h"
#include "ThumbnailRendering.h"
#include "resource.h"

namespace {

// Both DriveDialog, which gets the title to look for, and the template test depend on this text,
// so a new caption has to change here and in the resource together.
const wchar_t kTitle[] = L"Quorvelの設定";

// The dialog code needs _Module initialised with this program's instance before a window is made.
// As a global environment, SetUp runs once before the first test and TearDown once after the last.
class DialogEnvironment : public ::testing::Environment {
public:
  void SetUp() override { _Module.Init(nullptr, GetModuleHandleW(nullptr)); }
  void TearDown() override { _Module.Term(); }
};
// The initialiser is what matters, not the pointer: it registers the environment during static
// initialisation, before main starts the tests. GoogleTest owns the object from then on and
// deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new DialogEnvironment);

using Values = SettingsValues;
// Compares the records byte by byte, so the bytes after the terminator of lfFaceName count as
// well. Two fonts with the same name but different bytes behind it are unequal; records built here
// therefore start out zeroed.
bool operator==(const Values& a, const Values& b) { return memcmp(&a, &b, sizeof a) == 0; }

// What this process's next opening would use: the stored values, read under
// the record's mutex as the renderer reads them.
Values ReadRecord() { return g_Settings.ReadCurrent(); }

// What the settings key holds, read by a record of its own as the next
// process would read it.
Values StoredValues() {
  CSettings reader;
  return reader.ReadCurrent();
}

// Stores `v` as another process's OK would; the next opening shows it.
void WriteRecord(const Values& v) {
  CSettings other;
  other.StoreAll(v);
}

// A record whose every field differs from the defaults.
Values Sample() {
  // Zeroing first gives the LOGFONT members not set below, and the tail of the face name, the same
  // bytes on each call. The many comparisons with a second Sample() rely on that.
  Values v = {};
  v.ShowInfo = 1;
  // A negative height asks GDI for a character height of 13 pixels rather than a cell height.
  v.InfoFont.lfHeight = -13;
  v.InfoFont.lfWeight = FW_NORMAL;
  v.InfoFont.lfCharSet = SHIFTJIS_CHARSET;
  // The stored LOGFONT is the ANSI one, so the name goes through the process's code page. A code
  // page without these characters yields substitutes, but the same ones each time, so comparisons
  // still hold.
  WideCharToMultiByte(CP_ACP, 0, L"ＭＳ Ｐゴシック", -1, v.InfoFont.lfFaceName, LF_FACESIZE, nullptr, nullptr);
  v.ExpandBitmap = 0;
  // Gives sixteen different colours, so that a lost or misplaced slot shows up. Slot 5, for
  // example, is RGB(15, 105, 195).
  for (int i = 0; i < 16; ++i) v.CustColor[i] = RGB(i * 3, 100 + i, 200 - i);
  v.UseMenuColor = 0;
  v.BackColor = RGB(10, 200, 30);
  // Height and width differ, 123 against 321, so that code which swaps the two cannot pass.
  v.ymax = 123;
  v.xmax = 321;
  return v;
}

// Opens the settings dialog on this thread (owned by `owner`) while `script`
// drives it; the script must close it.
void OpenSettings(HWND owner, const std::function<void(HWND)>& script) {
  // The opening lambda runs on the calling thread and the script on the helper thread. Scripts
  // capture the test's locals by reference and the tests read those locals after this call, so the
  // order of the two must stay.
  EXPECT_TRUE(qvtest::DriveDialog(
      kTitle,
      [&] {
        CSettingsDialog dialog;
        dialog.Show(owner);
        // Show must not return before its window is gone and the handle in the wrapper is cleared.
        EXPECT_EQ(dialog.m_hWnd, nullptr);
      },
      script))
      << "the script left the dialog open";
}

// Screenshot names carry the ANSI code page: the test runs under two locales
// into one folder.
std::wstring ShotName(const wchar_t* base) { return std::wstring(base) + L"_cp" + std::to_wstring(GetACP()); }

HWND Item(HWND dlg, int id) { return GetDlgItem(dlg, id); }
// A sent message returns only after the button has handled the click and notified its dialog, so a
// script may check the effect on the next line without waiting.
void Click(HWND dlg, int id) { SendMessageW(Item(dlg, id), BM_CLICK, 0, 0); }
// For buttons that open a modal dialog: a sent click would wait for it.
void PostClick(HWND dlg, int id) { PostMessageW(Item(dlg, id), BM_CLICK, 0, 0); }
bool Checked(HWND dlg, int id) { return SendMessageW(Item(dlg, id), BM_GETCHECK, 0, 0) == BST_CHECKED; }
bool Enabled(HWND dlg, int id) { return IsWindowEnabled(Item(dlg, id)) != FALSE; }
std::wstring Text(HWND dlg, int id) { return qvtest::WindowText(Item(dlg, id)); }
void SetText(HWND dlg, int id, const wchar_t* text) { SetDlgItemTextW(dlg, id, text); }
// GetFocus knows only the calling thread's focus, and scripts run on another thread than the
// dialog, hence the query by thread. The structure is zeroed, so a failed query or a thread
// without focus gives 0.
int FocusId(HWND dlg) {
  GUITHREADINFO gti = {};
  gti.cbSize = sizeof(gti);
  GetGUIThreadInfo(GetWindowThreadProcessId(dlg, nullptr), &gti);
  return gti.hwndFocus ? GetDlgCtrlID(gti.hwndFocus) : 0;
}

// The common dialog that the settings dialog opened on its thread.
HWND WaitForChildDialog(HWND dlg) {
  // #32770 is the system's window class for dialog boxes. The class alone does not say whose
  // dialog was found, so the owner is checked below. A missing dialog is reported here and
  // returned as null, which callers test before going on.
  HWND child = qvtest::WaitForThreadWindow(GetWindowThreadProcessId(dlg, nullptr), L"#32770", nullptr, dlg);
  EXPECT_NE(child, nullptr);
  if (child) {
    EXPECT_EQ(GetWindow(child, GW_OWNER), dlg);
  }
  return child;
}

// ---------------------------------------------------------------- resources

std::wstring HelpText(UINT id) {
  const wchar_t* p = nullptr;
  // With a buffer size of 0, LoadStringW stores a pointer to the resource text itself and returns
  // its length. That text need not end in a null, so the string is built from the length. A
  // missing string gives 0 and thus an empty result.
  const int n = LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&p), 0);
  return n > 0 ? std::wstring(p, n) : std::wstring();
}

// Each number serves as control id and as string id, a pairing the tooltips depend on. The empty
// row for 205 makes sure that no string turns up where no control exists.
TEST(SettingsResources, HelpTextsAreTheStringsOfTheControlIds) {
  const struct {
    UINT id;
    const wchar_t* text;
  } rows[] = {
      {201, L"サムネイルの最大幅を入力します。０の場合は画像を縮小しません"},
      {202, L"サムネイルの最大の高さを入力します。０の場合は画像を縮小しません"},
      {203, L"アイコンやメタファイルなどのサムネイルの背景色にメニューの色を使います"},
      {204, L"アイコンメタファイルなどのサムネイルの背景色を設定します"},
      {206, L"サムネイルの最大サイズより小さい画像を拡大して表示します"},
      {207, L"コンテキストメニューに表示する画像情報のフォントを設定します"},
      {208, L"コンテキストメニューに画像とファイルの大きさを表示します"},
      {205, L""},  // no control 205, no string 205
  };
  for (const auto& row : rows) EXPECT_EQ(HelpText(row.id), row.text) << "string " << row.id;
}

TEST(SettingsResources, DialogTemplateIsTheSettingsLayout) {
  HMODULE module = GetModuleHandleW(nullptr);
  // The language is named outright, because the tests run under two locales and the lookup should
  // not depend on the thread's own.
  HRSRC res = FindResourceExW(module, MAKEINTRESOURCEW(5) /* RT_DIALOG */, MAKEINTRESOURCEW(IDD_SETTINGS),
                              MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
  ASSERT_NE(res, nullptr) << "dialog 201 in Japanese";
  // Resource memory belongs to the module and needs no release. The copy below gives the parser
  // exactly the size that the module records.
  const BYTE* data = static_cast<const BYTE*>(LockResource(LoadResource(module, res)));
  ASSERT_NE(data, nullptr);
  const std::vector<BYTE> bytes(data, data + SizeofResource(module, res));
  const qvtest::DialogLayout d = qvtest::ReadDialogTemplate(bytes);
  // The styles are compared for equality, so an additional flag fails just as a missing one does.
  // DS_SETFONT is also what tells the system that the template carries the font size and face
  // checked below.
  EXPECT_EQ(d.style, DWORD(WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT));
  ASSERT_EQ(d.count, 14);
  qvtest::ExpectHeader(d, {0, 0, 214, 153, kTitle, 9, L"ＭＳ Ｐゴシック"});

  // In a dialog template #128, #129 and #130 are the ordinals of the system's button, edit and
  // static classes, and 0xFFFF is the id of controls that are never addressed. Positions and sizes
  // are in dialog units. Template order is also tab order: OK stands first, which is why it has
  // the focus when the dialog opens.
  const qvtest::ControlRow controls[] = {
      {IDOK, L"#128", L"OK", 160, 110, 50, 15, WS_TABSTOP | BS_DEFPUSHBUTTON},
      {IDCANCEL, L"#128", L"ｷｬﾝｾﾙ", 160, 130, 50, 15, WS_TABSTOP},
      {0xFFFF, L"#130", L"サムネイルの最大幅", 12, 20, 61, 13, WS_GROUP | SS_CENTERIMAGE},
      {201, L"#129", L"", 76, 20, 24, 14, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL},
      {0xFFFF, L"#130", L"サムネイルの最大高", 12, 40, 60, 15, WS_GROUP | SS_CENTERIMAGE},
      {202, L"#129", L"", 76, 40, 24, 14, WS_BORDER | WS_TABSTOP | ES_NUMBER | ES_AUTOHSCROLL},
      {203, L"#128", L"メニューの背景色を使用", 120, 20, 87, 15, WS_TABSTOP | BS_AUTOCHECKBOX},
      {204, L"#128", L"背景色を設定", 120, 40, 68, 15, WS_TABSTOP | BS_OWNERDRAW},
      {206, L"#128", L"小さい画像は拡大する", 12, 60, 81, 10, WS_TABSTOP | BS_AUTOCHECKBOX},
      {207, L"#128", L"フォントの設定", 12, 115, 68, 15, WS_TABSTOP},
      {208, L"#128", L"画像情報を表示する", 12, 95, 72, 10, WS_TABSTOP | BS_AUTOCHECKBOX},
      {0xFFFF, L"#128", L"画像情報", 4, 80, 100, 65, BS_GROUPBOX},
      {0xFFFF, L"#128", L"背景色", 108, 5, 100, 70, BS_GROUPBOX},
      {0xFFFF, L"#128", L"サムネイル", 4, 5, 100, 70, BS_GROUPBOX},
  };
  // The styles shared by all rows are passed once, so that each row lists only what sets its
  // control apart.
  qvtest::ExpectControls(d, controls, std::size(controls), WS_CHILD | WS_VISIBLE);
}

// ------------------------------------------------------------ opening and OK

TEST(SettingsDialog, OpeningShowsTheRecordAndTogglesEnableAtOnce) {
  // The last row takes both ends of the 32-bit range through the text fields, and booleans of 5, 3
  // and 2, which must tick their boxes as 1 does. The smallest number is written as a subtraction
  // because 2147483648 alone does not fit an int literal.
  const struct {
    BOOL useMenuColor, showInfo, expand;
    LONG xmax, ymax;
  } rows[] = {
      {1, 0, 1, 200, 200},
      {0, 1, 0, -7, 0},
      {5, 3, 2, 2147483647, -2147483647 - 1},  // any non-zero value is on
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "UseMenuColor " << row.useMenuColor << " ShowInfo " << row.showInfo);
    Values v = Sample();
    v.UseMenuColor = row.useMenuColor;
    v.ShowInfo = row.showInfo;
    v.ExpandBitmap = row.expand;
    v.xmax = row.xmax;
    v.ymax = row.ymax;
    WriteRecord(v);
    OpenSettings(nullptr, [&](HWND dlg) {
      EXPECT_EQ(Text(dlg, IDC_XMAX), std::to_wstring(row.xmax));
      EXPECT_EQ(Text(dlg, IDC_YMAX), std::to_wstring(row.ymax));
      EXPECT_EQ(Checked(dlg, IDC_USE_MENU_COLOR), row.useMenuColor != 0);
      EXPECT_EQ(Checked(dlg, IDC_EXPAND_BITMAP), row.expand != 0);
      EXPECT_EQ(Checked(dlg, IDC_SHOW_INFO), row.showInfo != 0);
      EXPECT_EQ(Enabled(dlg, IDC_COLOR_BUTTON), row.useMenuColor == 0);
      EXPECT_EQ(Enabled(dlg, IDC_FONT_BUTTON), row.showInfo != 0);
      EXPECT_EQ(FocusId(dlg), IDOK) << "the first tab stop has the focus";
      // Two rounds turn each box over and back, so both directions of the enabling are seen
      // whichever state the row began with.
      for (int i = 0; i < 2; ++i) {
        Click(dlg, IDC_USE_MENU_COLOR);
        EXPECT_EQ(Enabled(dlg, IDC_COLOR_BUTTON), !Checked(dlg, IDC_USE_MENU_COLOR));
        Click(dlg, IDC_SHOW_INFO);
        EXPECT_EQ(Enabled(dlg, IDC_FONT_BUTTON), Checked(dlg, IDC_SHOW_INFO));
      }
      Click(dlg, IDCANCEL);
    });
    // The boxes are back where they began, yet the third row would still expose a write: its 5, 3
    // and 2 would return as 1, since OK stores booleans as 0 or 1.
    EXPECT_TRUE(ReadRecord() == v) << "Cancel wrote to the record";
  }
}

// SetText reaches the fields without the ES_NUMBER filter, which stops only typed characters, so
// letters and minus signs can be tried. Text without a number and numbers out of range store 0 and
// do not wrap: 2147483648 must not become a negative width. Negative numbers within range are
// kept.
TEST(SettingsDialog, OkStoresWhatTheControlsHold) {
  const struct {
    const wchar_t* width;
    const wchar_t* height;
    LONG xmax, ymax;
  } rows[] = {
      {L"150", L"90", 150, 90},
      {L"", L"0", 0, 0},                        // an emptied field stores 0
      {L"4294967296", L"2147483648", 0, 0},     // beyond a signed 32-bit number
      {L"2147483646", L"-2147483647", 2147483646, -2147483647},
      {L"abc", L"-5", 0, -5},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "width \"" << testing::PrintToString(std::wstring(row.width)) << "\"");
    Values v = Sample();
    v.UseMenuColor = 7;  // booleans are stored as 0 or 1
    v.ExpandBitmap = 0;
    v.ShowInfo = 9;
    WriteRecord(v);
    OpenSettings(nullptr, [&](HWND dlg) {
      SetText(dlg, IDC_XMAX, row.width);
      SetText(dlg, IDC_YMAX, row.height);
      // Only this box is clicked, from 0 to 1. The other two stay ticked, so their 7 and 9 turning
      // into 1 comes from storing and not from a click.
      Click(dlg, IDC_EXPAND_BITMAP);
      Click(dlg, IDOK);
    });
    // Starting from the stored record and changing just the five fields that the dialog rewrites
    // lets the whole comparison below cover the font and all the colours.
    Values expected = v;
    expected.xmax = row.xmax;
    expected.ymax = row.ymax;
    expected.UseMenuColor = 1;
    expected.ExpandBitmap = 1;
    expected.ShowInfo = 1;
    const Values got = ReadRecord();
    EXPECT_EQ(got.xmax, expected.xmax);
    EXPECT_EQ(got.ymax, expected.ymax);
    EXPECT_EQ(got.UseMenuColor, 1);
    EXPECT_EQ(got.ExpandBitmap, 1);
    EXPECT_EQ(got.ShowInfo, 1);
    EXPECT_TRUE(got == expected) << "other fields changed";
  }
  // And off as 0.
  Values v = Sample();
  // ShowInfo is already 1 in the sample, so all three boxes start ticked and one click on each
  // clears it.
  v.UseMenuColor = 1;
  v.ExpandBitmap = 1;
  WriteRecord(v);
  OpenSettings(nullptr, [&](HWND dlg) {
    Click(dlg, IDC_USE_MENU_COLOR);
    Click(dlg, IDC_EXPAND_BITMAP);
    Click(dlg, IDC_SHOW_INFO);
    Click(dlg, IDOK);
  });
  const Values got = ReadRecord();
  EXPECT_EQ(got.UseMenuColor, 0);
  EXPECT_EQ(got.ExpandBitmap, 0);
  EXPECT_EQ(got.ShowInfo, 0);
}

// The keys are posted, not sent: only a message taken from the queue passes through the dialog's
// message loop, which turns Escape into Cancel and Enter into the default button. A sent key would
// go straight to the edit control. The key data carry a repeat count of 1 and the scan codes 1 and
// 0x1C.
TEST(SettingsDialog, KeysButtonsAndCloseBoxEndAsOkOrCancel) {
  const struct {
    const char* how;
    std::function<void(HWND)> leave;
    bool stores;
  } rows[] = {
      {"Cancel button", [](HWND dlg) { Click(dlg, IDCANCEL); }, false},
      {"Escape key", [](HWND dlg) { PostMessageW(Item(dlg, IDC_XMAX), WM_KEYDOWN, VK_ESCAPE, 0x00010001); }, false},
      {"close box", [](HWND dlg) { PostMessageW(dlg, WM_SYSCOMMAND, SC_CLOSE, 0); }, false},
      {"WM_CLOSE", [](HWND dlg) { PostMessageW(dlg, WM_CLOSE, 0, 0); }, false},
      {"OK button", [](HWND dlg) { Click(dlg, IDOK); }, true},
      {"Enter in the width field", [](HWND dlg) { PostMessageW(Item(dlg, IDC_XMAX), WM_KEYDOWN, VK_RETURN, 0x001C0001); }, true},
      {"Enter in the height field", [](HWND dlg) { PostMessageW(Item(dlg, IDC_YMAX), WM_KEYDOWN, VK_RETURN, 0x001C0001); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.how);
    const Values before = Sample();
    WriteRecord(before);
    OpenSettings(nullptr, [&](HWND dlg) {
      // Three fields are changed before leaving, so a cancel that kept any of them is noticed.
      // Both boxes are clear in the sample and a single click ticks each.
      SetText(dlg, IDC_XMAX, L"77");
      Click(dlg, IDC_EXPAND_BITMAP);
      Click(dlg, IDC_USE_MENU_COLOR);
      row.leave(dlg);
    });
    const Values after = ReadRecord();
    if (row.stores) {
      EXPECT_EQ(after.xmax, 77);
      EXPECT_EQ(after.ExpandBitmap, 1);
      EXPECT_EQ(after.UseMenuColor, 1);
    } else {
      EXPECT_TRUE(after == before) << "a cancelled dialog changed the record";
    }
  }
}

const wchar_t kSettingsKey[] = L"Software\\Halvendor\\Quorvel";

// Reads the registry directly, without the settings class whose writing is being tested.
// RRF_RT_ANY lets any type through, so type and size are checked by hand: the same number stored
// as a REG_DWORD counts as not stored.
bool StoredXmax(LONG* out) {
  DWORD size = sizeof(*out), type = 0;
  return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"xmax", RRF_RT_ANY, &type, out, &size) == ERROR_SUCCESS &&
         type == REG_BINARY && size == 4;
}

// With no type, data or size asked for, the call just tells whether the value exists.
bool StoredValueExists(const wchar_t* name) {
  return RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_ANY, nullptr, nullptr, nullptr) ==
         ERROR_SUCCESS;
}

TEST(SettingsDialog, OkSavesTheRecordAtOnceCancelWritesNothing) {
  // Clears what earlier tests left. The result is ignored because the key may not exist yet;
  // WriteRecord then stores the sample.
  RegDeleteTreeW(HKEY_CURRENT_USER, kSettingsKey);
  WriteRecord(Sample());
  // A value missing from the key shows whether anything was written.
  ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"ShowInfo"), ERROR_SUCCESS);
  OpenSettings(nullptr, [&](HWND dlg) {
    SetText(dlg, IDC_XMAX, L"555");
    Click(dlg, IDCANCEL);
  });
  LONG stored = 0;
  EXPECT_TRUE(StoredXmax(&stored));
  // The width must still be the sample's 321, not the 555 typed before Cancel.
  EXPECT_EQ(stored, Sample().xmax) << "Cancel stored the width";
  EXPECT_FALSE(StoredValueExists(L"ShowInfo")) << "Cancel wrote to the registry";

  OpenSettings(nullptr, [&](HWND dlg) {
    SetText(dlg, IDC_XMAX, L"555");
    Click(dlg, IDOK);
  });
  ASSERT_TRUE(StoredXmax(&stored)) << "OK did not save";
  EXPECT_EQ(stored, 555);
  // A record loaded afresh, as the next process would, finds the whole OK.
  Values expected = Sample();
  // Only the width differs from the sample. ShowInfo is expected as 1 although its value was
  // deleted above, so OK has to write the complete record and not just the edited field.
  expected.xmax = 555;
  EXPECT_TRUE(StoredValueExists(L"ShowInfo"));
  EXPECT_TRUE(StoredValues() == expected);
}

// Another process stored new values after this one had read its own: the
// next opening shows them, and OK, changing one field, keeps the others as
// the other process left them (not as this process had read them).
TEST(SettingsDialog, OpeningShowsWhatAnotherProcessStoredAndOkKeepsIt) {
  // In each row storedElsewhere changes the record behind this process's back, check looks for
  // that change in the dialog, edit makes the user's change, and edited applies the same change to
  // the expected record. The two changes touch different fields, so each can be told apart in the
  // result.
  const struct {
    const char* what;
    std::function<void(Values&)> storedElsewhere;
    std::function<void(HWND)> check;  // what the dialog shows of it
    std::function<void(HWND)> edit;
    std::function<void(Values&)> edited;
  } rows[] = {
      {"width stored elsewhere, height edited", [](Values& v) { v.xmax = 150; },
       [](HWND dlg) { EXPECT_EQ(Text(dlg, IDC_XMAX), L"150"); },
       [](HWND dlg) { SetText(dlg, IDC_YMAX, L"90"); }, [](Values& v) { v.ymax = 90; }},
      {"menu colour stored elsewhere, enlargement edited", [](Values& v) { v.UseMenuColor = 1; },
       [](HWND dlg) {
         EXPECT_TRUE(Checked(dlg, IDC_USE_MENU_COLOR));
         EXPECT_FALSE(Enabled(dlg, IDC_COLOR_BUTTON));
       },
       [](HWND dlg) { Click(dlg, IDC_EXPAND_BITMAP); }, [](Values& v) { v.ExpandBitmap = !v.ExpandBitmap; }},
      {"colours and font stored elsewhere, width edited",
       [](Values& v) {
         v.BackColor = RGB(1, 2, 3);
         v.CustColor[5] = RGB(4, 5, 6);
         v.InfoFont.lfHeight = -21;
       },
       [](HWND) {}, [](HWND dlg) { SetText(dlg, IDC_XMAX, L"64"); }, [](Values& v) { v.xmax = 64; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    WriteRecord(Sample());
    // This reading matters beyond its check: it makes g_Settings read the old values first, so a
    // dialog that went on using them would be caught.
    ASSERT_TRUE(ReadRecord() == Sample()) << "this process read the sample";
    Values elsewhere = Sample();
    row.storedElsewhere(elsewhere);
    WriteRecord(elsewhere);
    OpenSettings(nullptr, [&](HWND dlg) {
      row.check(dlg);
      row.edit(dlg);
      Click(dlg, IDOK);
    });
    // Built on the other process's record. In the first row that gives 150 x 90; an OK that put
    // back this process's earlier reading would give 321 x 90.
    Values expected = elsewhere;
    row.edited(expected);
    EXPECT_TRUE(StoredValues() == expected) << "OK put back what this process had read";
    EXPECT_TRUE(ReadRecord() == expected);
  }
}

// A grey 24-bit BMP of w x h pixels in the temp folder.
std::wstring WriteBmp(const wchar_t* name, int w, int h) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // GetTempPathW returns the folder with its trailing backslash, so the name follows directly.
  const std::wstring path = std::wstring(dir) + name;
  qvtest::WriteFileBytes(path, qvtest::SolidBitmap(w, h, 0x808080));
  return path;
}

// Returns 0 x 0 when rendering fails or gives no bitmap, so the caller's size checks fail plainly
// and no unfilled BITMAP is read.
SIZE ThumbnailSize(const std::wstring& picture) {
  const qvtest::RenderedBitmap r(picture);
  BITMAP bm = {};
  if (!r.result || !r.bitmap || !GetObjectW(r.bitmap, sizeof(bm), &bm)) return {0, 0};
  return {bm.bmWidth, bm.bmHeight};
}

// The picture is fitted with its proportions kept: 400 x 200 in a box of 100 x 100 shrinks by four
// to 100 x 50, in 200 x 200 by two to 200 x 100, and in 50 x 50 by eight to 50 x 25. The width is
// the limiting side each time.
TEST(SettingsDialog, NextThumbnailUsesTheSizesOfTheOk) {
  const std::wstring picture = WriteBmp(L"qv_dialog_400x200.bmp", 400, 200);
  Values v = Sample();
  v.ShowInfo = 0;  // no captions: the bitmap is the fitted picture
  v.ExpandBitmap = 0;
  v.xmax = v.ymax = 100;
  WriteRecord(v);
  SIZE before = ThumbnailSize(picture);
  EXPECT_EQ(before.cx, 100);
  EXPECT_EQ(before.cy, 50);
  OpenSettings(nullptr, [&](HWND dlg) {
    SetText(dlg, IDC_XMAX, L"200");
    SetText(dlg, IDC_YMAX, L"200");
    Click(dlg, IDOK);
  });
  SIZE after = ThumbnailSize(picture);
  EXPECT_EQ(after.cx, 200);
  EXPECT_EQ(after.cy, 100);
  // And sizes another process stored since: the next thumbnail has them.
  v.xmax = v.ymax = 50;
  WriteRecord(v);
  SIZE elsewhere = ThumbnailSize(picture);
  EXPECT_EQ(elsewhere.cx, 50);
  EXPECT_EQ(elsewhere.cy, 25);
  DeleteFileW(picture.c_str());
}

// ------------------------------------------------------------- colour button

// The button's client area as the screen shows it.
struct Image {
  int w = 0, h = 0;
  // Pixels lie row by row without padding: in an image 100 wide, (3, 2) is entry 203. At does not
  // check its arguments, so callers keep them within w and h.
  std::vector<COLORREF> px;
  COLORREF At(int x, int y) const { return px[y * w + x]; }
};

// The pixels read hold red in the high byte, while a COLORREF holds it in the low one. Swapping
// them here lets tests compare with RGB and GetSysColor directly: 0xC828A0 becomes RGB(200, 40,
// 160).
Image CaptureDc(HDC src, int w, int h) {
  const qvtest::BitmapPixels p = qvtest::ReadDc(src, 0, 0, w, h);
  Image img;
  img.w = p.width;
  img.h = p.height;
  for (uint32_t v : p.px) img.px.push_back(RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
  return img;
}

// A client rectangle starts at 0, 0, so its right and bottom are the width and height.
Image CaptureWindow(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  HDC dc = GetDC(hwnd);
  Image img = CaptureDc(dc, rc.right, rc.bottom);
  ReleaseDC(hwnd, dc);
  return img;
}

// Where the caption and the swatch of the colour button lie: the caption's
// extent in the button's font, centred with the swatch inside the frame.
struct ButtonLayout {
  RECT caption;
  RECT swatch;
};

// Works out the layout anew from the button's size, font and caption, without asking the dialog
// code. The frame is drawn into a scratch bitmap solely for DFCS_ADJUSTRECT, which shrinks inner
// to the area inside the frame.
ButtonLayout LayoutOf(HWND button) {
  RECT inner;
  GetClientRect(button, &inner);
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, inner.right, inner.bottom);
  HGDIOBJ oldBmp = SelectObject(mem, bmp);
  DrawFrameControl(mem, &inner, DFC_BUTTON, DFCS_BUTTONPUSH | DFCS_ADJUSTRECT);
  // A new memory DC has the system font selected. Without the button's own font the measured
  // caption would have the wrong width and height, and everything placed from them would be off.
  HGDIOBJ oldFont = SelectObject(mem, reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)));
  const std::wstring caption = qvtest::WindowText(button);
  SIZE ext = {};
  GetTextExtentPoint32W(mem, caption.c_str(), static_cast<int>(caption.size()), &ext);
  // The old objects go back first, because a bitmap still selected into a DC cannot be deleted.
  // The font is the button's and is not deleted here.
  SelectObject(mem, oldFont);
  SelectObject(mem, oldBmp);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  // The swatch is a square as high as the text, 4 pixels after it. With inner.right 98,
  // inner.bottom 22 and a caption of 60 x 12, the group is 60 + 4 + 12 = 76 wide, so x is 11 and y
  // is 5: the caption spans 11 to 71 and the swatch 75 to 87.
  const int x = (inner.right - (ext.cx + 4 + ext.cy)) / 2;
  const int y = (inner.bottom - ext.cy) / 2;
  return {{x, y, x + ext.cx, y + ext.cy}, {x + ext.cx + 4, y, x + ext.cx + 4 + ext.cy, y + ext.cy}};
}

// Right and bottom are exclusive, as in Area, so a count equal to Area means that every pixel of
// the rectangle has the colour. The rectangle must lie within the image.
int CountIn(const Image& img, const RECT& r, COLORREF c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += img.At(x, y) == c;
  return n;
}
int Area(const RECT& r) { return (r.right - r.left) * (r.bottom - r.top); }

// Polls until the button's pixels satisfy `ok` (it repaints in its own time).
Image WaitForPixels(HWND button, const std::function<bool(const Image&)>& ok) {
  Image img;
  // The unsigned subtraction stays right when the tick count wraps round. After ten seconds the
  // last capture is returned all the same, and the caller's own expectation then reports what was
  // wrong with it.
  for (DWORD start = GetTickCount(); GetTickCount() - start < 10000; Sleep(20)) {
    img = CaptureWindow(button);
    if (ok(img)) break;
  }
  return img;
}

// The outer two pixels of the button, where the frame lies.
std::vector<COLORREF> Ring(const Image& img) {
  std::vector<COLORREF> r;
  // Pixels are gathered in row order, so the rings of two images of equal size can be compared
  // entry by entry. A button of 100 x 22 gives 2200 - 96 * 18 = 472 of them.
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x)
      if (x < 2 || y < 2 || x >= img.w - 2 || y >= img.h - 2) r.push_back(img.At(x, y));
  return r;
}
// Draws the system's own push button frame in a bitmap compatible with the screen, so that theme
// colours and colour depth match the real button. Only its ring is compared, since the inside has
// no caption or swatch.
Image ReferenceFrame(int w, int h, UINT state) {
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  RECT rc = {0, 0, w, h};
  DrawFrameControl(mem, &rc, DFC_BUTTON, DFCS_BUTTONPUSH | state);
  Image img = CaptureDc(mem, w, h);
  SelectObject(mem, old);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return img;
}

TEST(ColorButton, SwatchGreyedCaptionAndPushedFrame) {
  Values v = Sample();
  v.UseMenuColor = 0;
  v.BackColor = RGB(200, 40, 160);
  WriteRecord(v);
  OpenSettings(nullptr, [&](HWND dlg) {
    HWND button = Item(dlg, IDC_COLOR_BUTTON);
    const ButtonLayout layout = LayoutOf(button);
    // An empty swatch would make every test of the form "count equals area" true as 0 == 0, so it
    // ends the script here.
    ASSERT_GT(Area(layout.swatch), 0);
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);

    // Enabled: the swatch is the chosen colour, exactly where it belongs.
    Image img = WaitForPixels(button, [&](const Image& i) { return CountIn(i, layout.swatch, v.BackColor) == Area(layout.swatch); });
    EXPECT_EQ(CountIn(img, layout.swatch, v.BackColor), Area(layout.swatch));
    // One-pixel columns directly right and left of the swatch. A full swatch alone would also fit
    // one drawn too large; these two must hold none of its colour.
    const RECT beside = {layout.swatch.right, layout.swatch.top, layout.swatch.right + 1, layout.swatch.bottom};
    const RECT gap = {layout.swatch.left - 1, layout.swatch.top, layout.swatch.left, layout.swatch.bottom};
    EXPECT_EQ(CountIn(img, beside, v.BackColor), 0) << "the swatch is cy pixels wide";
    EXPECT_EQ(CountIn(img, gap, v.BackColor), 0) << "the swatch starts 4 pixels after the caption";
    // More than none is all that can be asked, since how many pixels the letters cover depends on
    // the font.
    EXPECT_GT(CountIn(img, layout.caption, text), 0) << "the caption is drawn in the text colour";
    EXPECT_EQ(Ring(img), Ring(ReferenceFrame(img.w, img.h, 0))) << "raised frame";
    qvtest::SaveWindowShot(button, ShotName(L"color_button_enabled").c_str());

    // Held down: the frame is drawn pushed.
    SendMessageW(button, BM_SETSTATE, TRUE, 0);
    const std::vector<COLORREF> pushed = Ring(ReferenceFrame(img.w, img.h, DFCS_PUSHED));
    // If both frames looked alike, the wait below would succeed on a button that never changed.
    ASSERT_NE(pushed, Ring(ReferenceFrame(img.w, img.h, 0)));
    img = WaitForPixels(button, [&](const Image& i) { return Ring(i) == pushed; });
    EXPECT_EQ(Ring(img), pushed) << "pushed frame";
    SendMessageW(button, BM_SETSTATE, FALSE, 0);

    // Disabled: a greyed caption and a swatch in the shadow colour.
    Click(dlg, IDC_USE_MENU_COLOR);
    ASSERT_FALSE(Enabled(dlg, IDC_COLOR_BUTTON));
    img = WaitForPixels(button, [&](const Image& i) { return CountIn(i, layout.swatch, shadow) == Area(layout.swatch); });
    EXPECT_EQ(CountIn(img, layout.swatch, shadow), Area(layout.swatch));
    EXPECT_EQ(CountIn(img, layout.caption, text), 0) << "no caption pixel in the text colour";
    EXPECT_GT(CountIn(img, layout.caption, shadow), 0) << "the caption is greyed in the shadow colour";
    EXPECT_EQ(CountIn(img, {0, 0, img.w, img.h}, v.BackColor), 0) << "the chosen colour is not shown";
    qvtest::SaveWindowShot(button, ShotName(L"color_button_disabled").c_str());
    Click(dlg, IDCANCEL);
  });
}

// Counts the InvalidateRect calls that this program's own code makes for one
// window. The dialog is linked into the program, so its calls go through the
// program's import table, where the count is taken; the system's own
// redrawing (a window uncovered) does not pass there.
class InvalidationCounter {
public:
  // The watched window, the count and the real function are set before the entry is replaced,
  // because the dialog's thread may call Counting the moment Put returns. These are static, as a
  // plain callback has no object to reach them through, so one counter may exist at a time.
  explicit InvalidationCounter(HWND watched) {
    s_watched = watched;
    s_count = 0;
    m_slot = ImportSlot(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "InvalidateRect")));
    EXPECT_NE(m_slot, nullptr) << "InvalidateRect is not imported from user32";
    if (!m_slot) return;
    s_real = reinterpret_cast<Fn>(*m_slot);
    Put(reinterpret_cast<void*>(&Counting));
  }
  // Puts the real function back when the script's scope ends. If no entry was found, nothing was
  // replaced and nothing is restored.
  ~InvalidationCounter() {
    if (m_slot) Put(reinterpret_cast<void*>(s_real));
  }
  LONG Count() const { return s_count; }

private:
  typedef BOOL(WINAPI* Fn)(HWND, const RECT*, BOOL);
  static BOOL WINAPI Counting(HWND hwnd, const RECT* rc, BOOL erase) {
    // Runs on the thread that calls InvalidateRect while the script reads the count from its own.
    // Calls for other windows go on to the real function uncounted.
    if (hwnd == s_watched) InterlockedIncrement(&s_count);
    return s_real(hwnd, rc, erase);
  }
  // The program's import-table entry that holds `target`.
  static void** ImportSlot(void* target) {
    BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
    // Follows the headers of the running image to its import directory. The loader has written the
    // resolved addresses into the FirstThunk arrays, so the entry is found by comparing addresses,
    // not names. Both lists end with a zeroed element, which stops the loops.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); imp->Name; ++imp) {
      for (auto* t = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk); t->u1.Function; ++t) {
        if (reinterpret_cast<void*>(t->u1.Function) == target) return reinterpret_cast<void**>(&t->u1.Function);
      }
    }
    return nullptr;
  }
  // Import tables may lie in read-only pages, so the protection is lifted for the write and then
  // restored. The atomic exchange means that a thread calling through the entry meanwhile gets
  // either the old or the new function.
  void Put(void* fn) {
    DWORD old;
    VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &old);
    InterlockedExchangePointer(m_slot, fn);
    VirtualProtect(m_slot, sizeof(void*), old, &old);
  }
  void** m_slot = nullptr;
  static inline HWND s_watched = nullptr;
  static inline LONG s_count = 0;
  static inline Fn s_real = nullptr;
};

// Sets the colour dialog's colour through its red, green and blue fields,
// optionally adds it to the custom colours, and confirms or cancels.
void AnswerColorDialog(HWND dlg, COLORREF color, bool addCustom, bool confirm) {
  HWND cc = WaitForChildDialog(dlg);
  if (!cc) return;
  Click(cc, COLOR_MIX);  // open the part with the fields
  // Each text change notifies the colour dialog, which takes over the new component. All three
  // must be in place before the colour is added or confirmed.
  SetText(cc, COLOR_RED, std::to_wstring(GetRValue(color)).c_str());
  SetText(cc, COLOR_GREEN, std::to_wstring(GetGValue(color)).c_str());
  SetText(cc, COLOR_BLUE, std::to_wstring(GetBValue(color)).c_str());
  if (addCustom) Click(cc, COLOR_ADD);
  Click(cc, confirm ? IDOK : IDCANCEL);
  // Waits until the dialog is gone, so that a later WaitForChildDialog cannot find the closing
  // one.
  EXPECT_TRUE(qvtest::WaitForWindowGone(cc));
}

TEST(SettingsDialog, ColourDialogShowsTheColourAtOnceAndOkStoresIt) {
  const COLORREF chosen = RGB(40, 160, 220);
  const Values before = Sample();
  std::vector<int> changedSlots;

  // Cancel runs first and must leave the record as it was; the slots are collected in the OK run
  // alone.
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "settings OK" : "settings Cancel");
    WriteRecord(before);
    OpenSettings(nullptr, [&](HWND dlg) {
      HWND button = Item(dlg, IDC_COLOR_BUTTON);
      const ButtonLayout layout = LayoutOf(button);
      PostClick(dlg, IDC_COLOR_BUTTON);
      AnswerColorDialog(dlg, chosen, true, true);
      const Image img = WaitForPixels(button, [&](const Image& i) { return CountIn(i, layout.swatch, chosen) == Area(layout.swatch); });
      EXPECT_EQ(CountIn(img, layout.swatch, chosen), Area(layout.swatch)) << "the swatch shows the colour before OK";
      Click(dlg, ok ? IDOK : IDCANCEL);
    });
    const Values after = ReadRecord();
    if (!ok) {
      EXPECT_TRUE(after == before) << "Cancel kept the colour or the custom colours";
      continue;
    }
    EXPECT_EQ(after.BackColor, chosen);
    // Which slot receives an added colour is up to the colour dialog, so the changed one is
    // searched for. No sample slot equals the chosen colour, so the addition always shows as a
    // change.
    for (int i = 0; i < 16; ++i)
      if (after.CustColor[i] != before.CustColor[i]) changedSlots.push_back(i);
    ASSERT_EQ(changedSlots.size(), 1u) << "the added custom colour";
    EXPECT_EQ(after.CustColor[changedSlots[0]], chosen);
  }

  // The custom colours reach the next opening's colour dialog and come back
  // from it. A cancelled colour dialog leaves the button as it was drawn: it
  // is not invalidated; a confirmed one invalidates it.
  const Values stored = ReadRecord();
  OpenSettings(nullptr, [&](HWND dlg) {
    // Created after the dialog is up and destroyed with the script, so only the two colour dialogs
    // below fall within its count.
    InvalidationCounter redraws(Item(dlg, IDC_COLOR_BUTTON));
    PostClick(dlg, IDC_COLOR_BUTTON);
    AnswerColorDialog(dlg, RGB(1, 2, 3), false, false);
    SendMessageW(dlg, WM_NULL, 0, 0);  // the click's handler has returned
    EXPECT_EQ(redraws.Count(), 0) << "a cancelled colour dialog invalidated the colour button";
    PostClick(dlg, IDC_COLOR_BUTTON);
    HWND cc = WaitForChildDialog(dlg);
    if (cc) {
      // Confirmed without touching anything: the dialog has to hand back the colour and custom
      // colours it was given, or the final comparison with the stored record fails.
      Click(cc, IDOK);
      EXPECT_TRUE(qvtest::WaitForWindowGone(cc));
    }
    SendMessageW(dlg, WM_NULL, 0, 0);
    // The count is not reset in between, so 1 is the total of the cancelled and the confirmed
    // dialog.
    EXPECT_EQ(redraws.Count(), 1) << "a confirmed colour dialog invalidates the colour button once";
    Click(dlg, IDOK);
  });
  EXPECT_TRUE(ReadRecord() == stored) << "custom colours or colour lost between openings";
}

// ---------------------------------------------------------------------- font

TEST(SettingsDialog, FontDialogEditsTheFontCopyOnly) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "settings OK" : "settings Cancel");
    const Values before = Sample();
    WriteRecord(before);
    std::wstring face;
    int points = 0;
    OpenSettings(nullptr, [&](HWND dlg) {
      PostClick(dlg, IDC_FONT_BUTTON);
      HWND cf = WaitForChildDialog(dlg);
      // Without a font dialog the script still has to close the settings dialog, or the opening
      // thread would remain in it.
      if (!cf) return Click(dlg, IDCANCEL);
      // A face other than the current one, and the last size offered.
      HWND faces = Item(cf, cmb1);
      const int nFaces = static_cast<int>(SendMessageW(faces, CB_GETCOUNT, 0, 0));
      const int current = static_cast<int>(SendMessageW(faces, CB_GETCURSEL, 0, 0));
      ASSERT_GT(nFaces, 1);
      // Takes the last face, or the first if the last is already selected, so that the face really
      // changes.
      const int pick = current == nFaces - 1 ? 0 : nFaces - 1;
      SendMessageW(faces, CB_SETCURSEL, pick, 0);
      // CB_SETCURSEL does not notify the parent. The font dialog adopts the choice only on
      // CBN_SELCHANGE, so the script sends it, here and for the size.
      SendMessageW(cf, WM_COMMAND, MAKEWPARAM(cmb1, CBN_SELCHANGE), reinterpret_cast<LPARAM>(faces));
      wchar_t buf[LF_FACESIZE] = {};
      SendMessageW(faces, CB_GETLBTEXT, pick, reinterpret_cast<LPARAM>(buf));
      face = buf;
      // Read after the face was chosen, since the sizes offered depend on the face.
      HWND sizes = Item(cf, cmb3);
      const int nSizes = static_cast<int>(SendMessageW(sizes, CB_GETCOUNT, 0, 0));
      ASSERT_GT(nSizes, 0);
      SendMessageW(sizes, CB_SETCURSEL, nSizes - 1, 0);
      SendMessageW(cf, WM_COMMAND, MAKEWPARAM(cmb3, CBN_SELCHANGE), reinterpret_cast<LPARAM>(sizes));
      SendMessageW(sizes, CB_GETLBTEXT, nSizes - 1, reinterpret_cast<LPARAM>(buf));
      points = _wtoi(buf);
      Click(cf, IDOK);
      EXPECT_TRUE(qvtest::WaitForWindowGone(cf));
      Click(dlg, ok ? IDOK : IDCANCEL);
    });
    const Values after = ReadRecord();
    if (!ok) {
      EXPECT_TRUE(after == before) << "Cancel kept the font";
      continue;
    }
    char ansiFace[LF_FACESIZE] = {};
    WideCharToMultiByte(CP_ACP, 0, face.c_str(), -1, ansiFace, LF_FACESIZE, nullptr, nullptr);
    EXPECT_STREQ(after.InfoFont.lfFaceName, ansiFace) << "the face, in the ANSI code page";
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_GT(points, 0);
    // Converts points to pixels at the screen's resolution, negative for a character height: 72
    // points at 96 dpi are -96, and 9 points are -12.
    EXPECT_EQ(after.InfoFont.lfHeight, -MulDiv(points, dpi, 72)) << points << " points";
    Values rest = after;
    // Choosing a face can change further font members, such as the character set, so the old font
    // is put in whole and the comparison covers everything else.
    rest.InfoFont = before.InfoFont;
    EXPECT_TRUE(rest == before) << "only the font changed";
  }
}

// ---------------------------------------------------------------------- tips

std::mutex g_relayMutex;
// Filled by the hook on the dialog's thread and emptied by the script on the helper thread, so
// access goes through g_relayMutex.
std::vector<MSG> g_relayed;
HWND g_tipWindow;
// This hook sees sent messages before their window does. The MSG behind lParam is guaranteed only
// while the relay message is being sent, so it is copied at once. The message is then passed on,
// so the tooltip still receives it.
LRESULT CALLBACK RelayWatch(int code, WPARAM wParam, LPARAM lParam) {
  const auto* cwp = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && cwp->message == TTM_RELAYEVENT) {
    std::lock_guard<std::mutex> lock(g_relayMutex);
    if (cwp->hwnd == g_tipWindow) g_relayed.push_back(*reinterpret_cast<const MSG*>(cwp->lParam));
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}
// Swapping empties the list under the lock, so each call returns just what was relayed since the
// one before.
std::vector<MSG> TakeRelayed() {
  std::lock_guard<std::mutex> lock(g_relayMutex);
  std::vector<MSG> r;
  r.swap(g_relayed);
  return r;
}

struct TooltipSearch {
  HWND dlg, found;
  int count;
};
// Returns TRUE even after a match, so that the enumeration goes on and count reveals a second
// tooltip. Class names ignore case, hence the comparison without it.
BOOL CALLBACK FindTooltipProc(HWND hwnd, LPARAM lp) {
  auto* f = reinterpret_cast<TooltipSearch*>(lp);
  wchar_t cls[64];
  GetClassNameW(hwnd, cls, 64);
  if (lstrcmpiW(cls, TOOLTIPS_CLASSW) == 0 && GetWindow(hwnd, GW_OWNER) == f->dlg) {
    f->found = hwnd;
    ++f->count;
  }
  return TRUE;
}

// A tooltip is an owned popup and not a child of the dialog, so it is sought among the thread's
// top-level windows by its owner.
HWND FindTooltip(HWND dlg) {
  TooltipSearch f = {dlg, nullptr, 0};
  EnumThreadWindows(GetWindowThreadProcessId(dlg, nullptr), FindTooltipProc, reinterpret_cast<LPARAM>(&f));
  EXPECT_EQ(f.count, 1) << "one tooltip window owned by the dialog";
  return f.found;
}

TEST(SettingsTips, SevenToolsWithTheirControlsStrings) {
  WriteRecord(Sample());
  OpenSettings(nullptr, [&](HWND dlg) {
    HWND tip = FindTooltip(dlg);
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(GetWindowLongW(tip, GWL_STYLE) & TTS_ALWAYSTIP) << "tips also while the dialog is inactive";
    EXPECT_EQ(SendMessageW(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 0) << "no delay before a tip";
    EXPECT_EQ(SendMessageW(tip, TTM_GETMAXTIPWIDTH, 0, 0), 200);
    ASSERT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 7);
    // The order in which the tools must have been added, by control id; the enumeration below goes
    // by that index.
    const int order[] = {204, 203, 201, 202, 206, 207, 208};
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(testing::Message() << "tool " << i);
      char textBuffer[256] = {};  // the tooltip copies the text only into a buffer
      TOOLINFOA ti = {};
      // The version 2 size ends before the last member of the newer structure, which keeps it
      // acceptable to older versions of the common controls.
      ti.cbSize = TTTOOLINFOA_V2_SIZE;
      ti.lpszText = textBuffer;
      ASSERT_TRUE(SendMessageA(tip, TTM_ENUMTOOLSA, i, reinterpret_cast<LPARAM>(&ti)));
      HWND control = reinterpret_cast<HWND>(ti.uId);
      EXPECT_EQ(GetDlgCtrlID(control), order[i]);
      EXPECT_EQ(GetParent(control), dlg);
      EXPECT_TRUE(ti.uFlags & TTF_IDISHWND);
      EXPECT_FALSE(ti.uFlags & TTF_SUBCLASS) << "the relay, not the tooltip, watches the control";
      // Compares the pointer value, not characters: the tool must hold the resource id itself,
      // from which the tooltip loads the string out of ti.hinst. The text it then shows is read
      // separately below.
      EXPECT_EQ(ti.lpszText, MAKEINTRESOURCEA(order[i])) << "the text is the string of the control id";
      EXPECT_EQ(ti.hinst, GetModuleHandleW(nullptr));
      wchar_t text[256] = {};
      TOOLINFOW tw = {};
      tw.cbSize = TTTOOLINFOW_V2_SIZE;
      tw.uFlags = TTF_IDISHWND;
      tw.uId = ti.uId;
      tw.lpszText = text;
      SendMessageW(tip, TTM_GETTEXTW, 256, reinterpret_cast<LPARAM>(&tw));
      EXPECT_EQ(std::wstring(text), HelpText(order[i]));
    }
    Click(dlg, IDCANCEL);
  });
}

TEST(SettingsTips, MouseMessagesReachTheTooltipAndTheControl) {
  Values v = Sample();
  v.ExpandBitmap = 0;
  WriteRecord(v);
  // OpenSettings shows the dialog on the calling thread, so a hook on this thread sees the
  // messages sent to the dialog's windows.
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, RelayWatch, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  SetCursorPos(0, 0);  // away from the dialog
  OpenSettings(nullptr, [&](HWND dlg) {
    {
      // The braces release the lock before the first message is sent. RelayWatch takes the same
      // mutex on the dialog's thread, and the script waits inside SendMessageW for that thread, so
      // holding it longer would block both.
      std::lock_guard<std::mutex> lock(g_relayMutex);
      g_tipWindow = FindTooltip(dlg);
      g_relayed.clear();
    }
    HWND check = Item(dlg, IDC_EXPAND_BITMAP);
    // Every message around the mouse range, at a point outside the control so
    // that the check box does not toggle.
    const LPARAM outside = MAKELPARAM(static_cast<WORD>(-5), static_cast<WORD>(-5));
    std::vector<UINT> expected;
    // Runs from 0x01FF to 0x020B, one message beyond each end of the relayed range, so 13 are sent
    // and 11 must arrive. The wParam 0x1234 marks them as the test's own.
    for (UINT msg = WM_MOUSEFIRST - 1; msg <= 0x020B; ++msg) {
      SendMessageW(check, msg, 0x1234, outside);
      if (msg >= WM_MOUSEFIRST && msg <= 0x020A) expected.push_back(msg);
    }
    SendMessageW(check, WM_LBUTTONUP, 0, outside);  // end what the double click began
    std::vector<MSG> relayed = TakeRelayed();
    std::vector<UINT> got;
    for (const MSG& m : relayed) {
      if (m.wParam != 0x1234) continue;  // the cleanup, or the real pointer's own messages
      got.push_back(m.message);
      EXPECT_EQ(m.hwnd, check);
      EXPECT_EQ(m.wParam, 0x1234u);
      EXPECT_EQ(m.lParam, outside);
      // The relay fills in just the window, message and two parameters; time and point must be
      // zero, not leftover memory.
      EXPECT_EQ(m.time, 0u);
      EXPECT_EQ(m.pt.x, 0);
      EXPECT_EQ(m.pt.y, 0);
    }
    EXPECT_EQ(got, expected) << "WM_MOUSEMOVE through WM_MOUSEWHEEL, and nothing else";
    EXPECT_FALSE(Checked(dlg, IDC_EXPAND_BITMAP));

    // A click inside still toggles the box, and typing still types.
    const LPARAM inside = MAKELPARAM(2, 2);
    SendMessageW(check, WM_LBUTTONDOWN, MK_LBUTTON, inside);
    SendMessageW(check, WM_LBUTTONUP, 0, inside);
    EXPECT_TRUE(Checked(dlg, IDC_EXPAND_BITMAP)) << "the relay consumed the click";
    relayed = TakeRelayed();
    // Exactly the press and the release: the list was emptied before them, and the real pointer
    // was moved away from the dialog.
    ASSERT_EQ(relayed.size(), 2u);
    EXPECT_EQ(relayed[0].message, static_cast<UINT>(WM_LBUTTONDOWN));
    EXPECT_EQ(relayed[1].message, static_cast<UINT>(WM_LBUTTONUP));
    SetText(dlg, IDC_XMAX, L"1");
    // Setting the text leaves the caret in front of it. End moves it behind the 1, so that the
    // typed 5 makes 15 and not 51.
    SendMessageW(Item(dlg, IDC_XMAX), WM_KEYDOWN, VK_END, 0x014F0001);
    SendMessageW(Item(dlg, IDC_XMAX), WM_CHAR, L'5', 0x00060001);
    EXPECT_EQ(Text(dlg, IDC_XMAX), L"15");
    EXPECT_TRUE(TakeRelayed().empty()) << "keys are not relayed";
    Click(dlg, IDOK);
  });
  UnhookWindowsHookEx(hook);
  EXPECT_EQ(ReadRecord().ExpandBitmap, 1);
  EXPECT_EQ(ReadRecord().xmax, 15);
}

TEST(SettingsTips, RestingOnTheWidthFieldShowsItsTipWrapped) {
  WriteRecord(Sample());
  OpenSettings(nullptr, [&](HWND dlg) {
    HWND tip = FindTooltip(dlg);
    HWND edit = Item(dlg, IDC_XMAX);
    RECT rc;
    GetWindowRect(edit, &rc);
    const POINT center = {(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    // The real pointer is placed as well, since a tooltip works with the actual cursor position
    // and not only with the relayed messages.
    SetCursorPos(center.x, center.y);
    bool shown = false;
    for (DWORD start = GetTickCount(); !shown && GetTickCount() - start < 10000; Sleep(20)) {
      POINT client = center;
      ScreenToClient(edit, &client);
      // Sent again in each round, because the tooltip learns of the pointer through the relay and
      // one early move might not be enough.
      SendMessageW(edit, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
      TOOLINFOW ti = {};
      ti.cbSize = TTTOOLINFOW_V2_SIZE;
      // Three things must hold together: a tool is current, it is the width field's and not a
      // neighbour's, and the window is visible. The size check below also rules out a tip not yet
      // laid out.
      shown = SendMessageW(tip, TTM_GETCURRENTTOOLW, 0, reinterpret_cast<LPARAM>(&ti)) &&
              reinterpret_cast<HWND>(ti.uId) == edit && IsWindowVisible(tip);
      RECT tr;
      GetWindowRect(tip, &tr);
      shown = shown && tr.right > tr.left;
    }
    ASSERT_TRUE(shown) << "the tip of the width field did not show";
    RECT tr, dr, both;
    GetWindowRect(tip, &tr);
    GetWindowRect(dlg, &dr);
    // Wrapped at 200 pixels: narrower than the text on one line, several lines high.
    EXPECT_LE(tr.right - tr.left, 200 + 40);
    EXPECT_GT(tr.bottom - tr.top, 2 * 12);
    // The tip draws its text in its own time.
    const COLORREF ink = GetSysColor(COLOR_INFOTEXT);
    const Image drawn = WaitForPixels(tip, [&](const Image& i) { return CountIn(i, {0, 0, i.w, i.h}, ink) > 0; });
    EXPECT_GT(CountIn(drawn, {0, 0, drawn.w, drawn.h}, ink), 0) << "the tip shows text";
    UnionRect(&both, &tr, &dr);
    qvtest::SaveScreenRect(both, ShotName(L"settings_dialog_tip").c_str());
    Click(dlg, IDCANCEL);
  });
}

// ------------------------------------------------------------------ centring

HWND MakeOwner(const RECT& r, int show) {
  // Static is a predefined class, so no window class has to be registered. A negative show value
  // leaves the window unshown. The caller destroys it.
  HWND w = CreateWindowExW(0, L"Static", L"owner", WS_OVERLAPPEDWINDOW, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
  if (show >= 0) ShowWindow(w, show);
  return w;
}

// The primary monitor without the taskbar and other docked bars.
RECT WorkArea() {
  RECT r;
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
  return r;
}

TEST(SettingsDialog, CentredOnAVisibleOwnerElseOnTheWorkArea) {
  WriteRecord(Sample());
  const RECT work = WorkArea();
  // The second and third rows put the owner's centre outside the work area, to force the clamping:
  // 50 pixels beyond the right edge and 290 above the top. A hidden or minimised owner still owns
  // the dialog but does not position it.
  const struct {
    const char* name;
    RECT owner;
    int show;  // -1: no owner window shown; ShowWindow code otherwise
    bool hasOwner;
    bool onOwner;
  } rows[] = {
      {"visible owner", {100, 120, 700, 620}, SW_SHOWNORMAL, true, true},
      {"owner at the right edge", {work.right - 200, 300, work.right + 300, 600}, SW_SHOWNORMAL, true, true},
      {"owner above the top", {200, work.top - 600, 700, work.top + 20}, SW_SHOWNORMAL, true, true},
      {"hidden owner", {100, 120, 700, 620}, SW_HIDE, true, false},
      {"minimised owner", {100, 120, 700, 620}, SW_MINIMIZE, true, false},
      {"no owner", {0, 0, 0, 0}, -1, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HWND owner = row.hasOwner ? MakeOwner(row.owner, row.show) : nullptr;
    RECT got = {}, ownerRect = {};
    HWND gotOwner = nullptr;
    if (owner) GetWindowRect(owner, &ownerRect);
    OpenSettings(owner, [&](HWND dlg) {
      GetWindowRect(dlg, &got);
      gotOwner = GetWindow(dlg, GW_OWNER);
      Click(dlg, IDCANCEL);
    });
    EXPECT_EQ(gotOwner, owner);
    const RECT c = row.onOwner ? ownerRect : work;
    const int w = got.right - got.left, h = got.bottom - got.top;
    // The halves are taken separately and the comparison is exact, so the grouping matters: for an
    // owner from 100 to 700 and a width of 321 this gives 400 - 160 = 240, while (800 - 321) / 2
    // would give 239.
    int x = (c.left + c.right) / 2 - w / 2, y = (c.top + c.bottom) / 2 - h / 2;
    // Left and top win when the dialog would stick out there; otherwise it is moved back from the
    // right or bottom edge just far enough to fit.
    x = x < work.left ? work.left : (x + w > work.right ? work.right - w : x);
    y = y < work.top ? work.top : (y + h > work.bottom ? work.bottom - h : y);
    EXPECT_EQ(got.left, x);
    EXPECT_EQ(got.top, y);
    EXPECT_GE(got.left, work.left);
    EXPECT_LE(got.right, work.right);
    if (owner) DestroyWindow(owner);
  }
}

TEST(SettingsDialog, SettingsCommandIsOwnedByTheActiveWindow) {
  WriteRecord(Sample());
  HWND active = MakeOwner({300, 200, 900, 700}, SW_SHOWNORMAL);
  // RunSettingsCommand receives no window, so the owner must come from the thread's active window.
  // The check below makes sure that the precondition holds before the command runs.
  SetActiveWindow(active);
  ASSERT_EQ(GetActiveWindow(), active);
  RECT ownerRect;
  GetWindowRect(active, &ownerRect);
  HWND gotOwner = nullptr;
  RECT got = {};
  EXPECT_TRUE(qvtest::DriveDialog(kTitle, [] { RunSettingsCommand(); }, [&](HWND dlg) {
    gotOwner = GetWindow(dlg, GW_OWNER);
    GetWindowRect(dlg, &got);
    SetText(dlg, IDC_YMAX, L"64");
    Click(dlg, IDOK);
  }));
  EXPECT_EQ(gotOwner, active);
  EXPECT_EQ(got.left, (ownerRect.left + ownerRect.right) / 2 - (got.right - got.left) / 2) << "centred on it";
  EXPECT_EQ(got.top, (ownerRect.top + ownerRect.bottom) / 2 - (got.bottom - got.top) / 2);
  EXPECT_EQ(ReadRecord().ymax, 64);
  DestroyWindow(active);
}

// --------------------------------------------------------------- concurrency

TEST(SettingsDialog, TwoDialogsOnTwoThreadsNeverShowHalfAnOk) {
  // Each OK writes a value n into both sizes and n's parity into the three
  // booleans; a reader that holds the lock as the renderer does must always
  // find one OK's values, never a mix.
  Values start = Sample();
  // The starting record must itself pass the reader's check: 0 in both sizes and 0, its parity, in
  // the booleans. Otherwise a reading before the first OK would count as mixed.
  start.xmax = start.ymax = 0;
  start.UseMenuColor = start.ExpandBitmap = start.ShowInfo = 0;
  WriteRecord(start);
  std::atomic<int> running{2};
  std::atomic<int> mixed{0}, reads{0};
  std::thread reader([&] {
    // Each dialog thread lowers the counter after its last round, so the reader runs until both
    // are finished.
    while (running > 0) {
      const Values v = ReadRecord();
      const BOOL odd = v.xmax & 1;
      // With n = 1001 both sizes are 1001 and all booleans 1; a reading with 1001 and 1002, or
      // with 1001 and a boolean of 0, is a mix of two OKs.
      if (v.xmax != v.ymax || v.UseMenuColor != odd || v.ExpandBitmap != odd || v.ShowInfo != odd) ++mixed;
      ++reads;
      Sleep(0);  // a renderer draws between its readings
    }
  });
  // Wine 8 crashes (a page fault in gdi32's text code, on both targets) when
  // two threads make and paint dialogs at the same moment, with or without
  // the colour button's own drawing; so the two threads open their dialogs in
  // turn, while the reader runs against both.
  std::mutex turn;
  auto dialogs = [&](int base) {
    for (int round = 0; round < 4; ++round) {
      const int n = base + round;
      const std::wstring text = std::to_wstring(n);
      // Taken anew in each round, so that the OKs of both threads can alternate. It also means
      // that no more than one dialog with this title is open at a time.
      std::lock_guard<std::mutex> myTurn(turn);
      OpenSettings(nullptr, [&](HWND dlg) {
        SetText(dlg, IDC_XMAX, text.c_str());
        SetText(dlg, IDC_YMAX, text.c_str());
        // BM_SETCHECK sets the state outright, whatever the previous OK left there, where a click
        // would only turn it over.
        for (int id : {IDC_USE_MENU_COLOR, IDC_EXPAND_BITMAP, IDC_SHOW_INFO})
          SendMessageW(Item(dlg, id), BM_SETCHECK, n & 1, 0);
        Click(dlg, IDOK);
      });
    }
    --running;
  };
  std::thread a(dialogs, 1000), b(dialogs, 2000);
  a.join();
  b.join();
  reader.join();
  EXPECT_EQ(mixed.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_GT(reads.load(), 0);
  const Values end = ReadRecord();
  // Each thread's numbers rise by one per round, from 1000 to 1003 and from 2000 to 2003, so the
  // last OK of all is necessarily the final round of one of them.
  EXPECT_TRUE(end.xmax == 1003 || end.xmax == 2003) << "the last OK wins: " << end.xmax;
  EXPECT_EQ(end.ymax, end.xmax);
}

// ---------------------------------------------------------------- screenshot

TEST(SettingsDialog, Screenshot) {
  Values v = Sample();
  v.UseMenuColor = 0;
  WriteRecord(v);
  OpenSettings(nullptr, [&](HWND dlg) {
    HWND button = Item(dlg, IDC_COLOR_BUTTON);
    const ButtonLayout layout = LayoutOf(button);
    // The picture should show the button fully painted, so the script waits for the swatch. The
    // message after it returns only once the dialog's thread is handling messages again.
    WaitForPixels(button, [&](const Image& i) { return CountIn(i, layout.swatch, v.BackColor) == Area(layout.swatch); });
    SendMessageW(dlg, WM_NULL, 0, 0);
    EXPECT_TRUE(qvtest::SaveWindowShot(dlg, ShotName(L"settings_dialog").c_str()));
    Click(dlg, IDCANCEL);
  });
}

}  // namespace

int main(int argc, char** argv) {
  return qvtest::RunAllTestsUnmanaged(argc, argv);
}
