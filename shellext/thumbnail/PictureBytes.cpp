#include "thumbnail/PictureBytes.h"

#include <algorithm>
#include <new>

namespace quorvel {
namespace {

// Walks move forward through the file and get large reads; a look back (an
// icon's images, in any order) reads only what is near it.
constexpr size_t kForwardRead = 64 * 1024;
constexpr size_t kNearbyRead = FileWindow::kMaxLook;

}  // namespace

FileWindow::FileWindow(const uint8_t* head, size_t headSize, uint64_t fileSize, PictureFileReader& rest)
    : m_head(head), m_headSize(static_cast<size_t>(std::min<uint64_t>(headSize, fileSize))), m_size(fileSize),
      m_rest(rest), m_windowStart(m_headSize) {}

const uint8_t* FileWindow::Look(uint64_t offset, size_t count) {
  if (count > kMaxLook || offset > m_size || count > m_size - offset) return nullptr;
  if (offset + count <= m_headSize) return m_head + offset;
  if (offset >= m_windowStart && offset + count <= m_windowStart + m_windowSize)
    return m_window.get() + (offset - m_windowStart);
  if (!m_window) {
    m_window.reset(new (std::nothrow) uint8_t[kForwardRead]);
    if (!m_window) return nullptr;
  }
  const size_t want = offset >= m_windowStart ? kForwardRead : kNearbyRead;
  const size_t n = static_cast<size_t>(std::min<uint64_t>(want, m_size - offset));
  m_windowStart = offset;
  m_windowSize = 0;
  if (m_rest.ReadAt(offset, m_window.get(), n) != n) return nullptr;  // shorter than it said, or unreadable
  m_windowSize = n;
  return m_window.get();
}

}  // namespace quorvel
