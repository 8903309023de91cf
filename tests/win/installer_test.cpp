// installer.exe driven as a user would drive it: started from a folder of its
// own, its dialog found, its fields read, its buttons pressed and its message
// boxes answered. Its resources are read from the file as the system reads them.
#include <windows.h>
#include <shellapi.h>
#include <psapi.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>
#include "BitmapPixels.h"
#include "DialogTemplate.h"
#include "TestSupport.h"

namespace {

constexpr DWORD kTimeoutMs = 30000;
constexpr int kInstall = 1000;
constexpr int kUninstall = 1001;
constexpr int kPath = 1005;
constexpr int kVersion = 1006;

const wchar_t kCaption[] = L"Quorvel Ver 2.0 インストーラ";
const wchar_t kNotInstalled[] = L"インストールされていません";
const wchar_t kErrorCaption[] = L"インストールエラー";
const wchar_t kNotFound[] = L"Quorvel.dllが見つかりません";
const wchar_t kInvalid[] = L"Quorvel.dllが不正です";
const wchar_t kRegisterFailed[] = L"Quorvel.dllの登録に失敗しました";
const wchar_t kUnregisterFailed[] = L"Quorvel.dllの登録解除に失敗しました";
const wchar_t kClsid[] = L"{5D0E7A43-93C2-4B6F-A1D8-3E57C02B9F64}";
const wchar_t kSettingsKey[] = L"Software\\Halvendor\\Quorvel";

std::wstring BinFile(const wchar_t* name) { return qvtest::ProgramDir() + name; }
std::wstring ClsidKey() { return std::wstring(L"CLSID\\") + kClsid; }

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// ---- registry -------------------------------------------------------------

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

std::wstring DefaultValue(HKEY root, const std::wstring& path) {
  wchar_t buf[1024];
  DWORD size = sizeof(buf);
  if (RegGetValueW(root, path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS) return L"";
  return buf;
}

std::vector<BYTE> BinaryValue(const wchar_t* name) {
  BYTE buf[256];
  DWORD size = sizeof(buf);
  DWORD type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_ANY, &type, buf, &size) != ERROR_SUCCESS ||
      type != REG_BINARY)
    return {};
  return std::vector<BYTE>(buf, buf + size);
}

// Leaves the registry as if nothing had ever been installed.
void ForgetRegistration() {
  RegDeleteTreeW(HKEY_CLASSES_ROOT, ClsidKey().c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CtxMenu.CtxMenu.1");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, L"CtxMenu.CtxMenu");
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"*\\shellex\\ContextMenuHandlers\\") + kClsid).c_str());
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvendor");
}

// Whether the DLL in the build folder registers. Asked once and undone.
bool RegistrationBuilt() {
  static const bool built = [] {
    using Export = HRESULT(STDAPICALLTYPE*)();
    HMODULE dll = LoadLibraryW(BinFile(L"Quorvel.dll").c_str());
    if (!dll) return false;
    auto find = [dll](const char* name) {
      return reinterpret_cast<Export>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
    };
    const Export reg = find("DllRegisterServer");
    const Export unreg = find("DllUnregisterServer");
    const HRESULT hr = reg ? reg() : E_FAIL;
    if (unreg) unreg();
    FreeLibrary(dll);
    ForgetRegistration();
    return hr == S_OK;
  }();
  return built;
}

// ---- the program under test ----------------------------------------------

// A fresh folder holding a copy of installer.exe and, when given, a copy of
// a DLL of the build folder under the name Quorvel.dll.
class InstallerFolder {
public:
  InstallerFolder(const std::wstring& name, const wchar_t* dll) {
    wchar_t temp[MAX_PATH];
    wchar_t full[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    GetLongPathNameW(temp, full, MAX_PATH);
    m_dir = std::wstring(full) + name;
    CreateDirectoryW(m_dir.c_str(), nullptr);
    m_dir += L"\\";
    m_ready = CopyFileW(BinFile(L"installer.exe").c_str(), Program().c_str(), FALSE) &&
              (!dll || CopyFileW(BinFile(dll).c_str(), Dll().c_str(), FALSE));
  }
  ~InstallerFolder() {
    DeleteFileW(Dll().c_str());
    DeleteFileW(Program().c_str());
    RemoveDirectoryW(m_dir.c_str());
  }
  InstallerFolder(const InstallerFolder&) = delete;
  InstallerFolder& operator=(const InstallerFolder&) = delete;

  bool Ready() const { return m_ready; }
  const std::wstring& Dir() const { return m_dir; }
  std::wstring Program() const { return m_dir + L"installer.exe"; }
  std::wstring Dll() const { return m_dir + L"Quorvel.dll"; }

private:
  std::wstring m_dir;
  bool m_ready = false;
};

// The program's shown dialog (a message box is one too) with this title.
HWND FindShownDialog(DWORD pid, const wchar_t* title) {
  qvtest::WindowMatch match;
  match.cls = L"#32770";
  match.title = title;
  match.visibleOnly = true;
  return qvtest::FindProcessWindow(pid, match);
}

std::wstring TextOf(HWND hwnd) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, kTimeoutMs, &length)) return L"<no answer>";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]), SMTO_NORMAL, kTimeoutMs,
                      &copied);
  text.resize(copied);
  return text;
}

BOOL CALLBACK CollectStaticTexts(HWND hwnd, LPARAM lp) {
  wchar_t cls[64];
  if (GetClassNameW(hwnd, cls, 64) && lstrcmpiW(cls, L"Static") == 0) {
    const std::wstring text = TextOf(hwnd);
    if (!text.empty()) reinterpret_cast<std::vector<std::wstring>*>(lp)->push_back(text);
  }
  return TRUE;
}

// One message box of the installer, as the user sees it.
struct MessageBoxSeen {
  HWND hwnd = nullptr;
  HWND owner = nullptr;
  std::vector<std::wstring> texts;  // of its static controls
  bool okOnly = false;              // an OK button and no other choice
};

// One run of installer.exe from its folder, with the folder as current
// directory unless another is named (where a DLL search would look too).
class InstallerRun {
public:
  explicit InstallerRun(const InstallerFolder& folder, const std::wstring& currentDir = L"") {
    std::wstring cmd = L"\"" + folder.Program() + L"\"";
    const std::wstring dir = currentDir.empty() ? folder.Dir() : currentDir;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    if (!CreateProcessW(folder.Program().c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, dir.c_str(), &si,
                        &m_pi)) {
      m_startError = GetLastError();
      m_pi = {};
      return;
    }
    m_dialog = WaitForDialog(kCaption);
  }
  ~InstallerRun() {
    if (!m_pi.hProcess) return;
    if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) {
      TerminateProcess(m_pi.hProcess, 1);
      WaitForSingleObject(m_pi.hProcess, kTimeoutMs);
    }
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
  }
  InstallerRun(const InstallerRun&) = delete;
  InstallerRun& operator=(const InstallerRun&) = delete;

  HWND Dialog() const { return m_dialog; }

  // Why there is no dialog, for the failure message.
  std::string NoDialogReason() const {
    char text[128];
    DWORD code = 0;
    if (!m_pi.hProcess) {
      snprintf(text, sizeof(text), "installer.exe did not start: CreateProcess error %lu", m_startError);
    } else if (GetExitCodeProcess(m_pi.hProcess, &code) && code != STILL_ACTIVE) {
      snprintf(text, sizeof(text), "installer.exe ended before its dialog showed, exit code 0x%08lx", code);
    } else {
      snprintf(text, sizeof(text), "installer.exe runs but shows no dialog titled \"Quorvel Ver 2.0 インストーラ\"");
    }
    return text;
  }

  std::wstring Field(int id) const { return TextOf(GetDlgItem(m_dialog, id)); }

  // A click on the button, posted: the program may answer with a modal box.
  void Press(int id) const { PostMessageW(GetDlgItem(m_dialog, id), BM_CLICK, 0, 0); }

  // The full paths of the files named Quorvel.dll loaded in the program.
  std::vector<std::wstring> LoadedQuorvelCopies() const {
    std::vector<HMODULE> modules(1024);
    DWORD bytes = 0;
    if (!EnumProcessModules(m_pi.hProcess, modules.data(), DWORD(modules.size() * sizeof(HMODULE)), &bytes))
      return {L"<modules not listed, error " + std::to_wstring(GetLastError()) + L">"};
    modules.resize(std::min<size_t>(bytes / sizeof(HMODULE), modules.size()));
    std::vector<std::wstring> copies;
    for (HMODULE module : modules) {
      wchar_t path[MAX_PATH];
      const DWORD n = GetModuleFileNameExW(m_pi.hProcess, module, path, MAX_PATH);
      const std::wstring file(path, n);
      const std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
      if (SamePath(name, L"Quorvel.dll")) copies.push_back(file);
    }
    return copies;
  }

  HWND Focus() const {
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    return GetGUIThreadInfo(m_pi.dwThreadId, &info) ? info.hwndFocus : nullptr;
  }

  // A key press as the keyboard would deliver it to the focused control.
  void PressKey(UINT vk) const {
    HWND target = Focus() ? Focus() : m_dialog;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    PostMessageW(target, WM_KEYDOWN, vk, scan | 1);
    PostMessageW(target, WM_KEYUP, vk, scan | 1 | (LPARAM(3) << 30));
  }

  HWND WaitForDialog(const wchar_t* title) const {
    const DWORD start = GetTickCount();
    do {
      if (HWND found = FindShownDialog(m_pi.dwProcessId, title)) return found;
      if (WaitForSingleObject(m_pi.hProcess, 20) == WAIT_OBJECT_0) return nullptr;
    } while (GetTickCount() - start < kTimeoutMs);
    return nullptr;
  }

  bool AnyMessageBox() const {
    return FindShownDialog(m_pi.dwProcessId, kErrorCaption) != nullptr;
  }

  MessageBoxSeen WaitForMessageBox() const {
    MessageBoxSeen box;
    box.hwnd = WaitForDialog(kErrorCaption);
    if (!box.hwnd) return box;
    box.owner = GetWindow(box.hwnd, GW_OWNER);
    EnumChildWindows(box.hwnd, CollectStaticTexts, reinterpret_cast<LPARAM>(&box.texts));
    box.okOnly = GetDlgItem(box.hwnd, IDOK) && !GetDlgItem(box.hwnd, IDCANCEL) && !GetDlgItem(box.hwnd, IDYES) &&
                 !GetDlgItem(box.hwnd, IDNO) && !GetDlgItem(box.hwnd, IDRETRY);
    return box;
  }

  // Answers the box with its OK button and waits until the program has
  // finished the command that showed it.
  bool Answer(const MessageBoxSeen& box) const {
    PostMessageW(GetDlgItem(box.hwnd, IDOK), BM_CLICK, 0, 0);
    return qvtest::WaitForWindowGone(box.hwnd, kTimeoutMs) && Sync();
  }

  // Returns once the dialog's thread is back in its message loop.
  bool Sync() const {
    DWORD_PTR r;
    return SendMessageTimeoutW(m_dialog, WM_NULL, 0, 0, SMTO_NORMAL, kTimeoutMs, &r) != 0;
  }

  bool WaitForField(int id, const std::wstring& expected) const {
    const DWORD start = GetTickCount();
    while (Field(id) != expected) {
      if (GetTickCount() - start > kTimeoutMs) return false;
      Sleep(20);
    }
    return true;
  }

  // The exit code once the program has ended, STILL_ACTIVE if it does not.
  DWORD WaitForExit() const {
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(m_pi.hProcess, kTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(m_pi.hProcess, &code);
    return code;
  }

  DWORD CancelAndWait() const {
    Press(IDCANCEL);
    return WaitForExit();
  }

private:
  PROCESS_INFORMATION m_pi = {};
  DWORD m_startError = 0;
  HWND m_dialog = nullptr;
};

std::wstring TestFolderName() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = L"quorvel_";
  for (const char* p = info->name(); *p; ++p) name += static_cast<wchar_t>(*p == '/' ? '_' : *p);
  return name;
}

// The screen's pixels in the window's rectangle.
std::vector<uint32_t> ScreenPixels(HWND hwnd) {
  RECT rc;
  if (!GetWindowRect(hwnd, &rc)) return {};
  HDC screen = GetDC(nullptr);
  qvtest::BitmapPixels p = qvtest::ReadDc(screen, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top);
  ReleaseDC(nullptr, screen);
  return std::move(p.px);
}

// Saves a picture of another process's window once it has been painted and
// reached the screen: the window is redrawn, then the screen is read until
// two readings agree and show more than one colour.
bool SavePaintedShot(HWND hwnd, const wchar_t* what) {
  RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
  std::vector<uint32_t> last = ScreenPixels(hwnd);
  const DWORD start = GetTickCount();
  for (;;) {
    Sleep(100);
    std::vector<uint32_t> now = ScreenPixels(hwnd);
    const bool painted = !now.empty() && std::count(now.begin(), now.end(), now.front()) != std::ptrdiff_t(now.size());
    if ((painted && now == last) || GetTickCount() - start > kTimeoutMs) break;
    last = std::move(now);
  }
  const std::wstring name = std::wstring(what) + L"_cp" + std::to_wstring(GetACP());
  return qvtest::SaveWindowShot(hwnd, name.c_str());
}

class InstallerTest : public ::testing::Test {
protected:
  // Xvfb runs no window manager, so the title bars that Wine leaves to it are
  // never drawn; programs started from now on draw their own, as Windows
  // does, and the screenshots show the caption.
  static void SetUpTestSuite() {
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\X11 Driver", L"Managed", REG_SZ, L"N", 2 * sizeof(wchar_t));
  }
  void SetUp() override { ForgetRegistration(); }
  void TearDown() override { ForgetRegistration(); }
};

// ---- the dialog as it opens -----------------------------------------------

TEST_F(InstallerTest, OpensCentredWithNothingRegistered) {
  InstallerFolder folder(TestFolderName(), L"Quorvel.dll");
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  const HWND dlg = run.Dialog();
  ASSERT_NE(dlg, nullptr) << run.NoDialogReason();

  EXPECT_EQ(run.Field(kVersion), L"");
  EXPECT_EQ(run.Field(kPath), kNotInstalled);

  // No system menu, so no close box; framed like a modal dialog.
  const LONG style = GetWindowLongW(dlg, GWL_STYLE);
  EXPECT_EQ(style & WS_SYSMENU, 0) << std::hex << style;
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION) << std::hex << style;
  EXPECT_EQ(GetWindow(dlg, GW_OWNER), nullptr);
  EXPECT_EQ(run.Focus(), GetDlgItem(dlg, kInstall)) << "the first control that takes the focus";

  // Centred between the screen origin and the work area's right and bottom.
  RECT rc;
  RECT work;
  ASSERT_TRUE(GetWindowRect(dlg, &rc));
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  const int w = rc.right - rc.left;
  const int h = rc.bottom - rc.top;
  EXPECT_GT(w, 270);  // 270 dialog units are wider than 270 pixels at 9 pt
  EXPECT_EQ(rc.left, (work.right - w) / 2) << "work area right " << work.right << ", width " << w;
  EXPECT_EQ(rc.top, (work.bottom - h) / 2) << "work area bottom " << work.bottom << ", height " << h;

  EXPECT_TRUE(SavePaintedShot(dlg, L"installer_start"));
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

TEST_F(InstallerTest, EnterDoesNothingAndEscapeCloses) {
  // Without Quorvel.dll, any install or uninstall would show a box.
  InstallerFolder folder(TestFolderName(), nullptr);
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  ASSERT_EQ(run.Focus(), GetDlgItem(run.Dialog(), kInstall));

  run.PressKey(VK_RETURN);
  // Tab, queued behind Enter, moves the focus only once Enter is handled and
  // only while no modal box holds the program.
  run.PressKey(VK_TAB);
  const DWORD start = GetTickCount();
  while (run.Focus() != GetDlgItem(run.Dialog(), kUninstall) && GetTickCount() - start < kTimeoutMs) Sleep(20);
  EXPECT_EQ(run.Focus(), GetDlgItem(run.Dialog(), kUninstall));
  EXPECT_FALSE(run.AnyMessageBox());
  EXPECT_TRUE(IsWindowVisible(run.Dialog()));
  EXPECT_EQ(run.Field(kPath), kNotInstalled);

  run.PressKey(VK_ESCAPE);
  EXPECT_EQ(run.WaitForExit(), 0u) << "Esc closes the dialog and the program ends with 0";
}

// ---- install and uninstall failing before the DLL's registration runs ----

struct BrokenDllCase {
  const char* name;
  const wchar_t* dll;    // copied as Quorvel.dll; none when null
  const wchar_t* text;   // of the box
  bool ownedByDialog;
};

void PrintTo(const BrokenDllCase& c, std::ostream* os) { *os << c.name; }

class InstallerBrokenDllTest : public InstallerTest, public ::testing::WithParamInterface<BrokenDllCase> {};

TEST_P(InstallerBrokenDllTest, BothButtonsShowTheBoxAndKeepTheStatus) {
  const BrokenDllCase& c = GetParam();
  InstallerFolder folder(TestFolderName(), c.dll);
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();

  for (int button : {kInstall, kUninstall}) {
    SCOPED_TRACE(button == kInstall ? "install" : "uninstall");
    run.Press(button);
    const MessageBoxSeen box = run.WaitForMessageBox();
    ASSERT_NE(box.hwnd, nullptr) << "no box captioned \"インストールエラー\"";
    EXPECT_EQ(box.texts, std::vector<std::wstring>{c.text});
    EXPECT_EQ(box.owner, c.ownedByDialog ? run.Dialog() : nullptr);
    EXPECT_TRUE(box.okOnly);
    if (button == kInstall) {
      const std::wstring shot = std::wstring(L"installer_box_") + (c.ownedByDialog ? L"not_found" : L"invalid");
      EXPECT_TRUE(SavePaintedShot(box.hwnd, shot.c_str()));
    }
    ASSERT_TRUE(run.Answer(box));
    EXPECT_EQ(run.Field(kVersion), L"");
    EXPECT_EQ(run.Field(kPath), kNotInstalled);
    EXPECT_TRUE(IsWindowEnabled(run.Dialog()));
  }
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerBrokenDllTest,
    ::testing::Values(BrokenDllCase{"NoDllBesideTheInstaller", nullptr, kNotFound, true},
                      BrokenDllCase{"DllWithoutExports", L"installer_noexports.dll", kInvalid, false}),
    [](const ::testing::TestParamInfo<BrokenDllCase>& info) { return std::string(info.param.name); });

// ---- install and uninstall through the DLL's registration ---------------

// A build without a working registration fails these tests rather than
// skipping them: a skipped test counts as passed.
#define ASSERT_REGISTRATION_BUILT() \
  ASSERT_TRUE(RegistrationBuilt()) << "Quorvel.dll of the build folder does not register"

TEST_F(InstallerTest, InstallShowsTheRegisteredDllAndUninstallForgetsIt) {
  ASSERT_REGISTRATION_BUILT();
  InstallerFolder folder(TestFolderName(), L"Quorvel.dll");
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  ASSERT_EQ(run.Field(kPath), kNotInstalled);

  run.Press(kInstall);
  ASSERT_TRUE(run.WaitForField(kVersion, L"2.0")) << "version field: " << testing::PrintToString(run.Field(kVersion))
                                                   << ", path field: " << testing::PrintToString(run.Field(kPath));
  // The copy beside the installer, which is the one registered.
  const std::wstring shown = run.Field(kPath);
  EXPECT_TRUE(SamePath(shown, folder.Dll())) << testing::PrintToString(shown);
  EXPECT_TRUE(SamePath(shown, DefaultValue(HKEY_CLASSES_ROOT, ClsidKey() + L"\\InprocServer32")))
      << testing::PrintToString(shown);
  EXPECT_FALSE(run.AnyMessageBox());
  // Loading the DLL to register it leaves the per-user settings key behind.
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, kSettingsKey));
  EXPECT_TRUE(SavePaintedShot(run.Dialog(), L"installer_after_install"));

  run.Press(kUninstall);
  ASSERT_TRUE(run.WaitForField(kPath, kNotInstalled)) << testing::PrintToString(run.Field(kPath));
  EXPECT_EQ(run.Field(kVersion), L"");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClsidKey()));
  // The ProgID keys stay, yet COM no longer finds the class.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CtxMenu.CtxMenu.1"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, L"CtxMenu.CtxMenu"));
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

TEST_F(InstallerTest, SettingsSetBeforeAnInstallSurviveIt) {
  ASSERT_REGISTRATION_BUILT();
  // The user's own values, of the stored sizes: xmax 4 bytes, ShowInfo 4.
  const std::vector<BYTE> xmax = {0x77, 0x01, 0x00, 0x00};
  const std::vector<BYTE> showInfo = {0x00, 0x00, 0x00, 0x00};
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(key, L"xmax", 0, REG_BINARY, xmax.data(), DWORD(xmax.size()));
  RegSetValueExW(key, L"ShowInfo", 0, REG_BINARY, showInfo.data(), DWORD(showInfo.size()));
  RegCloseKey(key);

  InstallerFolder folder(TestFolderName(), L"Quorvel.dll");
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  run.Press(kInstall);
  ASSERT_TRUE(run.WaitForField(kVersion, L"2.0"));
  EXPECT_EQ(BinaryValue(L"xmax"), xmax);
  EXPECT_EQ(BinaryValue(L"ShowInfo"), showInfo);
  run.Press(kUninstall);
  ASSERT_TRUE(run.WaitForField(kPath, kNotInstalled));
  EXPECT_EQ(BinaryValue(L"xmax"), xmax);
  EXPECT_EQ(BinaryValue(L"ShowInfo"), showInfo);
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

// Registers the folder's Quorvel.dll through its installer, as a user would.
void InstallFrom(const InstallerFolder& folder) {
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  run.Press(kInstall);
  ASSERT_TRUE(run.WaitForField(kPath, folder.Dll())) << testing::PrintToString(run.Field(kPath));
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

TEST_F(InstallerTest, InstallRegistersTheCopyBesideItOverOneRegisteredElsewhere) {
  ASSERT_REGISTRATION_BUILT();
  InstallerFolder older(TestFolderName() + L"_older", L"Quorvel.dll");
  ASSERT_TRUE(older.Ready());
  ASSERT_NO_FATAL_FAILURE(InstallFrom(older));

  InstallerFolder newer(TestFolderName() + L"_newer", L"Quorvel.dll");
  ASSERT_TRUE(newer.Ready());
  InstallerRun run(newer);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  // The status is what COM finds, and COM has let its copy go again.
  EXPECT_TRUE(SamePath(run.Field(kPath), older.Dll())) << testing::PrintToString(run.Field(kPath));
  ASSERT_TRUE(run.Sync());
  EXPECT_EQ(run.LoadedQuorvelCopies(), std::vector<std::wstring>{});

  run.Press(kInstall);
  ASSERT_TRUE(run.WaitForField(kPath, newer.Dll())) << testing::PrintToString(run.Field(kPath));
  EXPECT_EQ(run.Field(kVersion), L"2.0");
  EXPECT_TRUE(SamePath(DefaultValue(HKEY_CLASSES_ROOT, ClsidKey() + L"\\InprocServer32"), newer.Dll()));
  ASSERT_TRUE(run.Sync());
  EXPECT_FALSE(run.AnyMessageBox());
  EXPECT_EQ(run.LoadedQuorvelCopies(), std::vector<std::wstring>{});

  run.Press(kUninstall);
  ASSERT_TRUE(run.WaitForField(kPath, kNotInstalled)) << testing::PrintToString(run.Field(kPath));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClsidKey()));
  ASSERT_TRUE(run.Sync());
  EXPECT_EQ(run.LoadedQuorvelCopies(), std::vector<std::wstring>{});
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

TEST_F(InstallerTest, WithoutACopyBesideItNeitherButtonReachesAnother) {
  ASSERT_REGISTRATION_BUILT();
  InstallerFolder registered(TestFolderName() + L"_registered", L"Quorvel.dll");
  ASSERT_TRUE(registered.Ready());
  ASSERT_NO_FATAL_FAILURE(InstallFrom(registered));
  // Another copy in the current directory, where a search by name looks.
  InstallerFolder planted(TestFolderName() + L"_planted", L"Quorvel.dll");
  ASSERT_TRUE(planted.Ready());
  InstallerFolder bare(TestFolderName() + L"_bare", nullptr);
  ASSERT_TRUE(bare.Ready());

  InstallerRun run(bare, planted.Dir());
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  EXPECT_EQ(run.Field(kVersion), L"2.0");
  EXPECT_TRUE(SamePath(run.Field(kPath), registered.Dll())) << testing::PrintToString(run.Field(kPath));

  for (int button : {kInstall, kUninstall}) {
    SCOPED_TRACE(button == kInstall ? "install" : "uninstall");
    run.Press(button);
    const MessageBoxSeen box = run.WaitForMessageBox();
    ASSERT_NE(box.hwnd, nullptr) << "no box captioned \"インストールエラー\"";
    EXPECT_EQ(box.texts, std::vector<std::wstring>{kNotFound});
    EXPECT_EQ(box.owner, run.Dialog());
    ASSERT_TRUE(run.Answer(box));
    EXPECT_TRUE(SamePath(DefaultValue(HKEY_CLASSES_ROOT, ClsidKey() + L"\\InprocServer32"), registered.Dll()));
    EXPECT_TRUE(SamePath(run.Field(kPath), registered.Dll())) << testing::PrintToString(run.Field(kPath));
    EXPECT_EQ(run.Field(kVersion), L"2.0");
  }
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

// ---- the DLL's registration answering a result ---------------------------

// The result that installer_failingexports.dll answers, for the programs
// started while it is in scope.
class RegistrationResultForChildren {
public:
  explicit RegistrationResultForChildren(const wchar_t* hex) {
    SetEnvironmentVariableW(L"QV_REGISTRATION_RESULT", hex);
  }
  ~RegistrationResultForChildren() { SetEnvironmentVariableW(L"QV_REGISTRATION_RESULT", nullptr); }
  RegistrationResultForChildren(const RegistrationResultForChildren&) = delete;
  RegistrationResultForChildren& operator=(const RegistrationResultForChildren&) = delete;
};

struct RegistrationResultCase {
  const char* name;
  const wchar_t* result;  // hexadecimal HRESULT
  bool failure;           // whether a box reports it
};

void PrintTo(const RegistrationResultCase& c, std::ostream* os) { *os << c.name; }

class InstallerRegistrationResultTest : public InstallerTest,
                                        public ::testing::WithParamInterface<RegistrationResultCase> {};

TEST_P(InstallerRegistrationResultTest, AFailureIsReportedPerButton) {
  const RegistrationResultCase& c = GetParam();
  InstallerFolder folder(TestFolderName(), L"installer_failingexports.dll");
  ASSERT_TRUE(folder.Ready());
  RegistrationResultForChildren result(c.result);
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();

  struct Button {
    int id;
    int next;  // in the tab order
    const wchar_t* failureText;
  };
  const Button buttons[] = {{kInstall, kUninstall, kRegisterFailed}, {kUninstall, IDCANCEL, kUnregisterFailed}};
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.id == kInstall ? "install" : "uninstall");
    run.Press(b.id);
    if (c.failure) {
      const MessageBoxSeen box = run.WaitForMessageBox();
      ASSERT_NE(box.hwnd, nullptr) << "no box captioned \"インストールエラー\"";
      EXPECT_EQ(box.texts, std::vector<std::wstring>{b.failureText});
      EXPECT_EQ(box.owner, run.Dialog());
      EXPECT_TRUE(box.okOnly);
      if (b.id == kInstall && c.result == std::wstring(L"80070005")) {
        EXPECT_TRUE(SavePaintedShot(box.hwnd, L"installer_box_register_failed"));
      }
      ASSERT_TRUE(run.Answer(box));
    } else {
      // Tab, queued behind the click, moves the focus only once the click is
      // handled and only while no modal box holds the program.
      run.PressKey(VK_TAB);
      const HWND next = GetDlgItem(run.Dialog(), b.next);
      const DWORD start = GetTickCount();
      while (run.Focus() != next && GetTickCount() - start < kTimeoutMs) Sleep(20);
      EXPECT_EQ(run.Focus(), next);
      EXPECT_FALSE(run.AnyMessageBox());
    }
    // The stand-in registers nothing, whatever it answers.
    EXPECT_EQ(run.Field(kVersion), L"");
    EXPECT_EQ(run.Field(kPath), kNotInstalled);
    EXPECT_TRUE(IsWindowEnabled(run.Dialog()));
  }
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallerRegistrationResultTest,
    ::testing::Values(RegistrationResultCase{"AccessDenied", L"80070005", true},
                      RegistrationResultCase{"ClassNotWritten", L"80040201", true},  // SELFREG_E_CLASS
                      RegistrationResultCase{"SuccessOtherThanSOk", L"00000001", false}),
    [](const ::testing::TestParamInfo<RegistrationResultCase>& info) { return std::string(info.param.name); });

TEST_F(InstallerTest, PathOutsideTheCodePageShowsAsItIs) {
  ASSERT_REGISTRATION_BUILT();
  // Neither code page 932 nor 1252 holds both of these letters.
  InstallerFolder folder(TestFolderName() + L"_caf\u00e9_\ud55c\uae00", L"Quorvel.dll");
  ASSERT_TRUE(folder.Ready());
  InstallerRun run(folder);
  ASSERT_NE(run.Dialog(), nullptr) << run.NoDialogReason();
  run.Press(kInstall);
  ASSERT_TRUE(run.WaitForField(kVersion, L"2.0")) << testing::PrintToString(run.Field(kPath));
  EXPECT_EQ(run.Field(kPath), folder.Dll());
  EXPECT_TRUE(SamePath(DefaultValue(HKEY_CLASSES_ROOT, ClsidKey() + L"\\InprocServer32"), folder.Dll()));
  run.Press(kUninstall);
  ASSERT_TRUE(run.WaitForField(kPath, kNotInstalled));
  EXPECT_EQ(run.CancelAndWait(), 0u);
}

// ---- resources, read from the file as the system reads them --------------

class InstallerFile {
public:
  InstallerFile() : m_module(LoadLibraryExW(BinFile(L"installer.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
  ~InstallerFile() {
    if (m_module) FreeLibrary(m_module);
  }
  InstallerFile(const InstallerFile&) = delete;
  InstallerFile& operator=(const InstallerFile&) = delete;

  // The resource's bytes in the Japanese language, empty when missing.
  std::vector<BYTE> Resource(const wchar_t* type, int id) const {
    if (!m_module) return {};
    HRSRC res = FindResourceExW(m_module, type, MAKEINTRESOURCEW(id), MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT));
    if (!res) return {};
    const BYTE* p = static_cast<const BYTE*>(LockResource(LoadResource(m_module, res)));
    return p ? std::vector<BYTE>(p, p + SizeofResource(m_module, res)) : std::vector<BYTE>{};
  }

private:
  HMODULE m_module;
};

TEST(InstallerResources, Dialog101IsLaidOutAsDesigned) {
  InstallerFile file;
  const std::vector<BYTE> bytes = file.Resource(RT_DIALOG, 101);
  ASSERT_FALSE(bytes.empty()) << "no Japanese dialog 101";
  const qvtest::DialogLayout d = qvtest::ReadDialogTemplate(bytes);
  // Also tells a plain template from an extended one, which starts 1, 0xFFFF.
  ASSERT_EQ(d.style, DWORD(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT));
  qvtest::ExpectHeader(d, {0, 0, 270, 93, kCaption, 9, L"ＭＳ Ｐゴシック"});

  const DWORD base = WS_CHILD | WS_VISIBLE;
  const DWORD button = base | WS_TABSTOP | BS_PUSHBUTTON;
  const DWORD edit = base | WS_BORDER | WS_TABSTOP | ES_READONLY | ES_AUTOHSCROLL;
  const qvtest::ControlRow expected[] = {
      {1000, L"#128", L"インストール", 8, 70, 60, 15, button},
      {1001, L"#128", L"アンインストール", 68, 70, 60, 15, button},
      {2, L"#128", L"キャンセル", 208, 70, 50, 15, button},
      {0xFFFF, L"#130", L"現在インストールされているバージョン", 8, 15, 111, 8, base | WS_GROUP | SS_LEFT},
      {1005, L"#129", L"", 8, 30, 252, 14, edit},
      {1006, L"#129", L"", 124, 13, 24, 14, edit},
  };
  ASSERT_EQ(d.count, std::size(expected));
  ASSERT_TRUE(d.complete) << "template ends early";
  qvtest::ExpectControls(d, expected, std::size(expected), 0);
}

#pragma pack(push, 2)
struct IconDirEntry {
  BYTE width, height, colorCount, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(InstallerResources, Icon103HoldsTwoSixteenColourImages) {
  InstallerFile file;
  const std::vector<BYTE> group = file.Resource(RT_GROUP_ICON, 103);
  ASSERT_GE(group.size(), 6u) << "no Japanese icon group 103";
  const WORD* head = reinterpret_cast<const WORD*>(group.data());
  EXPECT_EQ(head[1], 1) << "an icon, not a cursor";
  ASSERT_EQ(head[2], 2) << "images in the group";
  ASSERT_EQ(group.size(), 6 + 2 * sizeof(IconDirEntry));
  const auto* entries = reinterpret_cast<const IconDirEntry*>(group.data() + 6);
  std::vector<int> sizes;
  for (int i = 0; i < 2; ++i) {
    const IconDirEntry& e = entries[i];
    SCOPED_TRACE(testing::Message() << "image " << int(e.width) << " x " << int(e.height));
    sizes.push_back(e.width);
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.colorCount, 16);
    EXPECT_EQ(e.bitCount, 4);
    const std::vector<BYTE> image = file.Resource(RT_ICON, e.id);
    ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(image.data());
    EXPECT_EQ(bih->biWidth, e.width);
    EXPECT_EQ(bih->biHeight, 2 * e.height) << "colour image and mask";
    EXPECT_EQ(bih->biBitCount, 4);
    // The mask follows the 16-entry palette and the colour bits: the corners
    // outside the frame are transparent, the middle of the picture is not.
    const size_t colourStride = ((e.width * 4 + 31) / 32) * 4;
    const size_t maskStride = ((e.width + 31) / 32) * 4;
    const size_t mask = bih->biSize + 16 * sizeof(RGBQUAD) + colourStride * e.height;
    ASSERT_EQ(image.size(), mask + maskStride * e.height);
    auto transparent = [&](int px, int py) {  // rows are stored bottom-up
      const BYTE bits = image[mask + (e.height - 1 - py) * maskStride + px / 8];
      return ((bits >> (7 - px % 8)) & 1) != 0;
    };
    EXPECT_TRUE(transparent(0, 0));
    EXPECT_TRUE(transparent(e.width - 1, e.height - 1));
    EXPECT_FALSE(transparent(e.width / 2, e.height / 2));
  }
  EXPECT_EQ(sizes, (std::vector<int>{32, 16}));

  // The shell shows it as the program's icon.
  HICON large = nullptr;
  HICON small = nullptr;
  EXPECT_EQ(ExtractIconExW(BinFile(L"installer.exe").c_str(), 0, &large, &small, 1), 2u);
  EXPECT_NE(large, nullptr);
  EXPECT_NE(small, nullptr);
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);
}

TEST(InstallerResources, ManifestAsksForAdministratorRights) {
  InstallerFile file;
  const std::vector<BYTE> bytes = file.Resource(RT_MANIFEST, 1);
  ASSERT_FALSE(bytes.empty()) << "no manifest resource 1";
  const std::string xml(bytes.begin(), bytes.end());
  const size_t element = xml.find("<requestedExecutionLevel");
  ASSERT_NE(element, std::string::npos) << xml;
  const std::string tag = xml.substr(element, xml.find('>', element) - element);
  EXPECT_NE(tag.find("level=\"requireAdministrator\""), std::string::npos) << tag;
  EXPECT_NE(tag.find("uiAccess=\"false\""), std::string::npos) << tag;

  // And the system reads it so: the activation context built from it.
  const std::wstring path = BinFile(L"installer.exe");
  ACTCTXW ctx = {};
  ctx.cbSize = sizeof(ctx);
  ctx.lpSource = path.c_str();
  ctx.lpResourceName = MAKEINTRESOURCEW(1);
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  HANDLE actctx = CreateActCtxW(&ctx);
  ASSERT_NE(actctx, INVALID_HANDLE_VALUE) << GetLastError();
  ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
  SIZE_T written = 0;
  EXPECT_TRUE(QueryActCtxW(0, actctx, nullptr, RunlevelInformationInActivationContext, &level, sizeof(level),
                           &written))
      << GetLastError();
  EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_REQUIRE_ADMIN);
  EXPECT_FALSE(level.UiAccess);
  ReleaseActCtx(actctx);
}

}  // namespace
