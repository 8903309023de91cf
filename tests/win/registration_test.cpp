// Registration of Quorvel.dll on Wine's registry: regsvr32 and the exports,
// read back key by key; the registrar's failure results; the type library.
#include <windows.h>
#include <oleauto.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Module.h"
#include "Quorvel_h.h"
#include "Registrar.h"
#include "RegistryScript.h"
#include "TestSupport.h"

namespace {

// Each DLL registers in its own bitness's view, and is read back in it. In the
// 64-bit prefix the 32-bit DLL's HKCR\CLSID keys land in the 32-bit view,
// HKLM\Software\Classes\Wow6432Node\CLSID; its ProgID keys, its key under
// HKCR\*\shellex and its type library are shared by both views
// (ClassKeysOfThe32BitDllLandInWow6432Node).
#ifdef _WIN64
constexpr REGSAM kView = KEY_WOW64_64KEY;
// The type library's path is stored under a subkey named after the platform, so a 64-bit build
// reads "...\1.0\0\win64" and a 32-bit build "...\1.0\0\win32".
constexpr const wchar_t* kTypeLibPlatform = L"win64";
#else
// Key adds this flag to its opens, so the helpers read the view that a 32-bit DLL writes, whatever
// the default view would be.
constexpr REGSAM kView = KEY_WOW64_32KEY;
constexpr const wchar_t* kTypeLibPlatform = L"win32";
#endif

#define QV_CLSID L"{5D0E7A43-93C2-4B6F-A1D8-3E57C02B9F64}"
#define QV_LIBID L"{5D0E7A41-93C2-4B6F-A1D8-3E57C02B9F64}"
// The spelling is the name of the real key. The registration script uses the same one, so changing
// it here alone makes the expected rows and the dump disagree.
const wchar_t kExtentions[] = L"Software\\Halvendor\\Quorvel\\Extentions";

// Turns wide text into UTF-8 for failure messages. The first call measures and the second fills,
// both with an explicit length so that no terminator is counted: a single U+0100 gives n = 2.
// Empty text returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string Narrow(const std::wstring& w) {
  if (w.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), &s[0], n, nullptr, nullptr);
  return s;
}

// Owns one open registry key for a scope. A failed open leaves the handle null, which the bool
// conversion reports, so callers test the object and not an error code. Copying is deleted because
// two owners would close the same handle twice.
class Key {
public:
  Key() = default;
  Key(HKEY root, const std::wstring& path, REGSAM access = KEY_READ) {
    // ORing in kView here is what keeps reads and deletions made through this class in the same
    // view as the DLL's own writes.
    if (RegOpenKeyExW(root, path.c_str(), 0, access | kView, &m_h) != ERROR_SUCCESS) m_h = nullptr;
  }
  ~Key() {
    if (m_h) RegCloseKey(m_h);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  explicit operator bool() const { return m_h != nullptr; }
  HKEY get() const { return m_h; }

private:
  HKEY m_h = nullptr;
};

// The temporary Key closes its handle before the function returns. False means that the key could
// not be opened for reading, whatever the cause.
bool KeyExists(HKEY root, const std::wstring& path) { return bool(Key(root, path)); }

// The key's default value, or "<none>".
std::wstring DefaultValue(HKEY root, const std::wstring& path) {
  Key k(root, path);
  wchar_t buf[1024];
  DWORD size = sizeof(buf), type = 0;
  if (!k || RegQueryValueExW(k.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return L"<none>";
  // The size counts bytes and normally includes the stored terminator: "kept" is 10 bytes, so 5
  // characters. Going through c_str() cuts the text at the first null and leaves the 4 that
  // compare equal to a literal.
  return std::wstring(buf, size / sizeof(wchar_t)).c_str();
}

// Every key below and including PATH as "ROOTNAME\path", every value as
// "...|name=data" ("@" the default value; non-string values show their type).
void Dump(HKEY root, const std::wstring& rootName, const std::wstring& path, std::vector<std::wstring>& out) {
  // A missing key adds no lines, so a dump of absent keys is empty. SetUp and the checks after
  // unregistration depend on that.
  Key k(root, path);
  if (!k) return;
  const std::wstring here = rootName + L"\\" + path;
  out.push_back(here);
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    // Both lengths are in-out arguments that the call overwrites with the actual sizes, so they
    // have to be set to the full buffer size again on each round.
    DWORD nameLen = 256, type = 0;
    BYTE data[2048];
    DWORD size = sizeof(data);
    if (RegEnumValueW(k.get(), i, name, &nameLen, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
    // A string is cut at its terminator as in DefaultValue. A REG_DWORD value, for instance, shows
    // as "type 4", so a value of the wrong type still appears as a difference.
    std::wstring text = type == REG_SZ ? std::wstring(reinterpret_cast<wchar_t*>(data), size / sizeof(wchar_t)).c_str()
                                       : L"type " + std::to_wstring(type);
    out.push_back(here + L"|" + (nameLen ? std::wstring(name, nameLen) : L"@") + L"=" + text);
  }
  // Subkeys are walked depth first. The parent's handle stays open during the recursion, and the
  // path grows by one name per level, so a line always carries the full path from the root.
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    if (RegEnumKeyExW(k.get(), i, name, &nameLen, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    Dump(root, rootName, path + L"\\" + std::wstring(name, nameLen), out);
  }
}

// The keys the DLL's registration owns, whole.
std::vector<std::wstring> OwnKeys() {
  // The type library's keys are left out, since they outlive unregistration and are checked
  // through TypeLibPath instead.
  std::vector<std::wstring> out;
  // The asterisk is the literal name of a key, the one for all file types, and not a pattern.
  Dump(HKEY_CLASSES_ROOT, L"HKCR", L"*\\shellex\\ContextMenuHandlers\\" QV_CLSID, out);
  Dump(HKEY_CLASSES_ROOT, L"HKCR", L"CtxMenu.CtxMenu.1", out);
  Dump(HKEY_CLASSES_ROOT, L"HKCR", L"CtxMenu.CtxMenu", out);
  Dump(HKEY_CLASSES_ROOT, L"HKCR", L"CLSID\\" QV_CLSID, out);
  Dump(HKEY_CURRENT_USER, L"HKCU", L"Software\\Halvendor", out);
  // Enumeration order is up to the registry. Sorting lets two snapshots be compared with ==, as
  // the tests for registering twice and for the clean registry do.
  std::sort(out.begin(), out.end());
  return out;
}

// One expected key with its values. An empty list means that the key has no values at all, not
// even a default one, because a value found there would be reported as extra.
struct Row {
  std::wstring key;
  std::vector<std::wstring> values;  // "name=data", "@" the default value
};

std::vector<std::wstring> Lines(const std::vector<Row>& rows) {
  std::vector<std::wstring> out;
  for (const Row& r : rows) {
    out.push_back(r.key);
    for (const auto& v : r.values) out.push_back(r.key + L"|" + v);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// What registration writes, for the DLL at DLLPATH.
std::vector<Row> RegisteredRows(const std::wstring& dllPath) {
  const std::wstring cls = L"HKCR\\CLSID\\" QV_CLSID;
  const std::wstring ext = std::wstring(L"HKCU\\") + kExtentions;
  // Intermediate keys such as HKCU\Software\Halvendor need rows of their own, because Dump gives a
  // line for each key it passes and ExpectLines rejects lines that are not listed.
  return {
      {L"HKCR\\*\\shellex\\ContextMenuHandlers\\" QV_CLSID, {}},
      {L"HKCR\\CtxMenu.CtxMenu.1", {L"@=CtxMenu Class"}},
      {L"HKCR\\CtxMenu.CtxMenu.1\\CLSID", {L"@=" QV_CLSID}},
      {L"HKCR\\CtxMenu.CtxMenu", {L"@=CtxMenu Class"}},
      {L"HKCR\\CtxMenu.CtxMenu\\CurVer", {L"@=CtxMenu.CtxMenu.1"}},
      {cls, {L"@=CtxMenu Class"}},
      {cls + L"\\ProgID", {L"@=CtxMenu.CtxMenu.1"}},
      {cls + L"\\VersionIndependentProgID", {L"@=CtxMenu.CtxMenu"}},
      {cls + L"\\InprocServer32", {L"@=" + dllPath, L"ThreadingModel=Apartment"}},
      {L"HKCU\\Software\\Halvendor", {}},
      {L"HKCU\\Software\\Halvendor\\Quorvel", {}},
      {ext, {}},
      {ext + L"\\.bmp", {}},
      {ext + L"\\.jpg", {}},
      {ext + L"\\.jpeg", {}},
      {ext + L"\\.cur", {}},
      {ext + L"\\.ico", {}},
      {ext + L"\\.wmf", {}},
      {ext + L"\\.png", {}},
      {ext + L"\\.gif", {}},
      {ext + L"\\.webp", {}},
      {ext + L"\\.tif", {}},
      {ext + L"\\.tiff", {}},
  };
}

// What unregistration leaves of it.
const std::vector<Row> kUnregisteredRows = {
    {L"HKCR\\CtxMenu.CtxMenu.1", {L"@=CtxMenu Class"}},
    {L"HKCR\\CtxMenu.CtxMenu", {L"@=CtxMenu Class"}},
    {L"HKCU\\Software\\Halvendor", {}},
    {L"HKCU\\Software\\Halvendor\\Quorvel", {}},
    {std::wstring(L"HKCU\\") + kExtentions, {}},
};

// Keys that registration creates if missing and unregistration leaves.
void ExpectSharedKeys() {
  // CleanRegistry does not delete these parents, so they can be left from an earlier test. The
  // check mainly shows that unregistering did not take them away along with the DLL's own subkeys.
  for (const wchar_t* path : {L"*", L"*\\shellex", L"*\\shellex\\ContextMenuHandlers", L"CLSID"})
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, path)) << "HKCR\\" << Narrow(path);
}

// Compares in both directions and reports each difference on its own, which reads better than two
// whole vectors. The order of the lines does not matter here, and repeated lines are not counted.
void ExpectLines(const std::vector<std::wstring>& actual, const std::vector<std::wstring>& expected,
                 const char* when) {
  for (const auto& e : expected)
    EXPECT_TRUE(std::find(actual.begin(), actual.end(), e) != actual.end()) << when << ": missing " << Narrow(e);
  for (const auto& a : actual)
    EXPECT_TRUE(std::find(expected.begin(), expected.end(), a) != expected.end()) << when << ": extra " << Narrow(a);
}

std::wstring TypeLibPath() {
  return DefaultValue(HKEY_CLASSES_ROOT, L"TypeLib\\" QV_LIBID L"\\1.0\\0\\" + std::wstring(kTypeLibPlatform));
}

// RegDeleteTreeW takes no view argument, so the parent is opened through Key, which selects the
// view. A missing parent or name is ignored, which lets the cleanup run on a registry that is
// already empty.
void DeleteTree(HKEY root, const std::wstring& parent, const wchar_t* name) {
  Key p(root, parent, KEY_ALL_ACCESS);
  if (p) RegDeleteTreeW(p.get(), name);
}

// Removes everything registration may have written, so each test starts clean.
void CleanRegistry() {
  DeleteTree(HKEY_CLASSES_ROOT, L"*\\shellex\\ContextMenuHandlers", QV_CLSID);
  // An empty parent path opens the root itself, because the ProgID keys lie directly under HKCR.
  DeleteTree(HKEY_CLASSES_ROOT, L"", L"CtxMenu.CtxMenu.1");
  DeleteTree(HKEY_CLASSES_ROOT, L"", L"CtxMenu.CtxMenu");
  DeleteTree(HKEY_CLASSES_ROOT, L"CLSID", QV_CLSID);
  DeleteTree(HKEY_CLASSES_ROOT, L"TypeLib", QV_LIBID);
  DeleteTree(HKEY_CURRENT_USER, L"Software", L"Halvendor");
  // This key comes from the scripts of the registrar tests below, not from the DLL.
  DeleteTree(HKEY_CURRENT_USER, L"Software", L"QvRegistrarTest");
}

// Keeps a DLL loaded for a scope. The tests that copy the DLL rely on the scope's end: Windows
// does not delete a file that is still loaded as a module.
class Library {
public:
  explicit Library(const std::wstring& path) : m_h(LoadLibraryW(path.c_str())) {}
  ~Library() {
    if (m_h) FreeLibrary(m_h);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  HMODULE get() const { return m_h; }
  // A missing export answers E_NOTIMPL, so a test that expects S_OK fails with a readable result
  // instead of calling a null pointer.
  HRESULT Call(const char* exportName) const {
    auto fn = reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(m_h, exportName)));
    return fn ? fn() : E_NOTIMPL;
  }

private:
  HMODULE m_h;
};

// Runs Wine's regsvr32 of this bitness and returns its exit code.
DWORD RunRegsvr32(const std::wstring& args) {
  // The command line is held in a string of its own because CreateProcessW may write into the
  // buffer it is given, which rules out a literal.
  std::wstring cmd = L"regsvr32.exe " + args;
  STARTUPINFOW si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return ~0u;
  DWORD code = ~0u;
  // The wait is limited to 300,000 ms. After a timeout, as after a failed start, the code stays
  // ~0u, which no caller takes for the 0 of success.
  if (WaitForSingleObject(pi.hProcess, 5 * 60 * 1000) == WAIT_OBJECT_0) GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Gives each test an empty registry and empties it again afterwards, so tests do not depend on
// their order or on an earlier run that was cut short.
class RegistrationTest : public ::testing::Test {
protected:
  void SetUp() override {
    CleanRegistry();
    // A fatal failure in SetUp keeps the test body from running, so leftovers that could not be
    // removed are reported here and not as confusing differences later.
    ASSERT_TRUE(OwnKeys().empty());
  }
  void TearDown() override { CleanRegistry(); }

  // The tests expect exactly this string back under InprocServer32 and in the type library's key,
  // so it must be the full path by which the DLL is loaded.
  const std::wstring dll = qvtest::ProgramDir() + L"Quorvel.dll";
};

TEST_F(RegistrationTest, Regsvr32MatchesEffectsTables) {
  // The /s switch keeps regsvr32 from showing its result box, which would hold up the wait for the
  // process. The quotes keep a path with spaces in one argument.
  ASSERT_EQ(RunRegsvr32(L"/s \"" + dll + L"\""), 0u);
  ExpectSharedKeys();
  ExpectLines(OwnKeys(), Lines(RegisteredRows(dll)), "after regsvr32");
  EXPECT_EQ(TypeLibPath(), dll);

  ASSERT_EQ(RunRegsvr32(L"/s /u \"" + dll + L"\""), 0u);
  ExpectSharedKeys();
  ExpectLines(OwnKeys(), Lines(kUnregisteredRows), "after regsvr32 /u");
  EXPECT_EQ(TypeLibPath(), dll) << "the type library stays registered";
}

TEST_F(RegistrationTest, ExportsMatchEffectsTablesAndRegisterTwiceEqualsOnce) {
  Library lib(dll);
  ASSERT_NE(lib.get(), nullptr);
  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  ExpectSharedKeys();
  // This snapshot serves twice: it is checked against the table now and compared with the state
  // after the second registration below.
  const std::vector<std::wstring> once = OwnKeys();
  ExpectLines(once, Lines(RegisteredRows(dll)), "after DllRegisterServer");
  EXPECT_EQ(TypeLibPath(), dll);

  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  EXPECT_EQ(OwnKeys(), once) << "registering twice gives the keys of registering once";

  ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
  ExpectSharedKeys();
  ExpectLines(OwnKeys(), Lines(kUnregisteredRows), "after DllUnregisterServer");
  EXPECT_EQ(TypeLibPath(), dll) << "the type library stays registered";
}

TEST_F(RegistrationTest, ForceRemoveKeysAreReplacedExtensionKeysKeptAsFound) {
  Library lib(dll);
  // Registering first puts the keys in place that the following steps then spoil, extend or
  // delete.
  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  // Leftovers inside the two ForceRemove keys go; a user's extension key and
  // its value stay; a deleted extension key comes back.
  for (const std::wstring& stale : {std::wstring(L"CLSID\\" QV_CLSID L"\\Stale"),
                                    std::wstring(L"*\\shellex\\ContextMenuHandlers\\" QV_CLSID L"\\Stale")}) {
    // The keys are created with kView because CLSID differs between the views. In the other view
    // the stale key would lie outside the key that the DLL replaces, and the test would prove
    // nothing.
    HKEY h;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, stale.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | kView, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  HKEY user;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kExtentions) + L"\\.tga").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &user, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(user);
  // RegDeleteKeyW refuses a key that has subkeys; the .jpg key has none.
  ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kExtentions) + L"\\.jpg").c_str()), ERROR_SUCCESS);

  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  // The full table plus .tga covers all three cases: a surviving Stale key would be reported as
  // extra, a lost .tga or an unrestored .jpg as missing.
  std::vector<Row> rows = RegisteredRows(dll);
  rows.push_back({std::wstring(L"HKCU\\") + kExtentions + L"\\.tga", {}});
  ExpectLines(OwnKeys(), Lines(rows), "after registering again");

  ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
  // Unregistering removes the extension keys that the script names but not the added .tga, which
  // is why Extentions itself is still expected with one subkey.
  rows = kUnregisteredRows;
  rows.push_back({std::wstring(L"HKCU\\") + kExtentions + L"\\.tga", {}});
  ExpectLines(OwnKeys(), Lines(rows), "after unregistering");
}

TEST_F(RegistrationTest, UnregisterOnCleanRegistryAnswersSOkAndWritesNothing) {
  Library lib(dll);
  ASSERT_NE(lib.get(), nullptr);
  // Loading the DLL reads its settings, which creates the settings key; the
  // unregistration itself adds nothing to that.
  const std::vector<std::wstring> loaded = OwnKeys();
  // Nothing is registered at this point, so S_OK shows that absent keys do not count as a failure
  // of unregistration.
  EXPECT_EQ(lib.Call("DllUnregisterServer"), S_OK);
  EXPECT_EQ(OwnKeys(), loaded);
  // Loading creates the settings key but not the list of extensions below it. If the list appeared
  // here, unregistration would have created the keys it was meant to remove.
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, kExtentions));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CtxMenu.CtxMenu.1"));
  EXPECT_EQ(TypeLibPath(), L"<none>");
}

TEST_F(RegistrationTest, DllInAnyFolderRegistersItsOwnPath) {
  struct {
    const char* what;
    std::wstring folder;
    bool outsideAnsi;
  } rows[] = {
      // Hangul lies outside code pages 932 and 1252 alike.
      {"outside the ANSI code page", L"登録\uD55C\uAE00\u0100", true},
      // A quote must not end the quoted path in the script, nor a percent
      // sign start a replacement name.
      {"quote and percent sign", L"O'Brien 100%", false},
  };
  for (const auto& r : rows) {
    const std::wstring dir = qvtest::ProgramDir() + r.folder;
    // Measures the path in the ANSI code page without storing it, just to learn whether a
    // character had no equivalent. Without WC_NO_BEST_FIT_CHARS, a look-alike such as A for U+0100
    // would count as a match. The whole path is tested, so the second row also needs a program
    // folder that the code page can express.
    BOOL unmapped = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, dir.c_str(), -1, nullptr, 0, nullptr, &unmapped);
    ASSERT_EQ(bool(unmapped), r.outsideAnsi) << r.what;
    // The result is not checked because the folder may be left from an earlier run. If it is
    // really missing, the copy below fails and reports it.
    CreateDirectoryW(dir.c_str(), nullptr);
    const std::wstring copy = dir + L"\\Quorvel.dll";
    ASSERT_TRUE(CopyFileW(dll.c_str(), copy.c_str(), FALSE)) << r.what;
    {
      // The inner block ends the library's life before the copy and its folder are deleted below.
      Library lib(copy);
      ASSERT_NE(lib.get(), nullptr) << r.what;
      ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK) << r.what;
      EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L"CLSID\\" QV_CLSID L"\\InprocServer32"), copy) << r.what;
      EXPECT_EQ(TypeLibPath(), copy) << r.what;
      EXPECT_EQ(lib.Call("DllUnregisterServer"), S_OK) << r.what;
      EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"CLSID\\" QV_CLSID)) << r.what;
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(dir.c_str());
  }
}

#ifndef _WIN64
TEST_F(RegistrationTest, ClassKeysOfThe32BitDllLandInWow6432Node) {
  Library lib(dll);
  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  // Takes the view as an argument and opens the key directly, since Key would add kView and both
  // views have to be inspected here.
  auto inView = [](REGSAM view, const wchar_t* path) {
    HKEY h;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &h) != ERROR_SUCCESS) return false;
    RegCloseKey(h);
    return true;
  };
  // Only the class keys are redirected; the ProgIDs, the shell-extension key
  // and the type library are shared by both views, as on 64-bit Windows.
  struct {
    // A path as named in the 64-bit view, with whether the 32-bit DLL's registration should be
    // visible there. The false rows show that a key did not land in the other place as well.
    const wchar_t* path;
    bool seen;
  } rows[] = {
      {L"Software\\Classes\\Wow6432Node\\CLSID\\" QV_CLSID, true},
      {L"Software\\Classes\\CLSID\\" QV_CLSID, false},
      {L"Software\\Classes\\CtxMenu.CtxMenu.1\\CLSID", true},
      {L"Software\\Classes\\Wow6432Node\\CtxMenu.CtxMenu.1", false},
      {L"Software\\Classes\\*\\shellex\\ContextMenuHandlers\\" QV_CLSID, true},
      {L"Software\\Classes\\Wow6432Node\\*\\shellex\\ContextMenuHandlers\\" QV_CLSID, false},
      {L"Software\\Classes\\TypeLib\\" QV_LIBID L"\\1.0\\0\\win32", true},
  };
  for (const auto& r : rows) EXPECT_EQ(inView(KEY_WOW64_64KEY, r.path), r.seen) << Narrow(r.path);
  // The same key as in the first row, reached under its plain name: the 32-bit view maps
  // Software\Classes\CLSID to the Wow6432Node branch.
  EXPECT_TRUE(inView(KEY_WOW64_32KEY, L"Software\\Classes\\CLSID\\" QV_CLSID)) << "the 32-bit view's own name";
  ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
}
#endif

// --- COM reaches the registered file -----------------------------------------

TEST_F(RegistrationTest, ComCreatesTheRegisteredCopyUntilUnregistered) {
  // A copy this process never loaded itself: only COM can find it, through
  // the InprocServer32 path.
  const std::wstring dir = qvtest::ProgramDir() + L"ComCopy";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring copy = dir + L"\\Quorvel.dll";
  ASSERT_TRUE(CopyFileW(dll.c_str(), copy.c_str(), FALSE));
  {
    // The block unloads the copy again after registering, so the object created below comes from a
    // load that COM made itself.
    Library lib(copy);
    ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  }
  // A single-threaded apartment matches the registered ThreadingModel=Apartment, so the object is
  // called directly and not through a proxy. S_OK also requires that COM was not yet initialised
  // on this thread, as a repeated call would answer S_FALSE.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  ICtxMenu* menu = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CtxMenu, nullptr, CLSCTX_INPROC_SERVER, IID_ICtxMenu,
                             reinterpret_cast<void**>(&menu)),
            S_OK);
  ASSERT_NE(menu, nullptr);
  BSTR path = nullptr;
  // The string comes back as a BSTR that the caller has to free.
  EXPECT_EQ(menu->GetModulePath(&path), S_OK);
  EXPECT_STREQ(path, copy.c_str()) << "the file named under InprocServer32";
  SysFreeString(path);
  unsigned long version = 0;
  EXPECT_EQ(menu->GetVersion(&version), S_OK);
  EXPECT_EQ(version, 2u);
  menu->Release();

  {
    Library lib(copy);
    ASSERT_EQ(lib.Call("DllUnregisterServer"), S_OK);
  }
  // Cleared because the pointer still holds the address of the released object, and the check
  // below expects null after the failed creation.
  menu = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_CtxMenu, nullptr, CLSCTX_INPROC_SERVER, IID_ICtxMenu,
                             reinterpret_cast<void**>(&menu)),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(menu, nullptr);
  // Closing COM unloads the servers it loaded on this thread's behalf. It has to come before the
  // deletion of the copy.
  CoUninitialize();
  DeleteFileW(copy.c_str());
  RemoveDirectoryW(dir.c_str());
}

// --- The type library -------------------------------------------------------

template <class T>
struct ComPtr {
  // Holds one reference, released at the end of the scope, so an ASSERT that leaves the test early
  // does not leak the interface.
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  // Gives the raw address for use as an out argument and does not release what is already held, so
  // an instance should be filled once. The test below uses a fresh one for each interface.
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

// Returns the name of a type, or of the member with this id, and on request its help string. The
// BSTRs start as null, so a failed call or an absent text yields empty strings, and SysFreeString
// accepts null.
std::wstring Doc(ITypeInfo* ti, MEMBERID id, std::wstring* helpString) {
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  ti->GetDocumentation(id, &name, &doc, nullptr, &file);
  std::wstring n = name ? name : L"";
  if (helpString) *helpString = doc ? doc : L"";
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(file);
  return n;
}

TEST_F(RegistrationTest, TypeLibraryDescribesICtxMenuAndCtxMenu) {
  Library lib(dll);
  ASSERT_EQ(lib.Call("DllRegisterServer"), S_OK);
  ComPtr<ITypeLib> tl;
  // Finds the library by id, version 1.0 and neutral locale through the registry, which is why the
  // DLL is registered first.
  ASSERT_EQ(LoadRegTypeLib(LIBID_QUORVELLib, 1, 0, 0, &tl), S_OK);

  TLIBATTR* la = nullptr;
  // The attributes belong to the library and go back through ReleaseTLibAttr. The checks up to
  // there are EXPECTs, so none of them skips the release.
  ASSERT_EQ(tl->GetLibAttr(&la), S_OK);
  EXPECT_TRUE(IsEqualGUID(la->guid, LIBID_QUORVELLib));
  EXPECT_EQ(la->lcid, 0u);
#ifdef _WIN64
  EXPECT_EQ(la->syskind, SYS_WIN64);
#else
  EXPECT_EQ(la->syskind, SYS_WIN32);
#endif
  EXPECT_EQ(la->wMajorVerNum, 1);
  EXPECT_EQ(la->wMinorVerNum, 0);
  // The loader adds LIBFLAG_FHASDISKIMAGE for a library read from a file; the
  // library itself carries no restricted, control or hidden flag.
  EXPECT_EQ(la->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
  tl->ReleaseTLibAttr(la);
  BSTR name = nullptr, doc = nullptr, file = nullptr;
  // Index -1 asks for the documentation of the library itself and not of one of its types.
  ASSERT_EQ(tl->GetDocumentation(-1, &name, &doc, nullptr, &file), S_OK);
  EXPECT_STREQ(name, L"QUORVELLib");
  EXPECT_STREQ(doc, L"Quorvel 1.0 Type Library");
  EXPECT_EQ(file, nullptr) << "no help file";
  SysFreeString(name);
  SysFreeString(doc);
  SysFreeString(file);

  // ICtxMenu: a plain IUnknown-derived table of five slots.
  ComPtr<ITypeInfo> itf;
  ASSERT_EQ(tl->GetTypeInfoOfGuid(IID_ICtxMenu, &itf), S_OK);
  TYPEATTR* ta = nullptr;
  ASSERT_EQ(itf->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_INTERFACE);
  EXPECT_EQ(ta->wTypeFlags, 0) << "neither dual nor oleautomation";
  // Three slots of IUnknown and two of its own make 40 bytes in a 64-bit library and 20 in a
  // 32-bit one. The function count below covers just the two that the interface adds.
  EXPECT_EQ(ta->cbSizeVft, 5 * sizeof(void*));
  EXPECT_EQ(ta->cFuncs, 2);
  EXPECT_EQ(ta->cImplTypes, 1);
  itf->ReleaseTypeAttr(ta);
  std::wstring help;
  EXPECT_EQ(Doc(itf.p, MEMBERID_NIL, &help), L"ICtxMenu");
  EXPECT_EQ(help, L"ICtxMenu Interface");
  HREFTYPE baseRef = 0;
  ComPtr<ITypeInfo> base;
  // For an interface, implemented type 0 is its base. The call gives a reference number, which
  // GetRefTypeInfo then turns into a description that can be named.
  ASSERT_EQ(itf->GetRefTypeOfImplType(0, &baseRef), S_OK);
  ASSERT_EQ(itf->GetRefTypeInfo(baseRef, &base), S_OK);
  EXPECT_EQ(Doc(base.p, MEMBERID_NIL, nullptr), L"IUnknown");

  struct {
    const wchar_t* name;
    // The type behind the pointer of the method's single parameter: an unsigned long for
    // GetVersion, a BSTR for GetModulePath.
    VARTYPE pointee;
    const wchar_t* help;
  } methods[] = {
      {L"GetVersion", VT_UI4, L"ﾒｿｯﾄﾞ GetVersion"},
      {L"GetModulePath", VT_BSTR, L"ﾒｿｯﾄﾞ GetModulePath"},
  };
  for (UINT i = 0; i < 2; ++i) {
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(itf->GetFuncDesc(i, &fd), S_OK);
    // Slots 0 to 2 are IUnknown's, so the methods take slots 3 and 4: offsets 24 and 32 with
    // 8-byte pointers, 12 and 16 with 4-byte ones. Callers compiled against the interface depend
    // on this order.
    EXPECT_EQ(fd->oVft, SHORT((3 + i) * sizeof(void*))) << i;
    EXPECT_EQ(fd->elemdescFunc.tdesc.vt, VT_HRESULT) << i;
    // Fatal, because the next lines read parameter 0 and would go past the array if there were
    // none.
    ASSERT_EQ(fd->cParams, 1) << i;
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.vt, VT_PTR) << i;
    EXPECT_EQ(fd->lprgelemdescParam[0].tdesc.lptdesc->vt, methods[i].pointee) << i;
    EXPECT_TRUE(fd->lprgelemdescParam[0].paramdesc.wParamFlags & PARAMFLAG_FOUT) << i;
    EXPECT_EQ(Doc(itf.p, fd->memid, &help), methods[i].name);
    // These texts are not ASCII, so the comparison also covers their character conversion. The
    // active code page is printed because a mismatch may depend on it.
    EXPECT_EQ(help, methods[i].help) << Narrow(help) << " under code page " << GetACP();
    itf->ReleaseFuncDesc(fd);
  }

  // CtxMenu: creatable, ICtxMenu its default interface.
  ComPtr<ITypeInfo> cls;
  ASSERT_EQ(tl->GetTypeInfoOfGuid(CLSID_CtxMenu, &cls), S_OK);
  ASSERT_EQ(cls->GetTypeAttr(&ta), S_OK);
  EXPECT_EQ(ta->typekind, TKIND_COCLASS);
  EXPECT_TRUE(ta->wTypeFlags & TYPEFLAG_FCANCREATE);
  EXPECT_EQ(ta->cImplTypes, 1);
  cls->ReleaseTypeAttr(ta);
  EXPECT_EQ(Doc(cls.p, MEMBERID_NIL, &help), L"CtxMenu");
  EXPECT_EQ(help, L"CtxMenu Class");
  INT flags = 0;
  ASSERT_EQ(cls->GetImplTypeFlags(0, &flags), S_OK);
  EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
  HREFTYPE ref = 0;
  ComPtr<ITypeInfo> def;
  // The class refers to its interface by number, so the reference is resolved and the GUIDs are
  // compared, which is stricter than comparing names.
  ASSERT_EQ(cls->GetRefTypeOfImplType(0, &ref), S_OK);
  ASSERT_EQ(cls->GetRefTypeInfo(ref, &def), S_OK);
  ASSERT_EQ(def->GetTypeAttr(&ta), S_OK);
  EXPECT_TRUE(IsEqualGUID(ta->guid, IID_ICtxMenu));
  def->ReleaseTypeAttr(ta);
}

// --- The DLL's resources ----------------------------------------------------

// The registration script and string 101 must name the same settings key.
TEST(DllResources, ScriptSettingsKeyIsString101) {
  const std::wstring dll = qvtest::ProgramDir() + L"Quorvel.dll";
  // Mapped as data, the DLL runs no code of its own, so this test reads resources without creating
  // the settings key that a normal load creates.
  HMODULE h = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr);
  wchar_t key[256] = {};
  const int n = LoadStringW(h, 101, key, 256);
  EXPECT_GT(n, 0);
  EXPECT_STREQ(key, L"Software\\Halvendor\\Quorvel");

  // Number 101 is used twice without conflict, since resources are identified by type and name
  // together: here a REGISTRY resource, above a string.
  HRSRC res = FindResourceW(h, MAKEINTRESOURCEW(101), L"REGISTRY");
  ASSERT_NE(res, nullptr);
  const char* bytes = static_cast<const char*>(LockResource(LoadResource(h, res)));
  // The resource has no terminator to rely on, so its size is passed along. The bytes lie in the
  // module's memory and must be copied before FreeLibrary.
  const std::string ansi(bytes, SizeofResource(h, res));
  FreeLibrary(h);
  std::wstring text(ansi.begin(), ansi.end());  // the script is ASCII
  std::wstring expanded;
  // The script uses %MODULE%, and a name without a replacement is an error, so some value is
  // needed. Which one does not matter, as just key names are examined.
  ASSERT_EQ(qvcom::ExpandReplacements(text, {{L"MODULE", L"x"}}, expanded), qvcom::ScriptError::None);
  qvcom::Script script;
  ASSERT_EQ(qvcom::ParseScript(expanded, script), qvcom::ScriptError::None);

  // The settings key is the parent of "Extentions" in the HKCU block.
  std::wstring found;
  // Walks the key tree and carries the path of the parent. When it meets "Extentions" under
  // Software, Halvendor and Quorvel, path is "Software\Halvendor\Quorvel", which is the form of
  // string 101. With several matches the last one would count.
  struct Finder {
    std::wstring& found;
    void Walk(const std::vector<qvcom::ScriptKey>& keys, const std::wstring& path) {
      for (const auto& k : keys) {
        if (k.name == L"Extentions") found = path;
        Walk(k.subkeys, path.empty() ? k.name : path + L"\\" + k.name);
      }
    }
  } finder{found};
  for (const auto& b : script.blocks)
    if (b.root == qvcom::RootKey::CurrentUser) finder.Walk(b.keys, L"");
  EXPECT_EQ(found, key) << Narrow(found);
}

// Script and type library are Japanese-language resources; the version is 2.0.0.0.
TEST(DllResources, LanguageAndVersion) {
  const std::wstring dll = qvtest::ProgramDir() + L"Quorvel.dll";
  HMODULE h = LoadLibraryExW(dll.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(h, nullptr);
  const WORD ja = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);
  EXPECT_NE(FindResourceExW(h, L"REGISTRY", MAKEINTRESOURCEW(101), ja), nullptr);
  EXPECT_NE(FindResourceExW(h, L"TYPELIB", MAKEINTRESOURCEW(1), ja), nullptr);
  FreeLibrary(h);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(dll.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, size, info.data()));
  // Points into the info buffer and owns nothing, so the buffer has to live as long as the pointer
  // is used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  // The high half holds the major number and the low half the minor one, so 0x00020000 is 2.0. The
  // LS fields hold the last two numbers, both 0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00020000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
}

// --- The registrar's failure results ----------------------------------------

TEST_F(RegistrationTest, RegistrarUndoesAFailingRootBlockAndReturnsItsFailure) {
  // Registry key names are limited to 255 characters, so a name of 300 parses well but fails when
  // the key is created.
  const std::wstring longName(300, L'x');
  struct {
    const char* what;
    std::wstring bad;
  } rows[] = {
      {"backslash in a key name", L"'bad\\name'"},
      {"key that cannot be created", longName},
  };
  for (const auto& r : rows) {
    // The first block's key survives a run, so it is removed here; otherwise the second row could
    // pass on what the first one left.
    CleanRegistry();
    CRegObject registrar;
    // Two root blocks, of which the second fails halfway. Second and Child come before the bad
    // entry and have to be taken back, while Third comes after it and must not be reached. First
    // belongs to the finished block and stays, although both blocks share the parent key.
    const std::wstring script =
        L"HKCU { NoRemove Software { QvRegistrarTest { First = s 'kept' } } }\r\n"
        L"HKCU { NoRemove Software { NoRemove QvRegistrarTest { Second { Child } " + r.bad + L" Third } } }";
    EXPECT_EQ(registrar.StringRegister(script.c_str()), DISP_E_EXCEPTION) << r.what;
    EXPECT_EQ(DefaultValue(HKEY_CURRENT_USER, L"Software\\QvRegistrarTest\\First"), L"kept") << r.what;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\QvRegistrarTest\\Second")) << r.what;
    // This key would exist if the quoted name had been taken as a path and split at its backslash.
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\QvRegistrarTest\\bad")) << r.what;
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\QvRegistrarTest\\Third")) << r.what;
  }
}

TEST(Registrar, FailureResults) {
  const std::wstring name32(32, L'N');
  // The scripts fail for different reasons: the text ends before its braces close, the root name
  // is unknown, and a replacement name was not added. All three give the same result and leave no
  // key behind.
  struct {
    const wchar_t* script;
    HRESULT hr;
  } rows[] = {
      {L"HKCU { NoRemove Software { QvMalformed", DISP_E_EXCEPTION},
      {L"HKXX { QvMalformed }", DISP_E_EXCEPTION},
      {L"HKCU { NoRemove Software { QvMalformed = s '%NOSUCHNAME%' } }", DISP_E_EXCEPTION},
  };
  for (const auto& r : rows) {
    CRegObject registrar;
    EXPECT_EQ(registrar.StringRegister(r.script), r.hr) << Narrow(r.script);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\QvMalformed")) << Narrow(r.script);
  }
  CRegObject registrar;
  // Adding a name of 32 characters succeeds. The failure comes when a script uses it, and as
  // E_FAIL, unlike the DISP_E_EXCEPTION for an unknown name.
  ASSERT_EQ(registrar.AddReplacement(name32.c_str(), L"long"), S_OK);
  EXPECT_EQ(registrar.StringRegister((L"HKCU { NoRemove Software { QvLong = s '%" + name32 + L"%' } }").c_str()),
            E_FAIL);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, L"Software\\QvLong"));

  // A script that cannot be loaded: the system's error as an HRESULT.
  const std::wstring dll = qvtest::ProgramDir() + L"Quorvel.dll";
  // The type exists but has no resource 999, while the next call asks for a type the DLL does not
  // have; the two cases must stay distinguishable by their codes.
  EXPECT_EQ(registrar.ResourceRegisterSz(dll.c_str(), 999, L"REGISTRY"),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(registrar.ResourceRegisterSz(dll.c_str(), 101, L"NOSUCHTYPE"),
            HRESULT_FROM_WIN32(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // Windows answers ERROR_MOD_NOT_FOUND for a missing file, Wine ERROR_FILE_NOT_FOUND.
  const HRESULT missing =
      registrar.ResourceRegisterSz((qvtest::ProgramDir() + L"NoSuchFile.dll").c_str(), 101, L"REGISTRY");
  EXPECT_TRUE(missing == HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) || missing == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
      << std::hex << missing;
}

// --- The module's registration over its class table -------------------------

// Update-registry function of the test's class table: counts its calls by
// mode and answers what the test asks.
struct UpdateLog {
  int registers = 0, unregisters = 0;
  // Returned by each call of TestUpdateRegistry, which lets a test simulate a class whose script
  // fails.
  HRESULT answer = S_OK;
} g_update;

HRESULT WINAPI TestUpdateRegistry(BOOL reg) {
  // The conditional yields the counter itself and not a copy, so the increment lands in g_update.
  ++(reg ? g_update.registers : g_update.unregisters);
  return g_update.answer;
}
// The second table entry carries this function, and the counts below expect that entry to be left
// out.
LPCTSTR WINAPI Described() { return TEXT("not taking part"); }

TEST_F(RegistrationTest, ModuleRunsItsClassTableAndFallsBackToTlbFile) {
  static _ATL_OBJMAP_ENTRY table[] = {
      {&CLSID_CtxMenu, TestUpdateRegistry, nullptr, nullptr, nullptr, nullptr},
      {&IID_ICtxMenu, TestUpdateRegistry, nullptr, nullptr, nullptr, Described},
      {&LIBID_QUORVELLib, TestUpdateRegistry, nullptr, nullptr, nullptr, nullptr},
      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
  };
  // This program has no TYPELIB resource: the type library is found in the
  // file named like the program with the extension ".tlb".
  std::wstring exe = ModuleFileName(nullptr);
  // Swaps the extension after the last dot, so "C:\t\tests.exe" gives "C:\t\tests.tlb".
  const std::wstring tlb = exe.substr(0, exe.rfind(L'.')) + L".tlb";
  // A library left from an earlier run would make the first registration below succeed.
  DeleteFileW(tlb.c_str());
  _Module.Init(table, GetModuleHandleW(nullptr));

  g_update = {};
  // TRUE asks for the type library as well. The call fails for want of one, yet both classes were
  // counted, so the class table runs before the type library is looked for.
  const HRESULT noTlb = _Module.RegisterServer(TRUE);
  EXPECT_TRUE(FAILED(noTlb)) << "no type library anywhere: LoadTypeLib's failure";
  EXPECT_EQ(g_update.registers, 2) << "entries with a description take no part";

  ASSERT_TRUE(CopyFileW(QV_TLB_PATH, tlb.c_str(), FALSE));
  g_update = {};
  EXPECT_EQ(_Module.RegisterServer(TRUE), S_OK);
  EXPECT_EQ(g_update.registers, 2);
  EXPECT_EQ(TypeLibPath(), tlb);
  EXPECT_EQ(DefaultValue(HKEY_CLASSES_ROOT, L"TypeLib\\" QV_LIBID L"\\1.0\\HELPDIR"), qvtest::ProgramDir())
      << "help directory: the library's path up to its last backslash";

  // The first failure stops registration; unregistration ignores failures.
  CleanRegistry();
  g_update = {};
  // Set after the reset, since assigning {} puts the answer back to S_OK along with the counters.
  g_update.answer = E_ACCESSDENIED;
  EXPECT_EQ(_Module.RegisterServer(TRUE), E_ACCESSDENIED);
  EXPECT_EQ(g_update.registers, 1);
  EXPECT_EQ(TypeLibPath(), L"<none>") << "no type library after a failed script";
  EXPECT_EQ(_Module.UnregisterServer(), S_OK);
  // Both entries were called although the first already answered E_ACCESSDENIED, in contrast to
  // the single call during registration.
  EXPECT_EQ(g_update.unregisters, 2);
  _Module.Term();
  DeleteFileW(tlb.c_str());
}

}  // namespace
