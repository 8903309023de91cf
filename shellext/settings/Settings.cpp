// The settings record: its defaults, the settings mutex, and its stored form
// in the per-user settings key.
#include "settings/Settings.h"

#include <cstddef>
#include <iterator>

#include "Module.h"
#include "RegKey.h"
#include "settings/SettingsLayout.h"
#include "resource.h"

namespace {

// The NONCLIENTMETRICSA of the systems before Vista, ending before
// iPaddedBorderWidth: 340 bytes on both targets, and accepted by every system.
constexpr UINT kMetricsSize = offsetof(NONCLIENTMETRICSA, iPaddedBorderWidth);
static_assert(kMetricsSize == 340, "the pre-Vista non-client metrics block");

void* FieldOf(CSettings& s, StoredField field) {
  switch (field) {
    case StoredField::InfoFont: return &s.InfoFont;
    case StoredField::xmax: return &s.xmax;
    case StoredField::ymax: return &s.ymax;
    case StoredField::ShowInfo: return &s.ShowInfo;
    case StoredField::UseMenuColor: return &s.UseMenuColor;
    case StoredField::ExpandBitmap: return &s.ExpandBitmap;
    case StoredField::BackColor: return &s.BackColor;
    case StoredField::CustColor: return &s.CustColor;
  }
  return nullptr;
}

constexpr std::size_t FieldSize(StoredField field) {
  switch (field) {
    case StoredField::InfoFont: return sizeof(CSettings::InfoFont);
    case StoredField::xmax: return sizeof(CSettings::xmax);
    case StoredField::ymax: return sizeof(CSettings::ymax);
    case StoredField::ShowInfo: return sizeof(CSettings::ShowInfo);
    case StoredField::UseMenuColor: return sizeof(CSettings::UseMenuColor);
    case StoredField::ExpandBitmap: return sizeof(CSettings::ExpandBitmap);
    case StoredField::BackColor: return sizeof(CSettings::BackColor);
    case StoredField::CustColor: return sizeof(CSettings::CustColor);
  }
  return 0;
}

constexpr bool StoredSizesMatchTheFields() {
  for (const StoredValue& v : kStoredValues) {
    if (v.size != FieldSize(v.field)) return false;
  }
  return true;
}
static_assert(StoredSizesMatchTheFields(), "each stored value holds exactly its field");
static_assert(std::size(kStoredValues) < sizeof(unsigned) * 8, "one bit of the unsaved mask per value");

// Opens the settings key named by string 101, creating it if it is missing.
bool OpenSettingsKey(RegKey& key) {
  wchar_t path[260];
  // Without the name, HKEY_CURRENT_USER itself would be opened.
  if (LoadStringW(_Module.GetResourceInstance(), IDS_SETTINGS_KEY, path, 260) == 0) return false;
  DWORD disposition;
  return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                         nullptr, key.put(), &disposition) == ERROR_SUCCESS;
}

}  // namespace

CSettings::CSettings()
    : ShowInfo(1),
      InfoFont(),
      ExpandBitmap(1),
      CustColor(),
      UseMenuColor(1),
      BackColor(RGB(255, 255, 255)),
      mutex(CreateMutexW(nullptr, FALSE, nullptr)),
      ymax(200),
      xmax(200) {
  NONCLIENTMETRICSA metrics = {};
  metrics.cbSize = kMetricsSize;
  // When the call fails the font stays all zero bytes: the system's default.
  SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, kMetricsSize, &metrics, 0);
  InfoFont = metrics.lfMenuFont;
}

CSettings::~CSettings() {
  if (mutex) CloseHandle(mutex);
}

// WAIT_ABANDONED hands over the ownership just as WAIT_OBJECT_0 does.
void CSettings::Lock() { WaitForSingleObject(mutex, INFINITE); }

void CSettings::Unlock() { ReleaseMutex(mutex); }

void CSettings::Load() {
  RegKey key;
  if (!OpenSettingsKey(key)) return;
  unsigned bit = 1;
  for (const StoredValue& v : kStoredValues) {
    const bool unsaved = (m_unsaved & bit) != 0;
    bit <<= 1;
    if (unsaved) continue;
    // Read apart from the field, so that a value of another size is seen for
    // what it is before any byte of the field changes. A value longer than
    // every field fails with ERROR_MORE_DATA and is skipped like a missing one.
    BYTE scratch[kLargestStoredValue];
    DWORD size = sizeof scratch;
    if (RegQueryValueExW(key, v.name, nullptr, nullptr, scratch, &size) != ERROR_SUCCESS) continue;
    CopyStoredValue(FieldOf(*this, v.field), v.size, scratch, size);
  }
}

void CSettings::Write(unsigned which) {
  RegKey key;
  if (!OpenSettingsKey(key)) {
    m_unsaved |= which;
    return;
  }
  unsigned bit = 1;
  for (const StoredValue& v : kStoredValues) {
    if (which & bit) {
      const BYTE* bytes = static_cast<const BYTE*>(FieldOf(*this, v.field));
      if (RegSetValueExW(key, v.name, 0, REG_BINARY, bytes, static_cast<DWORD>(v.size)) == ERROR_SUCCESS)
        m_unsaved &= ~bit;
      else
        m_unsaved |= bit;
    }
    bit <<= 1;
  }
}

void CSettings::Save() { Write((1u << std::size(kStoredValues)) - 1); }

void CSettings::SavePending() {
  if (m_unsaved) Write(m_unsaved);
}

SettingsValues CSettings::Values() const {
  SettingsValues v;
  v.ShowInfo = ShowInfo;
  v.InfoFont = InfoFont;
  v.ExpandBitmap = ExpandBitmap;
  CopyMemory(v.CustColor, CustColor, sizeof v.CustColor);
  v.UseMenuColor = UseMenuColor;
  v.BackColor = BackColor;
  v.ymax = ymax;
  v.xmax = xmax;
  return v;
}

void CSettings::SetValues(const SettingsValues& v) {
  ShowInfo = v.ShowInfo;
  InfoFont = v.InfoFont;
  ExpandBitmap = v.ExpandBitmap;
  CopyMemory(CustColor, v.CustColor, sizeof CustColor);
  UseMenuColor = v.UseMenuColor;
  BackColor = v.BackColor;
  ymax = v.ymax;
  xmax = v.xmax;
}

SettingsValues CSettings::ReadCurrent() {
  CSettingsLock lock(*this);
  Load();
  return Values();
}

void CSettings::StoreAll(const SettingsValues& v) {
  // One holding of the mutex, so a reader on another thread sees all of
  // this or none of it.
  CSettingsLock lock(*this);
  SetValues(v);
  Save();
}
