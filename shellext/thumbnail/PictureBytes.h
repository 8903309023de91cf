// The bytes of a picture file as the structural check sees them: the head the
// caller has read, and the rest through a window refilled from the file on
// demand, so a check of a large file reads it once in large pieces and holds
// no more of it than the window. No Windows here.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "thumbnail/PictureFileCheck.h"

namespace quorvel {

class FileWindow {
public:
  // The most one look may ask for.
  static constexpr size_t kMaxLook = 4096;

  FileWindow(const uint8_t* head, size_t headSize, uint64_t fileSize, PictureFileReader& rest);
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  uint64_t Size() const { return m_size; }

  // Bytes [offset, offset + count) of the file, valid until the next look;
  // null when they are not all inside the file, cannot be read, or count is
  // above kMaxLook.
  const uint8_t* Look(uint64_t offset, size_t count);

private:
  const uint8_t* m_head;
  size_t m_headSize;
  uint64_t m_size;
  PictureFileReader& m_rest;
  std::unique_ptr<uint8_t[]> m_window;
  uint64_t m_windowStart = 0;
  size_t m_windowSize = 0;
};

// One picture inside the file: all of it, or what follows its stream headers.
class PictureBytes {
public:
  PictureBytes(FileWindow& file, uint64_t start, uint64_t size) : m_file(file), m_start(start), m_size(size) {}

  uint64_t Size() const { return m_size; }

  // As FileWindow::Look, offsets from the picture's start, inside the picture.
  const uint8_t* Look(uint64_t offset, size_t count) {
    if (offset > m_size || count > m_size - offset) return nullptr;
    return m_file.Look(m_start + offset, count);
  }

private:
  FileWindow& m_file;
  uint64_t m_start;
  uint64_t m_size;
};

// Little-endian fields.
inline uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t U32(const uint8_t* p) { return U16(p) | static_cast<uint32_t>(U16(p + 2)) << 16; }
inline int16_t I16(const uint8_t* p) { return static_cast<int16_t>(U16(p)); }
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }

}  // namespace quorvel
