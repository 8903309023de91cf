// Runs the structural picture check on bytes in memory the way the renderer
// does on a file: a head, and the rest through a reader.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ByteWriter.h"
#include "thumbnail/PictureFileCheck.h"

namespace qvtest {

class MemoryReader : public quorvel::PictureFileReader {
public:
  explicit MemoryReader(const Bytes& file, size_t readable = SIZE_MAX) : m_file(file), m_readable(readable) {}
  size_t ReadAt(uint64_t offset, uint8_t* to, size_t count) override {
    ++calls;
    const uint64_t end = std::min<uint64_t>(m_file.size(), m_readable);
    if (offset >= end) return 0;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, end - offset));
    std::memcpy(to, m_file.data() + offset, n);
    bytesRead += n;
    return n;
  }
  size_t calls = 0;
  uint64_t bytesRead = 0;

private:
  const Bytes& m_file;
  uint64_t m_readable;  // reads beyond this fail, as on a file cut while being read
};

// The check with a head of HEAD bytes (at most the file's), the rest read.
inline bool Check(const Bytes& file, size_t head = quorvel::kPictureHeadBytes) {
  MemoryReader rest(file);
  return quorvel::PictureFileIsIntact(file.data(), std::min(head, file.size()), file.size(), rest);
}

}  // namespace qvtest
