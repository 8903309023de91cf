// The registrar: runs a registration script (RegistryScript.h) on the
// system registry, in register or unregister mode.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include "RegistryScript.h"

class CRegObject {
public:
  // NAME between percent signs in the script is replaced by ITEM.
  HRESULT AddReplacement(LPCWSTR name, LPCWSTR item);
  // The runs that follow walk only the script's blocks for ROOT.
  void OnlyRoot(qvcom::RootKey root) { m_onlyRoot = root; }

  // Runs the script held in resource TYPE/ID of the module file FILENAME,
  // loaded as a data file: plain text in the system code page.
  HRESULT ResourceRegisterSz(LPCWSTR fileName, UINT id, LPCWSTR type) {
    return RunResource(fileName, id, type, true);
  }
  HRESULT ResourceUnregisterSz(LPCWSTR fileName, UINT id, LPCWSTR type) {
    return RunResource(fileName, id, type, false);
  }
  HRESULT StringRegister(LPCWSTR script) { return RunText(script, true); }
  HRESULT StringUnregister(LPCWSTR script) { return RunText(script, false); }

private:
  HRESULT RunResource(LPCWSTR fileName, UINT id, LPCWSTR type, bool reg);
  HRESULT RunText(const std::wstring& script, bool reg);

  qvcom::ReplacementMap m_replacements;
  std::optional<qvcom::RootKey> m_onlyRoot;
};

// The full path of a loaded module, however long.
std::wstring ModuleFileName(HMODULE module);
