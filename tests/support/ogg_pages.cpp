/*
 * Locates Ogg pages in a byte buffer and edits their fields in place. FindOggPages yields offsets,
 * not pointers, and the other functions work from those spans. Both setters end with
 * RepairOggChecksums, which scans the buffer again and fixes every complete page, not just the
 * changed one. No edit changes a length, so spans found earlier still fit.
 */
#include "ogg_pages.h"

#include <ogg/ogg.h>

#include <cstring>

namespace fixture {

std::vector<OggPageSpan> FindOggPages(const uint8_t* data, size_t size) {
  std::vector<OggPageSpan> pages;
  size_t at = 0;
  while (at + 27 <= size) {
    if (std::memcmp(data + at, "OggS", 4) != 0) {
      ++at;
      continue;
    }
    const size_t segments = data[at + 26];
    if (at + 27 + segments > size) break;
    size_t body = 0;
    // The body length is the sum of the segment table: entries 255, 255 and 10 make 520 bytes.
    for (size_t i = 0; i < segments; ++i) body += data[at + 27 + i];
    const OggPageSpan page{at, 27 + segments, body};
    if (page.End() > size) {
      ++at;  // a cut page, or "OggS" inside some other page's data
      continue;
    }
    pages.push_back(page);
    at = page.End();
  }
  return pages;
}

std::vector<OggPageSpan> FindOggPages(const std::string& bytes) {
  return FindOggPages(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void RepairOggChecksums(uint8_t* data, size_t size) {
  for (const OggPageSpan& p : FindOggPages(data, size)) {
    ogg_page page;
    // The page points into the caller's buffer, so the new checksum lands there directly.
    page.header = data + p.at;
    page.header_len = static_cast<long>(p.headerLen);
    page.body = data + p.at + p.headerLen;
    page.body_len = static_cast<long>(p.bodyLen);
    ogg_page_checksum_set(&page);
  }
}

void RepairOggChecksums(std::string& bytes) {
  RepairOggChecksums(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
}

int64_t PageGranule(const std::string& bytes, const OggPageSpan& page) {
  uint64_t g = 0;
  // Starts at the highest byte, offset 13, and shifts down to offset 6. Eight 0xFF bytes read back
  // as -1.
  for (int i = 7; i >= 0; --i) g = g << 8 | static_cast<uint8_t>(bytes[page.at + 6 + static_cast<size_t>(i)]);
  return static_cast<int64_t>(g);
}

void SetPageGranule(std::string& bytes, const OggPageSpan& page, int64_t granule) {
  uint64_t g = static_cast<uint64_t>(granule);
  for (size_t i = 0; i < 8; ++i, g >>= 8) bytes[page.at + 6 + i] = static_cast<char>(g & 0xFF);
  RepairOggChecksums(bytes);
}

bool SetDeclaredRate(std::string& bytes, uint32_t rate) {
  const std::vector<OggPageSpan> pages = FindOggPages(bytes);
  if (pages.empty()) return false;
  // The identification packet: type 1, "vorbis", version (4), channels (1),
  // rate (4, little-endian).
  const size_t body = pages[0].at + pages[0].headerLen;
  // Sixteen bytes reach just past the rate, which sits at 12 to 15, after 1 + 6 + 4 + 1 bytes.
  if (pages[0].bodyLen < 16 || bytes.compare(body, 7, "\x01vorbis") != 0) return false;
  for (size_t i = 0; i < 4; ++i, rate >>= 8) bytes[body + 12 + i] = static_cast<char>(rate & 0xFF);
  RepairOggChecksums(bytes);
  return true;
}

}  // namespace fixture
