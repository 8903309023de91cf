/*
 * Serves small reads from one buffered block and sends large ones straight to the caller's memory.
 * The Windows file pointer stands at the end of that block, ahead of the caller's position by
 * m_end - m_at bytes, and code that moves either has to respect that gap. Open comes first;
 * without a file, reads answer 0.
 */
#include "decoders/FileReader.h"

#include <cstring>
#include <new>

CFileReader::~CFileReader() {
  if (m_file != INVALID_HANDLE_VALUE) CloseHandle(m_file);
}

bool CFileReader::Open(const wchar_t* path) {
  m_file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (m_file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  // The handle stays open on this failure, and the destructor closes it.
  if (!GetFileSizeEx(m_file, &size) || size.QuadPart < 0) return false;
  m_size = uint64_t(size.QuadPart);
  return true;
}

size_t CFileReader::Read(void* to, size_t count) {
  auto* out = static_cast<uint8_t*>(to);
  size_t done = 0;
  while (done < count) {
    if (m_at == m_end) {
      if (m_file == INVALID_HANDLE_VALUE) break;
      // A whole block or more goes straight where it is wanted.
      if (count - done >= kBlockBytes) {
        DWORD read = 0;
        // ReadFile takes a 32-bit count, so a larger request goes in pieces of at most 1 GiB.
        const size_t want = count - done < 0x40000000 ? count - done : 0x40000000;
        if (!ReadFile(m_file, out + done, DWORD(want), &read, nullptr) || read == 0) break;
        done += read;
        continue;
      }
      if (!m_block) {
        m_block.reset(new (std::nothrow) uint8_t[kBlockBytes]);
        if (!m_block) break;
      }
      DWORD read = 0;
      if (!ReadFile(m_file, m_block.get(), DWORD(kBlockBytes), &read, nullptr) || read == 0) break;
      m_at = 0;
      m_end = read;
    }
    const size_t n = count - done < m_end - m_at ? count - done : m_end - m_at;
    std::memcpy(out + done, m_block.get() + m_at, n);
    m_at += n;
    done += n;
  }
  return done;
}

bool CFileReader::Skip(uint64_t count) {
  if (count <= m_end - m_at) {
    m_at += size_t(count);
    return true;
  }
  // The file pointer is already past the unread bytes, so they come off the distance: with 100
  // unread, Skip(300) seeks 200 ahead.
  LARGE_INTEGER by;
  by.QuadPart = LONGLONG(count - (m_end - m_at));
  m_at = m_end = 0;
  return by.QuadPart >= 0 && m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, by, nullptr, FILE_CURRENT);
}

size_t CFileReader::ReadAt(uint64_t offset, void* to, size_t count) {
  return Seek(offset) ? Read(to, count) : 0;
}

bool CFileReader::Rewind() { return Seek(0); }

bool CFileReader::Seek(uint64_t offset) {
  // The block belongs to the old place, so it is dropped before the pointer moves.
  m_at = m_end = 0;
  LARGE_INTEGER at;
  at.QuadPart = LONGLONG(offset);
  return m_file != INVALID_HANDLE_VALUE && at.QuadPart >= 0 && SetFilePointerEx(m_file, at, nullptr, FILE_BEGIN);
}

bool CFileReader::ReadAll(std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  if (m_size > maxBytes || m_size > SIZE_MAX || !Rewind()) return false;
  try {
    bytes.resize(size_t(m_size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return Read(bytes.data(), bytes.size()) == bytes.size();  // shorter than it was when opened: false
}
