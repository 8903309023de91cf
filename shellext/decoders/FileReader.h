// A picture file read through ReadFile, never through a mapped view: a file cut
// short or changed under the reader then shows as a short read, not as a fault
// in the host. Opened sharing everything, so another process that has the file
// open for writing (or deletes it) does not stop the thumbnail.
#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CFileReader {
public:
  CFileReader() = default;
  ~CFileReader();
  CFileReader(const CFileReader&) = delete;
  CFileReader& operator=(const CFileReader&) = delete;

  bool Open(const wchar_t* path);
  // The file's size when it was opened.
  uint64_t Size() const { return m_size; }

  // Up to COUNT bytes from where the last read ended, through a buffer of
  // kBlockBytes, so a decoder that asks for a few bytes at a time costs no
  // system call each. Answers how many were read: fewer at the end of the
  // file or on an error.
  size_t Read(void* to, size_t count);

  // Moves past COUNT bytes unread, in the block or by seeking. Past the end
  // is allowed: the next Read finds nothing.
  bool Skip(uint64_t count);

  // Back to the file's start, for a reader that looked at its first bytes.
  bool Rewind();

  // Up to COUNT bytes from OFFSET, whatever was read before; the next Read
  // goes on after them. Answers how many were read.
  size_t ReadAt(uint64_t offset, void* to, size_t count);

  // The whole file from its start; false when it cannot all be read or holds
  // more than MAXBYTES (nothing is allocated then).
  bool ReadAll(std::vector<uint8_t>& bytes, uint64_t maxBytes);

  static constexpr size_t kBlockBytes = 64 * 1024;

private:
  bool Seek(uint64_t offset);

  HANDLE m_file = INVALID_HANDLE_VALUE;
  uint64_t m_size = 0;
  std::unique_ptr<uint8_t[]> m_block;
  size_t m_at = 0, m_end = 0;  // the unread part of m_block
};
