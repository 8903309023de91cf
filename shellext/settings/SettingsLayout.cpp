/*
 * Copies a stored value only once its size is known to fit.
 */
#include "settings/SettingsLayout.h"

#include <cstring>

bool CopyStoredValue(void* field, std::size_t fieldSize, const void* data, std::size_t dataSize) {
  if (dataSize > fieldSize) return false;
  if (dataSize) std::memcpy(field, data, dataSize);
  return true;
}
