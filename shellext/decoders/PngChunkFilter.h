// A PNG file as the picture needs it. The decoder reads the file through this
// filter, which hands on the signature and the chunks that make the picture
// and skips every other ancillary chunk unread: text, colour profiles, EXIF,
// animation frames are neither inflated nor kept, whatever their size. No
// Windows here: unit-tested on the host.
#pragma once
#include <cstddef>
#include <cstdint>

namespace quorvel {

constexpr size_t kPngSignatureBytes = 8;

// Whether HEAD (SIZE bytes of a file's start) begins with the PNG signature.
bool IsPngSignature(const uint8_t* head, size_t size);

// Where the filter reads the file: Read gives exactly N bytes or fails (at the
// end of the file or on an error); Skip moves past N bytes unread.
class CByteSource {
public:
  virtual bool Read(uint8_t* dst, size_t n) = 0;
  virtual bool Skip(uint64_t n) = 0;

protected:
  ~CByteSource() = default;
};

class CPngChunkFilter {
public:
  explicit CPngChunkFilter(CByteSource& source) : m_source(source) {}
  CPngChunkFilter(const CPngChunkFilter&) = delete;
  CPngChunkFilter& operator=(const CPngChunkFilter&) = delete;

  // The next N bytes of the filtered file; false when the file ends first, and
  // from then on (a chunk cut short leaves no boundary to go on from).
  bool Read(uint8_t* dst, size_t n);

  // How many bytes of the file were skipped so far, chunk headers included.
  uint64_t SkippedBytes() const { return m_skipped; }

  // Whether a chunk of this type is handed on: every critical chunk (a decoder
  // must refuse one it does not know) and tRNS, the only ancillary chunk that
  // changes the pixels shown.
  static bool Keeps(const uint8_t type[4]);

private:
  CByteSource& m_source;
  uint64_t m_left = kPngSignatureBytes;  // bytes of the current part still to hand on
  uint8_t m_header[8] = {};              // a kept chunk's length and type
  size_t m_headerAt = sizeof m_header;   // how much of it is handed on
  uint64_t m_skipped = 0;
  bool m_ended = false;
};

}  // namespace quorvel
