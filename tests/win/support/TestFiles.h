// Files the Windows tests read and write: whole files as bytes, scratch
// files and folders of the test program's own, and the folders the build
// leaves pictures in.
#pragma once
#include <windows.h>

#include <cstddef>
#include <string>

#include "ByteWriter.h"

namespace qvtest {

// The file as far as it reads; empty when it cannot be opened.
Bytes ReadFileBytes(const std::wstring& path);

// Makes (or replaces) the file with these bytes; false when not all were written.
bool WriteFileBytes(const std::wstring& path, const void* data, size_t size);
inline bool WriteFileBytes(const std::wstring& path, const Bytes& b) { return WriteFileBytes(path, b.data(), b.size()); }

// The path an environment variable names, its forward slashes turned into
// backslashes (CMake hands the programs Z:/... paths); empty when unset.
std::wstring DosPathFromEnvironment(const char* variable);
// The folder the variable names (the current one when unset), with a
// trailing backslash.
std::wstring FolderFromEnvironment(const char* variable);

// One of the pictures ImageMagick draws at build time beside the test
// programs (make-renderer-pictures.sh).
std::wstring RendererPicture(const wchar_t* name);

// A folder of the program's own in the temp folder, named by its tag and
// the process id, so that programs running side by side never share one;
// made when this object is. The tests write files into it by name.
class ScratchFolder {
public:
  explicit ScratchFolder(const wchar_t* tag);
  const std::wstring& Dir() const { return m_dir; }  // without a trailing backslash
  std::wstring Path(const std::wstring& name) const { return m_dir + L"\\" + name; }
  // Writes the file `name` in the folder; answers its path.
  std::wstring Write(const std::wstring& name, const Bytes& b) const;

private:
  std::wstring m_dir;
};

// A file of a name of its own in the temp folder, holding the given bytes,
// deleted again with this object. The name starts with `prefix` (up to
// three letters) and ends with `extension` when one is given (".jpg").
class ScratchFile {
public:
  ScratchFile(const Bytes& data, const wchar_t* prefix, const wchar_t* extension = nullptr);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const wchar_t* Path() const { return m_path.c_str(); }
  const Bytes& Data() const { return m_data; }  // what was written

private:
  Bytes m_data;
  std::wstring m_reserved;  // the name GetTempFileName made, kept while an extension is added
  std::wstring m_path;
};

}  // namespace qvtest
