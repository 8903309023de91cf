#include "decoders/PngChunkFilter.h"

#include <cstring>

namespace quorvel {

bool IsPngSignature(const uint8_t* head, size_t size) {
  static const uint8_t kSignature[kPngSignatureBytes] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return size >= kPngSignatureBytes && std::memcmp(head, kSignature, kPngSignatureBytes) == 0;
}

bool CPngChunkFilter::Keeps(const uint8_t type[4]) {
  const auto letter = [](uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // A type that is no chunk type at all is handed on, for the decoder to refuse.
  if (!letter(type[0]) || !letter(type[1]) || !letter(type[2]) || !letter(type[3])) return true;
  const bool ancillary = (type[0] & 0x20) != 0;
  return !ancillary || std::memcmp(type, "tRNS", 4) == 0;
}

bool CPngChunkFilter::Read(uint8_t* dst, size_t n) {
  if (m_ended) return false;
  while (n > 0) {
    if (m_headerAt < sizeof m_header) {
      const size_t take = n < sizeof m_header - m_headerAt ? n : sizeof m_header - m_headerAt;
      std::memcpy(dst, m_header + m_headerAt, take);
      m_headerAt += take;
      dst += take;
      n -= take;
    } else if (m_left > 0) {
      const size_t take = n < m_left ? n : size_t(m_left);
      if (!m_source.Read(dst, take)) break;
      m_left -= take;
      dst += take;
      n -= take;
    } else {
      // A chunk boundary: its length, its type, then its data and checksum.
      uint8_t header[8];
      if (!m_source.Read(header, sizeof header)) break;
      const uint64_t length = uint64_t{header[0]} << 24 | uint32_t{header[1]} << 16 | uint32_t{header[2]} << 8 |
                              header[3];
      // A length beyond the format's limit is handed on, for the decoder to refuse.
      if (Keeps(header + 4) || length > 0x7FFFFFFF) {
        std::memcpy(m_header, header, sizeof header);
        m_headerAt = 0;
        m_left = length + 4;
      } else {
        if (!m_source.Skip(length + 4)) break;
        m_skipped += sizeof header + length + 4;
      }
    }
  }
  if (n == 0) return true;
  m_ended = true;
  return false;
}

}  // namespace quorvel
