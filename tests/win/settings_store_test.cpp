// The settings record against the real registry of a fresh Wine prefix.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Module.h"
#include "settings/Settings.h"

namespace {

const wchar_t kKeyPath[] = L"Software\\Halvendor\\Quorvel";

typedef std::vector<BYTE> Bytes;

template <class T>
Bytes BytesOf(const T& value) {
  const BYTE* p = reinterpret_cast<const BYTE*>(&value);
  return Bytes(p, p + sizeof value);
}

LOGFONTA SystemMenuFont() {
  NONCLIENTMETRICSA metrics = {};
  metrics.cbSize = sizeof metrics;
  EXPECT_TRUE(SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
  return metrics.lfMenuFont;
}

bool KeyExists() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

struct StoredValueRead {
  bool present = false;
  DWORD type = REG_NONE;
  Bytes data;
};

StoredValueRead ReadValue(const wchar_t* name) {
  StoredValueRead r;
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return r;
  BYTE buffer[1024];
  DWORD size = sizeof buffer;
  if (RegQueryValueExW(key, name, nullptr, &r.type, buffer, &size) == ERROR_SUCCESS) {
    r.present = true;
    r.data.assign(buffer, buffer + size);
  }
  RegCloseKey(key);
  return r;
}

void WriteValue(const wchar_t* name, DWORD type, const Bytes& data) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
  RegCloseKey(key);
}

void WriteDword(const wchar_t* name, DWORD value) { WriteValue(name, REG_DWORD, BytesOf(value)); }

LONG StoredLong(const wchar_t* name) {
  StoredValueRead r = ReadValue(name);
  LONG value = -1;
  EXPECT_TRUE(r.present && r.data.size() == sizeof value) << "value " << std::string(name, name + wcslen(name));
  if (r.data.size() == sizeof value) std::memcpy(&value, r.data.data(), sizeof value);
  return value;
}

DWORD ValueCount() {
  HKEY key;
  DWORD values = 0;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                   nullptr);
  RegCloseKey(key);
  return values;
}

void LoadLocked(CSettings& s) {
  CSettingsLock lock(s);
  s.Load();
}

class SettingsStore : public ::testing::Test {
protected:
  static void SetUpTestSuite() { _Module.Init(nullptr, GetModuleHandleW(nullptr)); }
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kKeyPath);
    ASSERT_FALSE(KeyExists());
  }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kKeyPath); }
};

TEST_F(SettingsStore, UserWithoutKeyGetsTheKeyAndKeepsTheDefaults) {
  CSettings s;
  LoadLocked(s);
  EXPECT_TRUE(KeyExists());
  EXPECT_EQ(ValueCount(), 0u) << "loading writes nothing";

  EXPECT_EQ(s.ShowInfo, 1);
  EXPECT_EQ(s.ExpandBitmap, 1);
  EXPECT_EQ(s.UseMenuColor, 1);
  EXPECT_EQ(s.BackColor, 0x00FFFFFFu);
  EXPECT_EQ(s.ymax, 200);
  EXPECT_EQ(s.xmax, 200);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(s.CustColor[i], 0u) << "custom colour " << i;
  // Read here with the full-size block: the 340-byte block gives the same font.
  EXPECT_EQ(BytesOf(s.InfoFont), BytesOf(SystemMenuFont()));
  EXPECT_NE(s.InfoFont.lfFaceName[0], '\0') << "the metrics call failed";
}

TEST_F(SettingsStore, SaveWritesEightBinaryValuesAndLeavesOthersAlone) {
  const wchar_t other[] = L"keep";
  WriteValue(L"Other", REG_SZ, Bytes(reinterpret_cast<const BYTE*>(other), reinterpret_cast<const BYTE*>(other + 5)));
  WriteDword(L"xmax", 5);  // replaced by the binary form
  HKEY extensions;
  ASSERT_EQ(RegCreateKeyW(HKEY_CURRENT_USER, L"Software\\Halvendor\\Quorvel\\Extentions\\.bmp", &extensions),
            ERROR_SUCCESS);
  RegCloseKey(extensions);

  CSettings s;
  LoadLocked(s);
  EXPECT_EQ(s.xmax, 5);
  s.ShowInfo = 0;
  s.InfoFont.lfHeight = -15;
  s.InfoFont.lfWeight = 700;
  std::strcpy(s.InfoFont.lfFaceName, "Quorvel Test");
  s.ExpandBitmap = 0;
  for (int i = 0; i < 16; ++i) s.CustColor[i] = 0x00010203u * static_cast<COLORREF>(i + 1);
  s.UseMenuColor = 0;
  s.BackColor = 0x00123456;
  s.ymax = 321;
  s.xmax = -7;
  {
    CSettingsLock lock(s);
    s.Save();
  }

  const struct {
    const wchar_t* name;
    size_t size;
    Bytes field;
  } expected[] = {
      {L"InfoFont", 60, BytesOf(s.InfoFont)},   {L"xmax", 4, BytesOf(s.xmax)},
      {L"ymax", 4, BytesOf(s.ymax)},            {L"ShowInfo", 4, BytesOf(s.ShowInfo)},
      {L"UseMenuColor", 4, BytesOf(s.UseMenuColor)}, {L"ExpandBitmap", 4, BytesOf(s.ExpandBitmap)},
      {L"BackColor", 4, BytesOf(s.BackColor)},  {L"CustColor", 64, BytesOf(s.CustColor)},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(std::string(e.name, e.name + wcslen(e.name)));
    StoredValueRead r = ReadValue(e.name);
    ASSERT_TRUE(r.present);
    EXPECT_EQ(r.type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(r.data.size(), e.size);
    EXPECT_EQ(r.data, e.field);
  }
  StoredValueRead kept = ReadValue(L"Other");
  EXPECT_TRUE(kept.present && kept.type == REG_SZ && kept.data.size() == sizeof other) << "another value changed";
  EXPECT_EQ(ValueCount(), 9u);
  HKEY key;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Halvendor\\Quorvel\\Extentions\\.bmp", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  RegCloseKey(key);

  // What one record saved, another one loads.
  CSettings t;
  LoadLocked(t);
  EXPECT_EQ(BytesOf(t.InfoFont), BytesOf(s.InfoFont));
  EXPECT_EQ(BytesOf(t.CustColor), BytesOf(s.CustColor));
  EXPECT_EQ(t.ShowInfo, 0);
  EXPECT_EQ(t.ExpandBitmap, 0);
  EXPECT_EQ(t.UseMenuColor, 0);
  EXPECT_EQ(t.BackColor, 0x00123456u);
  EXPECT_EQ(t.ymax, 321);
  EXPECT_EQ(t.xmax, -7);
}

// Where one field lies in the record.
struct Span {
  void* start;
  size_t size;
};

// Each row stores one value, loads it into a record whose bytes are all
// known, and expects the field to take `data` over its leading bytes (`used`)
// or to stay as it was, with no other byte of the record, nor the guard bytes
// after it, changed.
struct StoredFormCase {
  const char* name;
  const wchar_t* valueName;
  DWORD type;
  Bytes data;
  std::function<Span(CSettings&)> field;
  bool used;
};

Span XmaxOf(CSettings& s) { return {&s.xmax, sizeof s.xmax}; }
Span YmaxOf(CSettings& s) { return {&s.ymax, sizeof s.ymax}; }
Span CustColorOf(CSettings& s) { return {&s.CustColor, sizeof s.CustColor}; }
Span InfoFontOf(CSettings& s) { return {&s.InfoFont, sizeof s.InfoFont}; }
Span ShowInfoOf(CSettings& s) { return {&s.ShowInfo, sizeof s.ShowInfo}; }
Span BackColorOf(CSettings& s) { return {&s.BackColor, sizeof s.BackColor}; }

Bytes Wide(const wchar_t* text) {
  const BYTE* p = reinterpret_cast<const BYTE*>(text);
  return Bytes(p, p + (wcslen(text) + 1) * sizeof(wchar_t));
}

TEST_F(SettingsStore, StoredFormsOfOtherTypesAndSizesTable) {
  const StoredFormCase cases[] = {
      {"xmax as REG_DWORD 150", L"xmax", REG_DWORD, BytesOf(DWORD{150}), XmaxOf, true},
      {"xmax with 2 bytes replaces the low 16 bits", L"xmax", REG_BINARY, {0x66, 0x55}, XmaxOf, true},
      {"xmax with 5 bytes", L"xmax", REG_BINARY, {1, 2, 3, 4, 5}, XmaxOf, false},
      {"xmax as REG_QWORD", L"xmax", REG_QWORD, BytesOf(ULONGLONG{150}), XmaxOf, false},
      {"ymax as REG_SZ", L"ymax", REG_SZ, Wide(L"A"), YmaxOf, true},
      {"ymax as REG_SZ too long", L"ymax", REG_SZ, Wide(L"AB"), YmaxOf, false},
      {"ShowInfo empty", L"ShowInfo", REG_BINARY, {}, ShowInfoOf, true},
      {"BackColor as REG_DWORD_BIG_ENDIAN", L"BackColor", REG_DWORD_BIG_ENDIAN, {0x00, 0x11, 0x22, 0x33},
       BackColorOf, true},
      {"CustColor with two colours", L"CustColor", REG_BINARY, Bytes(8, 0xEE), CustColorOf, true},
      {"CustColor with 65 bytes", L"CustColor", REG_BINARY, Bytes(65, 0xEE), CustColorOf, false},
      {"CustColor with 300 bytes", L"CustColor", REG_BINARY, Bytes(300, 0xEE), CustColorOf, false},
      {"InfoFont with 40 bytes", L"InfoFont", REG_BINARY, Bytes(40, 0x41), InfoFontOf, true},
      {"InfoFont with 61 bytes", L"InfoFont", REG_BINARY, Bytes(61, 0x41), InfoFontOf, false},
  };
  constexpr size_t kGuard = 64;
  for (const StoredFormCase& c : cases) {
    SCOPED_TRACE(c.name);
    RegDeleteTreeW(HKEY_CURRENT_USER, kKeyPath);
    WriteValue(c.valueName, c.type, c.data);

    // The record with guard bytes after it, every field set to a pattern
    // (xmax so that its high 16 bits differ from the default's).
    alignas(CSettings) BYTE storage[sizeof(CSettings) + kGuard];
    std::memset(storage, 0xA5, sizeof storage);
    CSettings* s = new (storage) CSettings;
    for (size_t i = 0; i < sizeof s->InfoFont; ++i) reinterpret_cast<BYTE*>(&s->InfoFont)[i] = static_cast<BYTE>(i);
    for (int i = 0; i < 16; ++i) s->CustColor[i] = 0x00102030u + static_cast<COLORREF>(i);
    s->xmax = 0x11223344;
    s->ymax = 0x55667788;
    s->ShowInfo = 7;
    s->BackColor = 0x00ABCDEF;

    const Bytes before(storage, storage + sizeof storage);
    const Span span = c.field(*s);
    const size_t offset = static_cast<BYTE*>(span.start) - storage;
    Bytes expected = before;
    if (c.used) std::copy(c.data.begin(), c.data.end(), expected.begin() + offset);

    LoadLocked(*s);
    const Bytes after(storage, storage + sizeof storage);
    s->~CSettings();

    EXPECT_EQ(Bytes(after.begin() + offset, after.begin() + offset + span.size),
              Bytes(expected.begin() + offset, expected.begin() + offset + span.size))
        << "the field";
    size_t changedElsewhere = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      if ((i < offset || i >= offset + span.size) && after[i] != before[i]) ++changedElsewhere;
    }
    EXPECT_EQ(changedElsewhere, 0u) << "bytes outside the field were written";
  }
}

// Values unlike the defaults in every field, told apart by `seed`.
SettingsValues Distinct(int seed) {
  SettingsValues v = {};
  v.ShowInfo = seed % 2;
  v.InfoFont.lfHeight = -10 - seed;
  v.InfoFont.lfWeight = 100 * (1 + seed % 9);
  std::strcpy(v.InfoFont.lfFaceName, seed % 2 ? "Quorvel Odd" : "Quorvel Even");
  v.ExpandBitmap = (seed + 1) % 2;
  for (int i = 0; i < 16; ++i) v.CustColor[i] = static_cast<COLORREF>(0x00010101 * (seed + i));
  v.UseMenuColor = seed % 2;
  v.BackColor = static_cast<COLORREF>(0x00102030 + seed);
  v.ymax = 100 + seed;
  v.xmax = 300 + seed;
  return v;
}

bool Same(const SettingsValues& a, const SettingsValues& b) { return BytesOf(a) == BytesOf(b); }

// The eight values as the key holds them now, read by a record of its own.
SettingsValues Stored() {
  CSettings reader;
  return reader.ReadCurrent();
}

// While it lives, the settings key can be neither opened nor created: its
// parent is a volatile key, which takes no lasting subkey.
class UnwritableSettingsKey {
public:
  UnwritableSettingsKey() {
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvendor");
    HKEY parent = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Halvendor", 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    if (parent) RegCloseKey(parent);
    HKEY key = nullptr;
    EXPECT_NE(RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS)
        << "the settings key could still be made";
    if (key) RegCloseKey(key);
  }
  ~UnwritableSettingsKey() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Halvendor"); }
};

// Two processes had the settings loaded. What one stores, the other's next
// opening (of the submenu or the dialog) reads; the other's OK, changing
// one field of what it read, keeps the rest; neither detach writes anything.
TEST_F(SettingsStore, EachOpeningReadsWhatAnotherProcessStored) {
  CSettings first, second;
  LoadLocked(first);
  LoadLocked(second);

  const SettingsValues okInFirst = Distinct(1);
  first.StoreAll(okInFirst);
  EXPECT_TRUE(Same(Stored(), okInFirst)) << "OK stores every field at once";
  const SettingsValues opened = second.ReadCurrent();
  EXPECT_TRUE(Same(opened, okInFirst)) << "the second process still shows what it loaded";
  EXPECT_EQ(opened.xmax, 301);

  SettingsValues okInSecond = opened;
  okInSecond.BackColor = 0x00ABCDEF;
  second.StoreAll(okInSecond);
  EXPECT_EQ(StoredLong(L"xmax"), 301) << "the second process put its old width back";
  EXPECT_TRUE(Same(Stored(), okInSecond));
  EXPECT_TRUE(Same(first.ReadCurrent(), okInSecond)) << "the first process does not see the second's OK";

  // Both detach after a third party stored a value: every OK was saved, so
  // neither writes anything.
  WriteValue(L"ymax", REG_BINARY, BytesOf(LONG{77}));
  for (CSettings* s : {&first, &second}) {
    CSettingsLock lock(*s);
    s->SavePending();
  }
  EXPECT_EQ(StoredLong(L"ymax"), 77) << "a detach wrote the settings back";
  EXPECT_EQ(StoredLong(L"xmax"), 301);
  EXPECT_EQ(ValueCount(), 8u);
}

// An OK whose save failed stays this process's setting, over what the key
// holds, until a save succeeds: the next OK, or the detach, which writes
// nothing else.
TEST_F(SettingsStore, FailedSaveIsKeptAndWrittenAtDetachOnly) {
  CSettings s;
  LoadLocked(s);
  const SettingsValues ok = Distinct(2);
  {
    UnwritableSettingsKey blocked;
    s.StoreAll(ok);
    EXPECT_FALSE(KeyExists());
    EXPECT_TRUE(Same(s.ReadCurrent(), ok)) << "the OK is lost while the key cannot be opened";
  }
  // The key can be written again, and another process stores values in it.
  WriteValue(L"xmax", REG_BINARY, BytesOf(LONG{999}));
  WriteValue(L"ymax", REG_BINARY, BytesOf(LONG{77}));
  EXPECT_TRUE(Same(s.ReadCurrent(), ok)) << "reading the key undid the unsaved OK";
  {
    CSettingsLock lock(s);
    s.SavePending();
  }
  EXPECT_TRUE(Same(Stored(), ok)) << "the detach did not write the unsaved OK";
  EXPECT_EQ(ValueCount(), 8u);

  // Saved now: a second detach writes nothing, and the next reading follows
  // the key again.
  WriteValue(L"ymax", REG_BINARY, BytesOf(LONG{55}));
  {
    CSettingsLock lock(s);
    s.SavePending();
  }
  EXPECT_EQ(StoredLong(L"ymax"), 55);
  EXPECT_EQ(s.ReadCurrent().ymax, 55);

  // A failed OK followed by one that saves: nothing is left for the detach.
  const SettingsValues later = Distinct(3);
  {
    UnwritableSettingsKey blocked;
    s.StoreAll(ok);
  }
  s.StoreAll(later);
  EXPECT_TRUE(Same(Stored(), later));
  WriteValue(L"xmax", REG_BINARY, BytesOf(LONG{444}));
  {
    CSettingsLock lock(s);
    s.SavePending();
  }
  EXPECT_EQ(StoredLong(L"xmax"), 444) << "the detach wrote a value the second OK had saved";
}

// A thread that ends holding the lock leaves the mutex abandoned: the next
// Lock owns it, and its Unlock lets every other thread in again.
DWORD WINAPI LockAndEnd(void* settings) {
  static_cast<CSettings*>(settings)->Lock();
  return 0;
}

TEST_F(SettingsStore, LockAbandonedByAnEndedThreadIsTakenOver) {
  CSettings s;
  HANDLE t = CreateThread(nullptr, 0, LockAndEnd, &s, 0, nullptr);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);

  WriteValue(L"xmax", REG_BINARY, BytesOf(LONG{150}));
  EXPECT_EQ(s.ReadCurrent().xmax, 150);
  // Taken and given back once: the mutex is free for another thread.
  DWORD other = WAIT_FAILED;
  std::thread([&] {
    other = WaitForSingleObject(s.mutex, 0);
    if (other == WAIT_OBJECT_0) ReleaseMutex(s.mutex);
  }).join();
  EXPECT_EQ(other, static_cast<DWORD>(WAIT_OBJECT_0)) << "the abandoned mutex stayed owned";
  std::thread([&] { EXPECT_EQ(s.ReadCurrent().xmax, 150); }).join();
}

TEST_F(SettingsStore, EachRecordHasItsOwnMutexHeldByTheLockingThread) {
  CSettings a, b;
  ASSERT_NE(a.mutex, nullptr);
  ASSERT_NE(b.mutex, nullptr);
  EXPECT_NE(a.mutex, b.mutex);

  // Answers what another thread sees when it tries both mutexes once.
  auto tryFromAnotherThread = [&](DWORD* forA, DWORD* forB) {
    std::thread t([&] {
      *forA = WaitForSingleObject(a.mutex, 0);
      if (*forA == WAIT_OBJECT_0) ReleaseMutex(a.mutex);
      *forB = WaitForSingleObject(b.mutex, 0);
      if (*forB == WAIT_OBJECT_0) ReleaseMutex(b.mutex);
    });
    t.join();
  };
  DWORD forA = 0, forB = 0;
  a.Lock();
  tryFromAnotherThread(&forA, &forB);
  EXPECT_EQ(forA, static_cast<DWORD>(WAIT_TIMEOUT)) << "Lock did not take the mutex";
  EXPECT_EQ(forB, static_cast<DWORD>(WAIT_OBJECT_0)) << "the records share a mutex";
  a.Unlock();
  tryFromAnotherThread(&forA, &forB);
  EXPECT_EQ(forA, static_cast<DWORD>(WAIT_OBJECT_0)) << "Unlock did not release the mutex";
}

}  // namespace
