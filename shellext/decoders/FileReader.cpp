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

bool CFileReader::Rewind() {
  m_at = m_end = 0;
  const LARGE_INTEGER start{};
  return m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, start, nullptr, FILE_BEGIN);
}

bool CFileReader::ReadAll(std::vector<uint8_t>& bytes, uint64_t maxBytes) {
  if (m_size > maxBytes || m_size > SIZE_MAX || !Rewind()) return false;
  try {
    bytes.resize(size_t(m_size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const size_t left = bytes.size() - done;
    DWORD read = 0;
    if (!ReadFile(m_file, bytes.data() + done, DWORD(left < 0x40000000 ? left : 0x40000000), &read, nullptr) ||
        read == 0)
      return false;  // shorter than it was when opened
    done += read;
  }
  return true;
}
