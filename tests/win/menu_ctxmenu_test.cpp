// The handler object, its class object and its popup hook, driven the way
// Explorer drives them: Quorvel.dll loaded by path, objects made through
// DllGetClassObject, selections from the shell, real menus and the real menu
// loop on the test's display.
#include <windows.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>
#include "DialogDriving.h"
#include "LoadedDllEnvironment.h"
#include "ShellHost.h"
#include "TestSupport.h"
#include "resource.h"

using namespace host;

namespace {

const COLORREF kRed = RGB(220, 20, 40);
const COLORREF kBlue = RGB(30, 60, 210);
const wchar_t kUnsupported[] = L"対応していないフォーマットです";
const wchar_t kSettingsText[] = L"Quorvelの設定(&P)";

// The extensions the tests' handlers accept.
void AdmitTestExtensions() {
  for (const wchar_t* ext : {L".bmp", L".jpg", L".jpeg", L".cur", L".ico", L".wmf", L".qvopen"}) {
    AdmitExtension(ext);
  }
}

class Environment : public LoadedDllEnvironment {
  void Prepare() override {
    AdmitTestExtensions();
    WriteSolidBmp(TestFile(L"red.bmp"), 64, 48, kRed);
    WriteSolidBmp(TestFile(L"blue.bmp"), 40, 30, kBlue);
    WriteTextFile(TestFile(L"text.bmp"), "this is no picture");
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Holds the class object for a test and checks that the test left no lock.
class HandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(TheDll().CanUnloadNow(), S_OK) << "a previous test left a lock";
    cf = ClassFactory();
    ASSERT_NE(cf, nullptr);
  }
  void TearDown() override {
    if (cf) cf->Release();
    EXPECT_EQ(TheDll().CanUnloadNow(), S_OK) << "this test left a lock";
  }

  // Create, Initialize with `files` from the shell, QueryContextMenu into a
  // menu "One", "Two", "Three" at index 1; answers the Quorvel submenu.
  HMENU Prepare(Handler& h, HMENU& menu, const std::vector<std::wstring>& files, HRESULT expectInit = S_OK,
                UINT flags = CMF_NORMAL) {
    EXPECT_TRUE(h.Create(cf));
    if (!h.init) return nullptr;
    IDataObject* dobj = ShellDataObject(files);
    EXPECT_NE(dobj, nullptr);
    if (!dobj) return nullptr;
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), expectInit);
    dobj->Release();
    menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"One");
    AppendMenuW(menu, MF_STRING, 2, L"Two");
    AppendMenuW(menu, MF_STRING, 3, L"Three");
    // Exactly the two identifiers the submenu needs.
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 1, 100, 101, flags), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
    return SubmenuAt(menu, 2);
  }

  IClassFactory* cf = nullptr;
};

// ---------------------------------------------------------------- class object

TEST(ClassObject, AnswersOfDllGetClassObject) {
  auto& dll = TheDll();
  EXPECT_EQ(dll.GetClassObject(CLSID_CtxMenu, IID_IClassFactory, nullptr), E_POINTER);

  const CLSID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(dll.GetClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  // Differing in the last byte only: all 16 bytes are compared.
  CLSID almost = CLSID_CtxMenu;
  almost.Data4[7] ^= 1;
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(dll.GetClassObject(almost, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);

  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(dll.GetClassObject(CLSID_CtxMenu, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);

  IUnknown* unk = nullptr;
  ASSERT_EQ(dll.GetClassObject(CLSID_CtxMenu, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  IClassFactory* cf = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&cf)), S_OK);
  EXPECT_EQ(unk->QueryInterface(IID_IClassFactory2, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(unk->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);
  cf->Release();
  unk->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

// Outside references to the class object hold one lock together; the
// table's own reference holds none.
TEST(ClassObject, OutsideReferencesHoldOneLock) {
  auto& dll = TheDll();
  IClassFactory* a = ClassFactory();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(LockCount(a), 1);
  IClassFactory* b = ClassFactory();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a, b) << "one cached class object";
  a->AddRef();
  EXPECT_EQ(LockCount(a), 1);
  a->Release();
  b->Release();
  EXPECT_EQ(LockCount(a), 1);
  a->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
  // It stays cached: the next request gets the same object.
  IClassFactory* c = ClassFactory();
  EXPECT_EQ(c, a);
  c->Release();
}

TEST(ClassObject, LockServerHasNoFloor) {
  auto& dll = TheDll();
  IClassFactory* cf = ClassFactory();
  ASSERT_NE(cf, nullptr);
  EXPECT_EQ(cf->LockServer(FALSE), S_OK);  // 1 -> 0
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
  cf->Release();  // the outside reference's lock goes: -1
  EXPECT_EQ(dll.CanUnloadNow(), S_FALSE) << "a count of -1 still keeps the DLL";
  cf = ClassFactory();  // back to 0
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  EXPECT_EQ(LockCount(cf), 1);
  cf->Release();  // 0: the unpaired unlock and this lock cancel out
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
  cf = ClassFactory();
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  EXPECT_EQ(cf->LockServer(TRUE), S_OK);
  EXPECT_EQ(LockCount(cf), 3);
  cf->LockServer(FALSE);
  cf->LockServer(FALSE);
  cf->Release();
  EXPECT_EQ(dll.CanUnloadNow(), S_OK);
}

TEST(ClassObject, UnregisterWithNothingRegistered) {
  auto unregister = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(
      reinterpret_cast<void*>(GetProcAddress(TheDll().module, "DllUnregisterServer")));
  ASSERT_NE(unregister, nullptr);
  EXPECT_EQ(unregister(), S_OK);
  EXPECT_EQ(TheDll().CanUnloadNow(), S_OK);
  // Unregistration takes the six default extension keys away; the later
  // tests need them.
  AdmitTestExtensions();
}

TEST_F(HandlerTest, CreateInstanceCountsAndRefusals) {
  void* p = reinterpret_cast<void*>(1);
  DropSource outer({});  // any object: aggregation is refused before it is used
  EXPECT_EQ(cf->CreateInstance(&outer, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(LockCount(cf), 1) << "a refused interface leaves no object and no count";

  IUnknown* obj = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&obj)), S_OK);
  EXPECT_EQ(LockCount(cf), 3) << "a live handler object holds two";
  IUnknown* obj2 = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_ICtxMenu, reinterpret_cast<void**>(&obj2)), S_OK);
  EXPECT_EQ(LockCount(cf), 5);
  obj2->Release();
  EXPECT_EQ(LockCount(cf), 3);
  IContextMenu* cm = nullptr;
  ASSERT_EQ(obj->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&cm)), S_OK);
  obj->Release();
  EXPECT_EQ(LockCount(cf), 3) << "still referenced through IContextMenu";
  cm->Release();
  EXPECT_EQ(LockCount(cf), 1);
}

// ---------------------------------------------------------------- handler object

TEST_F(HandlerTest, InterfacesVersionAndModulePath) {
  IUnknown* unk = nullptr;
  ASSERT_EQ(cf->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  struct {
    const IID* iid;
    HRESULT hr;
  } cases[] = {{&IID_IUnknown, S_OK},        {&IID_ICtxMenu, S_OK},        {&IID_IContextMenu, S_OK},
               {&IID_IShellExtInit, S_OK},   {&IID_IContextMenu2, E_NOINTERFACE}, {&IID_IContextMenu3, E_NOINTERFACE},
               {&IID_IDispatch, E_NOINTERFACE}, {&IID_IClassFactory, E_NOINTERFACE}};
  for (const auto& c : cases) {
    IUnknown* p = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(unk->QueryInterface(*c.iid, reinterpret_cast<void**>(&p)), c.hr);
    if (c.hr == S_OK) {
      IUnknown* id = nullptr;
      p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&id));
      EXPECT_EQ(id, unk) << "one identity";
      id->Release();
      p->Release();
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
  EXPECT_EQ(unk->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  ICtxMenu* ctx = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_ICtxMenu, reinterpret_cast<void**>(&ctx)), S_OK);
  ULONG ver = 0;
  EXPECT_EQ(ctx->GetVersion(&ver), S_OK);
  EXPECT_EQ(ver, 2u) << "2.0: major in the low word";
  EXPECT_EQ(ctx->GetVersion(nullptr), E_POINTER);
  BSTR path = nullptr;
  EXPECT_EQ(ctx->GetModulePath(&path), S_OK);
  ASSERT_NE(path, nullptr);
  wchar_t loaded[MAX_PATH];
  GetModuleFileNameW(TheDll().module, loaded, MAX_PATH);
  EXPECT_STREQ(path, loaded);
  EXPECT_EQ(SysStringLen(path), static_cast<UINT>(lstrlenW(loaded)));
  SysFreeString(path);
  EXPECT_EQ(ctx->GetModulePath(nullptr), E_POINTER);

  IContextMenu* cm = nullptr;
  ASSERT_EQ(unk->QueryInterface(IID_IContextMenu, reinterpret_cast<void**>(&cm)), S_OK);
  char name[64];
  EXPECT_EQ(cm->GetCommandString(0, GCS_VERBA, nullptr, name, 64), E_NOTIMPL);
  EXPECT_EQ(cm->GetCommandString(1, GCS_HELPTEXTW, nullptr, name, 32), E_NOTIMPL);
  cm->Release();
  ctx->Release();
  unk->Release();
}

// The extension filter, with selections the shell made.
TEST_F(HandlerTest, ExtensionFilterOnShellSelections) {
  CreateDirectoryW(TestFile(L"dir.old").c_str(), nullptr);
  struct {
    const wchar_t* name;
    HRESULT hr;
  } cases[] = {
      {L"PHOTO.JPG", S_OK},         {L"archive.tar.bmp", S_OK}, {L"noextension", E_FAIL},
      {L"dir.old\\readme", E_FAIL}, {L"picture.png", E_FAIL},   {L"写真.jpeg", S_OK},
  };
  for (const auto& c : cases) {
    WriteTextFile(TestFile(c.name), "x");
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    IDataObject* dobj = ShellDataObject({TestFile(c.name)});
    ASSERT_NE(dobj, nullptr) << c.name;
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), c.hr) << c.name;
    dobj->Release();
  }
}

// Selections the shell would not make: a name ending in a dot, long paths,
// broken or empty sources.
TEST_F(HandlerTest, ExtensionFilterOnHandMadeDrops) {
  const std::wstring dir = TestDir() + L"\\";
  const std::wstring keyPrefix = L"Software\\Halvendor\\Quorvel\\Extentions\\";
  // Longest extension whose key path still fits 259 characters.
  const size_t roomForExt = 259 - keyPrefix.size();
  struct Case {
    const char* what;
    std::wstring path;
    HRESULT hr;
  };
  std::vector<Case> cases = {
      {"trailing dot, no '.' key", dir + L"ends.", E_FAIL},
      {"exactly 259 characters", dir + std::wstring(259 - dir.size() - 4, L'p') + L".bmp", S_OK},
      {"260 characters", dir + std::wstring(260 - dir.size() - 4, L'p') + L".bmp", E_FAIL},
      {"key path of 259, no such key", L"C:\\a." + std::wstring(roomForExt - 1, L'e'), E_FAIL},
      {"key path of 260", L"C:\\a." + std::wstring(roomForExt, L'e'), E_FAIL},
      {"extension of 256", L"C:\\a." + std::wstring(255, L'e'), E_FAIL},
  };
  for (const auto& c : cases) {
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    DropSource src({c.path});
    EXPECT_EQ(h.init->Initialize(nullptr, &src, nullptr), c.hr) << c.what;
  }
  // Keys admit whatever they name: "." and the longest extension that fits
  // (a key path of exactly 259 characters).
  AdmitExtension(L".");
  const std::wstring longExt = L"." + std::wstring(roomForExt - 1, L'e');
  AdmitExtension(longExt.c_str());
  for (const std::wstring& path : {dir + L"ends.", L"C:\\a" + longExt}) {
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    DropSource src({path});
    EXPECT_EQ(h.init->Initialize(nullptr, &src, nullptr), S_OK) << path.size();
  }
  RefuseExtension(L".");
  RefuseExtension(longExt.c_str());

  struct {
    const char* what;
    DropSource::Mode mode;
    std::vector<std::wstring> files;
    HRESULT hr;
  } sources[] = {
      {"GetData fails", DropSource::kFailGetData, {dir + L"red.bmp"}, E_FAIL},
      {"empty drop list", DropSource::kList, {}, E_FAIL},
      {"no HGLOBAL medium", DropSource::kWrongMedium, {dir + L"red.bmp"}, E_FAIL},
      {"null HGLOBAL", DropSource::kNullGlobal, {dir + L"red.bmp"}, E_FAIL},
  };
  for (const auto& s : sources) {
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    DropSource src(s.files, s.mode);
    EXPECT_EQ(h.init->Initialize(nullptr, &src, nullptr), s.hr) << s.what;
  }
  Handler h;
  ASSERT_TRUE(h.Create(cf));
  EXPECT_EQ(h.init->Initialize(nullptr, nullptr, nullptr), E_POINTER);
  // A medium with an owner is given back to the owner, once.
  DropSource owned({dir + L"red.bmp"}, DropSource::kWithReleaser);
  EXPECT_EQ(h.init->Initialize(nullptr, &owned, nullptr), S_OK);
  EXPECT_EQ(owned.releaserReleases, 1);
  // An empty list after an admitted file does not keep the old file.
  DropSource empty({});
  EXPECT_EQ(h.init->Initialize(nullptr, &empty, nullptr), E_FAIL);
}

const wchar_t kListKey[] = L"Software\\Halvendor\\Quorvel\\Extentions";

bool ListExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kListKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// The extensions listed for this user, in lower case.
std::set<std::wstring> Listed() {
  std::set<std::wstring> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kListKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD len = 256;
    if (RegEnumKeyExW(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    CharLowerW(name);
    names.insert(name);
  }
  RegCloseKey(key);
  return names;
}

bool ClassRegistered() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"CLSID\\{5D0E7A43-93C2-4B6F-A1D8-3E57C02B9F64}", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A user whose hive never got the extension list (registration ran under
// another account) gets the list registration makes the first time the DLL
// looks for it; a list that exists, even an empty one, stays as it is.
TEST_F(HandlerTest, MissingExtensionListIsMadeAnExistingOneKept) {
  // What registration gives a user, made by the DLL's own registration.
  using Exports = HRESULT(STDAPICALLTYPE*)();
  auto reg = reinterpret_cast<Exports>(reinterpret_cast<void*>(GetProcAddress(TheDll().module, "DllRegisterServer")));
  auto unreg = reinterpret_cast<Exports>(reinterpret_cast<void*>(GetProcAddress(TheDll().module, "DllUnregisterServer")));
  ASSERT_TRUE(reg && unreg);
  RegDeleteTreeW(HKEY_CURRENT_USER, kListKey);
  ASSERT_EQ(reg(), S_OK);
  const std::set<std::wstring> defaults = Listed();
  ASSERT_EQ(unreg(), S_OK);
  ASSERT_FALSE(ClassRegistered());
  ASSERT_EQ(defaults.count(L".bmp"), 1u) << "registration lists bitmaps";
  ASSERT_EQ(defaults.count(L".qvown"), 0u);
  WriteTextFile(TestFile(L"own.qvown"), "x");

  enum Outcome { kDefaults, kEmpty, kOwn };
  const struct {
    const char* what;
    std::function<void()> arrange;
    const wchar_t* file;
    HRESULT hr;
    Outcome list;
  } rows[] = {
      {"no list, a listed file", [] { RegDeleteTreeW(HKEY_CURRENT_USER, kListKey); }, L"red.bmp", S_OK, kDefaults},
      {"no list, a file of another type", [] { RegDeleteTreeW(HKEY_CURRENT_USER, kListKey); }, L"own.qvown", E_FAIL,
       kDefaults},
      {"no settings key at all", [] { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvendor"); }, L"red.bmp", S_OK,
       kDefaults},
      {"an empty list",
       [] {
         RegDeleteTreeW(HKEY_CURRENT_USER, kListKey);
         HKEY key = nullptr;
         RegCreateKeyExW(HKEY_CURRENT_USER, kListKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
         if (key) RegCloseKey(key);
       },
       L"red.bmp", E_FAIL, kEmpty},
      {"a list of the user's own",
       [] {
         RegDeleteTreeW(HKEY_CURRENT_USER, kListKey);
         AdmitExtension(L".qvown");
       },
       L"red.bmp", E_FAIL, kOwn},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    row.arrange();
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    IDataObject* dobj = ShellDataObject({TestFile(row.file)});
    ASSERT_NE(dobj, nullptr);
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), row.hr);
    dobj->Release();
    EXPECT_TRUE(ListExists());
    const std::set<std::wstring> expected = row.list == kDefaults ? defaults
                                            : row.list == kOwn    ? std::set<std::wstring>{L".qvown"}
                                                                  : std::set<std::wstring>{};
    EXPECT_EQ(Listed(), expected);
    EXPECT_FALSE(ClassRegistered()) << "more than the user's part of the registration ran";
  }
  // Made once, the list is the user's to change like any other.
  RegDeleteTreeW(HKEY_CURRENT_USER, kListKey);
  {
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    IDataObject* dobj = ShellDataObject({TestFile(L"red.bmp")});
    ASSERT_NE(dobj, nullptr);
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), S_OK);
    RefuseExtension(L".bmp");
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), E_FAIL) << "a removed extension came back";
    dobj->Release();
  }
  RegDeleteTreeW(HKEY_CURRENT_USER, kListKey);
  AdmitTestExtensions();
  KeepNaturalSize();
}

TEST_F(HandlerTest, QueryContextMenuInsertsSeparatorAndSubmenu) {
  for (UINT flags : {static_cast<UINT>(CMF_NORMAL), static_cast<UINT>(CMF_DEFAULTONLY)}) {
    SCOPED_TRACE(flags);
    Handler h;
    HMENU menu = nullptr;
    HMENU sub = Prepare(h, menu, {TestFile(L"red.bmp")}, S_OK, flags);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(GetMenuItemCount(menu), 5);
    wchar_t text[64];
    GetMenuStringW(menu, 0, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"One");
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    GetMenuStringW(menu, 2, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Quorvel");
    EXPECT_EQ(SubmenuAt(menu, 2), sub);
    GetMenuStringW(menu, 3, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Two");

    ASSERT_EQ(GetMenuItemCount(sub), 3);
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof(mii);
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STRING;
    mii.dwTypeData = text;
    mii.cch = 64;
    ASSERT_TRUE(GetMenuItemInfoW(sub, 0, TRUE, &mii));
    EXPECT_EQ(mii.fType, static_cast<UINT>(MFT_STRING));
    EXPECT_EQ(mii.wID, 100u);
    EXPECT_STREQ(text, kSettingsText);
    EXPECT_EQ(GetMenuState(sub, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    const Face f = PictureFace(sub);
    EXPECT_EQ(f.type, static_cast<UINT>(MFT_BITMAP));
    EXPECT_EQ(f.bitmap, nullptr) << "no face before the submenu opens";
    EXPECT_EQ(f.id, 101u);

    h.Release();  // while the shell's menu lives
    EXPECT_EQ(GetMenuItemCount(menu), 4) << "the popup item goes, the separator stays";
    EXPECT_EQ(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR, static_cast<UINT>(MF_SEPARATOR));
    GetMenuStringW(menu, 2, text, 64, MF_BYPOSITION);
    EXPECT_STREQ(text, L"Two");
    EXPECT_FALSE(IsMenu(sub));
    DestroyMenu(menu);
  }
}

// Both items take an identifier of the shell's range. With room for fewer
// than two nothing goes in, so no item carries an identifier the shell gave
// another handler; the object stays usable for a later menu.
TEST_F(HandlerTest, QueryContextMenuNeedsTwoIdentifiers) {
  struct {
    const char* what;
    UINT first, last;
    HRESULT hr;
  } cases[] = {
      {"one identifier", 100, 100, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0)},
      {"last before first", 100, 99, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0)},
      {"one identifier at the top of the range", 0xFFFFFFFF, 0xFFFFFFFF, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 0)},
      {"two identifiers", 100, 101, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)},
      {"two at the top of the range", 0xFFFFFFFE, 0xFFFFFFFF, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)},
      {"room to spare", 1, 0x7FFF, MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    DropSource src({TestFile(L"red.bmp")});
    ASSERT_EQ(h.init->Initialize(nullptr, &src, nullptr), S_OK);
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"One");
    AppendMenuW(menu, MF_STRING, 2, L"Two");
    EXPECT_EQ(h.menu->QueryContextMenu(menu, 1, c.first, c.last, CMF_NORMAL), c.hr);
    if (HRESULT_CODE(c.hr) == 0) {
      EXPECT_EQ(GetMenuItemCount(menu), 2) << "nothing added";
      // The same object, given room, goes in.
      EXPECT_EQ(h.menu->QueryContextMenu(menu, 1, 200, 201, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
      EXPECT_EQ(GetMenuItemCount(menu), 4);
    } else {
      ASSERT_EQ(GetMenuItemCount(menu), 4);
      HMENU sub = SubmenuAt(menu, 2);
      ASSERT_NE(sub, nullptr);
      EXPECT_EQ(GetMenuItemID(sub, 0), c.first);
      EXPECT_EQ(PictureFace(sub).id, c.first + 1);
    }
    h.Release();
    EXPECT_EQ(GetMenuItemCount(menu), 3) << "the popup item goes with the object";
    DestroyMenu(menu);
  }
}

TEST_F(HandlerTest, ReleasePaths) {
  // After the shell destroyed its menu (and the submenu with it).
  {
    Handler h;
    HMENU menu = nullptr;
    HMENU sub = Prepare(h, menu, {TestFile(L"red.bmp")});
    DestroyMenu(menu);
    EXPECT_FALSE(IsMenu(sub));
    h.Release();
  }
  // Without QueryContextMenu, and without even Initialize: the submenu is
  // destroyed all the same (no menu is left behind).
  for (bool init : {true, false}) {
    const Resources before = CurrentResources();
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    EXPECT_GT(CurrentResources().user, before.user) << "the object built its submenu";
    if (init) {
      DropSource src({TestFile(L"red.bmp")});
      EXPECT_EQ(h.init->Initialize(nullptr, &src, nullptr), S_OK);
    }
    EXPECT_EQ(LockCount(cf), 3);
    h.Release();
    EXPECT_EQ(LockCount(cf), 1);
    EXPECT_EQ(CurrentResources().user, before.user);
  }
  // Inserted twice: the object remembers the later menu only.
  {
    Handler h;
    HMENU first = nullptr;
    HMENU sub = Prepare(h, first, {TestFile(L"red.bmp")});
    HMENU second = CreatePopupMenu();
    AppendMenuW(second, MF_STRING, 1, L"Solo");
    EXPECT_EQ(h.menu->QueryContextMenu(second, 0, 10, 20, CMF_NORMAL), MAKE_HRESULT(SEVERITY_SUCCESS, 0, 2));
    EXPECT_EQ(GetMenuItemCount(first), 5);
    EXPECT_EQ(GetMenuItemCount(second), 3);
    EXPECT_EQ(SubmenuAt(second, 1), sub);
    h.Release();
    EXPECT_EQ(GetMenuItemCount(second), 2) << "taken out of the later menu";
    EXPECT_EQ(GetMenuItemCount(first), 5) << "the earlier menu is not the object's any more";
    DestroyMenu(second);
    DestroyMenu(first);
  }
}

// ---------------------------------------------------------------- faces

// Opens the submenu through the real menu loop and answers its face.
Face OpenAndRead(MenuWindow& w, HMENU menu, HMENU sub) {
  EXPECT_TRUE(w.OpenSubmenu(menu, 2, sub)) << "the Quorvel submenu did not open";
  return PictureFace(sub);
}

void ExpectPictureFace(const Face& f, COLORREF colour, int w, int h) {
  ASSERT_EQ(f.type, static_cast<UINT>(MFT_BITMAP));
  ASSERT_NE(f.bitmap, nullptr);
  EXPECT_EQ(GetObjectType(f.bitmap), static_cast<DWORD>(OBJ_BITMAP));
  const ColourBox box = FindColour(f.bitmap, colour);
  EXPECT_EQ(box.BoxWidth(), w) << "picture colour across the picture band";
  EXPECT_EQ(box.BoxHeight(), h);
  EXPECT_GE(box.width, w);
  EXPECT_GE(box.height, h);
}

TEST_F(HandlerTest, OpeningTheSubmenuGivesThePictureItemItsFace) {
  MenuWindow w;
  Handler h;
  HMENU menu = nullptr;
  HMENU sub = Prepare(h, menu, {TestFile(L"red.bmp")});
  ASSERT_NE(sub, nullptr);
  w.ShootWhenOpen(L"ctxmenu_open_submenu");
  const Face first = OpenAndRead(w, menu, sub);
  ExpectPictureFace(first, kRed, 64, 48);
  const Resources before = CurrentResources();
  const Face second = OpenAndRead(w, menu, sub);
  EXPECT_EQ(second.type, static_cast<UINT>(MFT_BITMAP));
  EXPECT_EQ(second.bitmap, first.bitmap) << "the second opening draws nothing new";
  EXPECT_EQ(CurrentResources().gdi, before.gdi);
  h.Release();
  EXPECT_EQ(GetObjectType(first.bitmap), 0u) << "the bitmap goes with the object";
  DestroyMenu(menu);
}

TEST_F(HandlerTest, ListedFileThatIsNoPictureShowsUnsupported) {
  MenuWindow w;
  Handler h;
  HMENU menu = nullptr;
  HMENU sub = Prepare(h, menu, {TestFile(L"text.bmp")});
  ASSERT_NE(sub, nullptr);
  DWORD gdiAfterFirst = 0;  // the first menu loop fills the system's own caches
  for (int i = 0; i < 3; ++i) {
    const Face f = OpenAndRead(w, menu, sub);
    EXPECT_EQ(f.type, static_cast<UINT>(MFT_STRING)) << "opening " << i;
    EXPECT_EQ(f.text, kUnsupported) << "opening " << i;
    if (i == 0) gdiAfterFirst = CurrentResources().gdi;
  }
  EXPECT_EQ(CurrentResources().gdi, gdiAfterFirst) << "a failed load leaves nothing";
  h.Release();
  DestroyMenu(menu);
}

TEST_F(HandlerTest, PictureDeletedBeforeTheOpening) {
  MenuWindow w;
  const std::wstring path = TestFile(L"gone.bmp");
  WriteSolidBmp(path, 16, 16, kBlue);
  Handler h;
  HMENU menu = nullptr;
  HMENU sub = Prepare(h, menu, {path});
  ASSERT_TRUE(DeleteFileW(path.c_str()));
  const Face f = OpenAndRead(w, menu, sub);
  EXPECT_EQ(f.type, static_cast<UINT>(MFT_STRING));
  EXPECT_EQ(f.text, kUnsupported);
  h.Release();
  DestroyMenu(menu);
}

// A picture that someone else holds open. Written to with only reading
// shared: it is still drawn. Held without any sharing: nothing can read it,
// so it shows as unsupported, and nothing is left behind.
TEST_F(HandlerTest, PictureHeldOpenElsewhere) {
  MenuWindow w;
  struct {
    const char* what;
    DWORD access, share;
    bool drawn;
  } cases[] = {
      {"held for writing, reading shared", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true},
      {"held without sharing", GENERIC_READ, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::wstring path = TestFile(L"held.bmp");
    WriteSolidBmp(path, 24, 18, kBlue);
    Handler h;
    HMENU menu = nullptr;
    HMENU sub = Prepare(h, menu, {path});
    ASSERT_NE(sub, nullptr);
    // A handle's sharing binds every other opener alike, so the test process
    // can hold it itself.
    HANDLE held = CreateFileW(path.c_str(), c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const Face f = OpenAndRead(w, menu, sub);
    if (c.drawn) {
      ExpectPictureFace(f, kBlue, 24, 18);
    } else {
      EXPECT_EQ(f.type, static_cast<UINT>(MFT_STRING));
      EXPECT_EQ(f.text, kUnsupported);
    }
    CloseHandle(held);
    h.Release();
    DestroyMenu(menu);
  }
}

TEST_F(HandlerTest, MultipleSelectionTakesTheFirstFile) {
  MenuWindow w;
  {
    Handler h;
    HMENU menu = nullptr;
    HMENU sub = Prepare(h, menu, {TestFile(L"red.bmp"), TestFile(L"blue.bmp"), TestFile(L"text.bmp")});
    ASSERT_NE(sub, nullptr);
    ExpectPictureFace(OpenAndRead(w, menu, sub), kRed, 64, 48);
    h.Release();
    DestroyMenu(menu);
  }
  {
    WriteTextFile(TestFile(L"first.txt"), "x");
    Handler h;
    ASSERT_TRUE(h.Create(cf));
    IDataObject* dobj = ShellDataObject({TestFile(L"first.txt"), TestFile(L"red.bmp")});
    ASSERT_NE(dobj, nullptr);
    EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), E_FAIL) << "a later picture does not count";
    dobj->Release();
  }
}

// A repeated Initialize discards the face, so the next opening draws the new file.
TEST_F(HandlerTest, RepeatedInitializeDrawsTheNewFile) {
  MenuWindow w;
  Handler h;
  HMENU menu = nullptr;
  HMENU sub = Prepare(h, menu, {TestFile(L"red.bmp")});
  ExpectPictureFace(OpenAndRead(w, menu, sub), kRed, 64, 48);
  IDataObject* dobj = ShellDataObject({TestFile(L"blue.bmp")});
  ASSERT_NE(dobj, nullptr);
  EXPECT_EQ(h.init->Initialize(nullptr, dobj, nullptr), S_OK);
  dobj->Release();
  ExpectPictureFace(OpenAndRead(w, menu, sub), kBlue, 40, 30);
  h.Release();
  DestroyMenu(menu);
}

// Explorer often holds two handler objects on one thread: the survivor's menu
// keeps its hook when the first goes, and so does a creation that failed.
TEST_F(HandlerTest, TwoObjectsOnOneThread) {
  MenuWindow w;
  Handler first, second;
  HMENU menu1 = nullptr, menu2 = nullptr;
  HMENU sub1 = Prepare(first, menu1, {TestFile(L"blue.bmp")});
  HMENU sub2 = Prepare(second, menu2, {TestFile(L"red.bmp")});
  ASSERT_NE(sub1, nullptr);
  ASSERT_NE(sub2, nullptr);
  void* p = nullptr;
  EXPECT_EQ(cf->CreateInstance(nullptr, IID_IDispatch, &p), E_NOINTERFACE);
  first.Release();
  DestroyMenu(menu1);
  ExpectPictureFace(OpenAndRead(w, menu2, sub2), kRed, 64, 48);
  second.Release();
  DestroyMenu(menu2);
}

// Eighteen live submenus on the 17 buckets of the registry: at least two
// share a bucket. Each is still found when it opens, also after the others of
// its bucket went.
TEST_F(HandlerTest, SubmenusSharingARegistryBucket) {
  MenuWindow w;
  constexpr int kCount = 18;
  Handler handlers[kCount];
  HMENU menus[kCount] = {}, subs[kCount] = {};
  int perBucket[17] = {};
  for (int i = 0; i < kCount; ++i) {
    subs[i] = Prepare(handlers[i], menus[i], {TestFile(L"text.bmp")});
    ASSERT_NE(subs[i], nullptr);
    ++perBucket[static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subs[i])) % 17];
  }
  // The face that a found submenu gets: the listed file is no picture.
  auto foundWhenOpened = [&](int i) {
    SendMessageW(w.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(subs[i]), MAKELPARAM(2, FALSE));
    return PictureFace(subs[i]).text == kUnsupported;
  };
  // Release every second member of each shared bucket; the rest stay found.
  int seen[17] = {};
  for (int i = 0; i < kCount; ++i) {
    const uint32_t b = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(subs[i])) % 17;
    if (perBucket[b] > 1 && seen[b]++ % 2 == 1) {
      handlers[i].Release();
      DestroyMenu(menus[i]);
      menus[i] = nullptr;
    }
  }
  for (int i = 0; i < kCount; ++i) {
    if (!menus[i]) continue;
    EXPECT_TRUE(foundWhenOpened(i)) << "submenu " << i;
  }
  for (int i = 0; i < kCount; ++i) {
    handlers[i].Release();
    if (menus[i]) DestroyMenu(menus[i]);
  }
}

// The hook passes on messages for menus that are not registered, and for the
// Quorvel submenu of an object already gone.
TEST_F(HandlerTest, UnregisteredMenusAreLeftAlone) {
  MenuWindow w;
  HMENU other = CreatePopupMenu();
  AppendMenuW(other, MF_STRING, 1, L"a");
  AppendMenuW(other, MF_STRING, 2, L"b");
  AppendMenuW(other, MF_STRING, 3, L"c");
  Handler h;
  HMENU menu = nullptr;
  HMENU sub = Prepare(h, menu, {TestFile(L"text.bmp")});
  ASSERT_NE(sub, nullptr);
  SendMessageW(w.hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(other), 0);
  wchar_t text[16];
  GetMenuStringW(other, 2, text, 16, MF_BYPOSITION);
  EXPECT_STREQ(text, L"c");
  EXPECT_EQ(PictureFace(sub).bitmap, nullptr) << "another menu's opening draws nothing here";
  EXPECT_EQ(PictureFace(sub).type, static_cast<UINT>(MFT_BITMAP));
  h.Release();
  DestroyMenu(menu);
  DestroyMenu(other);
}

// The thread's hook goes with its last object and comes back with the next:
// a third object, made after the first two are gone, gets its face. Then, with
// the DLL unloaded, the thread's messages and menus go on as before.
TEST_F(HandlerTest, HookGoesWithTheLastObjectAndComesBackWithTheNext) {
  MenuWindow w;
  {
    Handler a, b;
    ASSERT_TRUE(a.Create(cf));
    ASSERT_TRUE(b.Create(cf));
    a.Release();
    b.Release();
  }
  {
    Handler c;
    HMENU menu = nullptr;
    HMENU sub = Prepare(c, menu, {TestFile(L"red.bmp")});
    ASSERT_NE(sub, nullptr);
    ExpectPictureFace(OpenAndRead(w, menu, sub), kRed, 64, 48);
    c.Release();
    DestroyMenu(menu);
  }
  cf->Release();
  cf = nullptr;
  auto& dll = TheDll();
  ASSERT_EQ(dll.CanUnloadNow(), S_OK);
  dll.Unload();
  ASSERT_EQ(GetModuleHandleW(L"Quorvel.dll"), nullptr) << "unloaded";
  HMENU menu = CreatePopupMenu();
  HMENU sub = CreatePopupMenu();
  AppendMenuW(sub, MF_STRING, 5, L"inner");
  AppendMenuW(menu, MF_STRING, 1, L"One");
  AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Sub");
  EXPECT_TRUE(w.OpenSubmenu(menu, 1, sub));
  DestroyMenu(menu);
  ASSERT_TRUE(dll.Load());
}

// ---------------------------------------------------------------- commands

std::wstring RecordFile() { return TestFile(L"opened.txt"); }

std::wstring ReadRecord() {
  HANDLE f = CreateFileW(RecordFile().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return L"";
  wchar_t buf[4096] = {};
  DWORD n = 0;
  ReadFile(f, buf, sizeof(buf) - sizeof(wchar_t), &n, nullptr);
  CloseHandle(f);
  return std::wstring(buf, n / sizeof(wchar_t));
}

bool RecorderRunning() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W pe = {};
  pe.dwSize = sizeof(pe);
  bool found = false;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    if (lstrcmpiW(pe.szExeFile, L"record_open.exe") == 0) found = true;
  }
  CloseHandle(snap);
  return found;
}

// The file type ".qvopen" opens with record_open.exe, which notes its argument.
// Per user as Windows reads it; Wine's HKEY_CLASSES_ROOT shows only the
// machine's classes, so they go there as well.
void RegisterRecorder() {
  const std::wstring command = L"\"" + qvtest::ProgramDir() + L"record_open.exe\" \"%1\"";
  struct {
    const wchar_t* key;
    std::wstring value;
  } keys[] = {{L"Software\\Classes\\.qvopen", L"QuorvelTest.Recorder"},
              {L"Software\\Classes\\QuorvelTest.Recorder\\shell\\open\\command", command}};
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
  for (const auto& k : keys) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, k.key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(k.value.c_str()),
                   static_cast<DWORD>((k.value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  }
  SetEnvironmentVariableW(L"QV_RECORD_FILE", RecordFile().c_str());
}

TEST_F(HandlerTest, InvokeCommandOpensThePictureAndIgnoresTheRest) {
  RegisterRecorder();
  DeleteFileW(RecordFile().c_str());
  const std::wstring picture = TestFile(L"開く 写真.qvopen");
  WriteTextFile(picture, "x");
  Handler h;
  HMENU menu = nullptr;
  ASSERT_NE(Prepare(h, menu, {picture, TestFile(L"red.bmp")}), nullptr);

  // Verb strings: none offered, wherever the string lies. On 64-bit Windows
  // a string may lie where bits 16-31 of its address are zero; at such an
  // address + 1 a reading of the high word alone takes it for offset 1.
  std::vector<const char*> ignored = {"open", MAKEINTRESOURCEA(2)};
  char* page = nullptr;
#ifdef _WIN64
  for (UINT_PTR k = 1; k < 0x8000 && !page; ++k) {
    page = static_cast<char*>(
        VirtualAlloc(reinterpret_cast<void*>(k << 32), 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  ASSERT_NE(page, nullptr) << "no page at a multiple of 4 GB";
  lstrcpyA(page + 1, "open");
  ASSERT_EQ(LOWORD(reinterpret_cast<UINT_PTR>(page + 1)), 1);
  ASSERT_EQ(HIWORD(reinterpret_cast<UINT_PTR>(page + 1)), 0);
  ignored.push_back(page + 1);
#endif
  CMINVOKECOMMANDINFO ici = {};
  ici.cbSize = sizeof(ici);
  ici.nShow = SW_SHOWNORMAL;
  for (const char* verb : ignored) {
    ici.lpVerb = verb;
    EXPECT_EQ(h.menu->InvokeCommand(&ici), S_OK);
  }
  ici.lpVerb = MAKEINTRESOURCEA(1);
  EXPECT_EQ(h.menu->InvokeCommand(&ici), S_OK);
  if (page) VirtualFree(page, 0, MEM_RELEASE);

  std::wstring record;
  for (DWORD start = GetTickCount(); GetTickCount() - start < 60000;) {
    record = ReadRecord();
    if (!record.empty() && !RecorderRunning()) break;
    Sleep(50);
  }
  EXPECT_EQ(record, picture + L"\n") << "opened once, the first selected file";
  h.Release();
  DestroyMenu(menu);
}

// The settings item through the loaded DLL: "Quorvelの設定" is the DLL's own
// dialog (its window belongs to the DLL's module, and its controls carry the
// dialog's texts and the DLL's settings), owned by the active window; Cancel
// closes it and InvokeCommand returns when it has gone.
TEST_F(HandlerTest, SettingsCommandShowsTheDllsDialog) {
  MenuWindow w;
  Handler h;
  HMENU menu = nullptr;
  ASSERT_NE(Prepare(h, menu, {TestFile(L"red.bmp")}), nullptr);
  CMINVOKECOMMANDINFO ici = {};
  ici.cbSize = sizeof(ici);
  ici.hwnd = w.hwnd();
  ici.nShow = SW_SHOWNORMAL;
  ici.lpVerb = MAKEINTRESOURCEA(0);
  const HWND active = GetActiveWindow();
  struct {
    HINSTANCE module = nullptr;
    HWND owner = nullptr;
    std::wstring cancel, showInfo, expand;
    LRESULT expandChecked = -1;
  } seen;
  HRESULT hr = E_UNEXPECTED;
  const bool closed = qvtest::DriveDialog(
      L"Quorvelの設定", [&] { hr = h.menu->InvokeCommand(&ici); },
      [&](HWND dlg) {
        seen.module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dlg, GWLP_HINSTANCE));
        seen.owner = GetWindow(dlg, GW_OWNER);
        seen.cancel = qvtest::WindowText(GetDlgItem(dlg, IDCANCEL));
        seen.showInfo = qvtest::WindowText(GetDlgItem(dlg, IDC_SHOW_INFO));
        seen.expand = qvtest::WindowText(GetDlgItem(dlg, IDC_EXPAND_BITMAP));
        seen.expandChecked = SendMessageW(GetDlgItem(dlg, IDC_EXPAND_BITMAP), BM_GETCHECK, 0, 0);
        SendMessageW(GetDlgItem(dlg, IDCANCEL), BM_CLICK, 0, 0);
      });
  EXPECT_TRUE(closed) << "Cancel closes the dialog";
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(seen.module, TheDll().module) << "the dialog of the DLL's resources";
  EXPECT_EQ(seen.owner, active);
  EXPECT_EQ(seen.cancel, L"ｷｬﾝｾﾙ");
  EXPECT_EQ(seen.showInfo, L"画像情報を表示する");
  EXPECT_EQ(seen.expand, L"小さい画像は拡大する");
  EXPECT_EQ(seen.expandChecked, BST_UNCHECKED) << "the DLL's settings: ExpandBitmap is stored as 0";
  h.Release();
  DestroyMenu(menu);
}

// ---------------------------------------------------------------- threads

struct ThreadRun {
  COLORREF colour;
  std::wstring file;
  HANDLE ready;      // set when the submenu is in place
  HANDLE go;         // all draw together
  HANDLE turn;       // one thread at a time for windows and menu loops (see below)
  IUnknown* classObject = nullptr;
  int drawn = 0;     // concurrent drawings that showed this thread's own picture
  bool opened = false;
  std::string setup;  // the step of the set-up that failed, if one did
  Face face;
  ColourBox box;
};

// Each thread redraws its own picture many times while the others do the
// same: the hook takes the registry mutex for its lookup and the renderer the
// settings mutex for its copy on all four threads at once. Wine's menu code does not take four
// concurrent TrackPopupMenu loops in one process (it asserts in win32u), so the
// concurrent openings send the WM_INITMENUPOPUP that the menu loop sends, and
// every thread's real menu loop runs once, in turn, at the end. The threads'
// windows are made and destroyed in turn as well: that is not under test, and
// Wine's window code on four threads at once is not what this test is about.
constexpr int kConcurrentOpenings = 25;

// Runs `f` while holding the thread's turn.
template <class F>
void InTurn(HANDLE turn, F f) {
  qvtest::WaitPumping(turn, INFINITE);
  f();
  ReleaseMutex(turn);
}

DWORD WINAPI ThreadMain(void* arg) {
  auto* run = static_cast<ThreadRun*>(arg);
  OleInitialize(nullptr);
  {
    std::unique_ptr<MenuWindow> w;
    InTurn(run->turn, [&] { w.reset(new MenuWindow(MenuWindow::kKeyboard)); });
    TheDll().GetClassObject(CLSID_CtxMenu, IID_IUnknown, reinterpret_cast<void**>(&run->classObject));
    IClassFactory* cf = ClassFactory();
    Handler h;
    HMENU menu = CreatePopupMenu();
    AppendMenuW(menu, MF_STRING, 1, L"One");
    HMENU sub = nullptr;
    IDataObject* dobj = nullptr;
    if (!cf) {
      run->setup = "no class object";
    } else if (!h.Create(cf)) {
      run->setup = "no handler object";
    } else {
      dobj = ShellDataObject({run->file});
      if (!dobj) run->setup = "no shell data object";
      else if (h.init->Initialize(nullptr, dobj, nullptr) != S_OK) run->setup = "Initialize refused the file";
      h.menu->QueryContextMenu(menu, 1, 1, 10, CMF_NORMAL);
      sub = SubmenuAt(menu, 2);
      if (!sub && run->setup.empty()) run->setup = "no submenu";
    }
    SetEvent(run->ready);
    qvtest::WaitPumping(run->go, INFINITE);
    for (int i = 0; sub && dobj && i < kConcurrentOpenings; ++i) {
      h.init->Initialize(nullptr, dobj, nullptr);  // discards the face: the next opening draws
      SendMessageW(w->hwnd(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), MAKELPARAM(2, FALSE));
      const Face f = PictureFace(sub);
      if (f.type == MFT_BITMAP && f.bitmap) {
        const ColourBox box = FindColour(f.bitmap, run->colour);
        if (box.BoxWidth() > 0) ++run->drawn;
      }
    }
    if (sub) {
      InTurn(run->turn, [&] {
        h.init->Initialize(nullptr, dobj, nullptr);
        run->opened = w->OpenSubmenu(menu, 2, sub);
        run->face = PictureFace(sub);
        if (run->face.bitmap) run->box = FindColour(run->face.bitmap, run->colour);
      });
    }
    if (dobj) dobj->Release();
    h.Release();
    DestroyMenu(menu);
    if (cf) cf->Release();
    InTurn(run->turn, [&] { w.reset(); });
  }
  OleUninitialize();
  return 0;
}

TEST(Threads, FourThreadsDrawTheirOwnPicturesAtOnce) {
  const COLORREF colours[4] = {RGB(200, 0, 0), RGB(0, 160, 0), RGB(0, 0, 200), RGB(200, 160, 0)};
  ThreadRun runs[4];
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE turn = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE ready[4], threads[4];
  for (int i = 0; i < 4; ++i) {
    runs[i].colour = colours[i];
    runs[i].file = TestFile(L"thread" + std::to_wstring(i) + L".bmp");
    WriteSolidBmp(runs[i].file, 30 + 10 * i, 20 + 5 * i, colours[i]);
    runs[i].ready = ready[i] = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    runs[i].go = go;
    runs[i].turn = turn;
  }
  // Threads made after the DLL was loaded: each finds its hook slot empty.
  for (int i = 0; i < 4; ++i) threads[i] = CreateThread(nullptr, 0, ThreadMain, &runs[i], 0, nullptr);
  for (HANDLE r : ready) ASSERT_TRUE(qvtest::WaitPumping(r, 120000)) << "a thread did not finish its set-up";
  SetEvent(go);
  for (HANDLE t : threads) ASSERT_TRUE(qvtest::WaitPumping(t, 300000)) << "deadlock";
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i].setup, "");
    EXPECT_EQ(runs[i].drawn, kConcurrentOpenings) << "every concurrent opening drew this thread's picture";
    EXPECT_TRUE(runs[i].opened);
    ASSERT_NE(runs[i].classObject, nullptr);
    EXPECT_EQ(runs[i].classObject, runs[0].classObject) << "one class object for all threads";
    runs[i].classObject->Release();
    EXPECT_EQ(runs[i].face.type, static_cast<UINT>(MFT_BITMAP));
    EXPECT_EQ(runs[i].box.BoxWidth(), 30 + 10 * i) << "its own picture";
    EXPECT_EQ(runs[i].box.BoxHeight(), 20 + 5 * i);
    CloseHandle(threads[i]);
    CloseHandle(ready[i]);
  }
  CloseHandle(turn);
  CloseHandle(go);
  EXPECT_EQ(TheDll().CanUnloadNow(), S_OK);
}

}  // namespace
