/*
 * Reads and writes whole files through Win32 handles, turns environment variables into DOS paths,
 * and makes scratch files and folders. Both scratch classes write through WriteFileBytes.
 * ScratchFile deletes what it made in its destructor; ScratchFolder has none, so its folder and
 * files stay after the object is gone.
 */
#include "TestFiles.h"

#include <algorithm>
#include <cstdlib>

#include "TestSupport.h"

namespace qvtest {

Bytes ReadFileBytes(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  Bytes b;
  LARGE_INTEGER size;
  if (GetFileSizeEx(f, &size) && uint64_t(size.QuadPart) < SIZE_MAX) {
    b.resize(size_t(size.QuadPart));
    size_t at = 0;
    for (DWORD read = 0; at < b.size(); at += read) {
      // ReadFile counts in a DWORD, so the file is read in pieces of at most 16 MiB: 40 MiB takes
      // requests of 16, 16 and 8.
      const DWORD n = DWORD(std::min<size_t>(b.size() - at, 1 << 24));
      if (!ReadFile(f, b.data() + at, n, &read, nullptr) || read == 0) break;
    }
    // Drops the part that was not filled, so after a failed or early-ending read the size is the
    // bytes actually read.
    b.resize(at);
  }
  CloseHandle(f);
  return b;
}

bool WriteFileBytes(const std::wstring& path, const void* data, size_t size) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t at = 0;
  for (DWORD written = 0; at < size; at += written) {
    const DWORD n = DWORD(std::min<size_t>(size - at, 1 << 24));
    // A write without progress ends the loop, leaving `at` below `size` and the answer false.
    if (!WriteFile(f, bytes + at, n, &written, nullptr) || written == 0) break;
  }
  CloseHandle(f);
  return at == size;
}

std::wstring DosPathFromEnvironment(const char* variable) {
  const char* value = std::getenv(variable);
  std::wstring w;
  for (const char* p = value ? value : ""; *p; ++p) w += wchar_t(*p == '/' ? '\\' : *p);
  return w;
}

std::wstring FolderFromEnvironment(const char* variable) {
  const std::wstring dir = DosPathFromEnvironment(variable);
  return (dir.empty() ? L"." : dir) + L"\\";
}

std::wstring RendererPicture(const wchar_t* name) { return ProgramDir() + L"renderer-pictures\\" + name; }

ScratchFolder::ScratchFolder(const wchar_t* tag) {
  wchar_t tmp[MAX_PATH];
  const DWORD n = GetTempPathW(MAX_PATH, tmp);
  m_dir = std::wstring(tmp, n > 0 && n < MAX_PATH ? n : 0);
  if (!m_dir.empty() && m_dir.back() == L'\\') m_dir.pop_back();
  m_dir += L"\\" + std::wstring(tag) + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(m_dir.c_str(), nullptr);
}

std::wstring ScratchFolder::Write(const std::wstring& name, const Bytes& b) const {
  const std::wstring path = Path(name);
  WriteFileBytes(path, b);
  return path;
}

ScratchFile::ScratchFile(const Bytes& data, const wchar_t* prefix, const wchar_t* extension) : m_data(data) {
  wchar_t dir[MAX_PATH], name[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  // Given 0 as its number, GetTempFileNameW picks an unused name and creates an empty file there,
  // which reserves the name.
  GetTempFileNameW(dir, prefix, 0, name);
  m_path = name;
  if (extension) {
    // The longer name is a second file: for a.tmp and ".jpg", both a.tmp and a.tmp.jpg exist until
    // the destructor.
    m_reserved = m_path;
    m_path += extension;
  }
  WriteFileBytes(m_path, m_data);
}

ScratchFile::~ScratchFile() {
  DeleteFileW(m_path.c_str());
  if (!m_reserved.empty()) DeleteFileW(m_reserved.c_str());
}

}  // namespace qvtest
