// Owns an open registry key and closes it on every path.
#pragma once
#include <windows.h>

class RegKey {
public:
  RegKey() = default;
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  ~RegKey() {
    if (h_) RegCloseKey(h_);
  }
  HKEY get() const { return h_; }
  HKEY* put() { return &h_; }
  operator HKEY() const { return h_; }

private:
  HKEY h_ = nullptr;
};
