// Ogg pages found in a byte buffer, for making damaged files on purpose:
// change a page's fields or bytes, then make its checksum right again so
// the damage reaches the decoder instead of being skipped with the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

struct OggPageSpan {
  size_t at = 0;  // offset of "OggS"
  size_t headerLen = 0;
  size_t bodyLen = 0;
  size_t End() const { return at + headerLen + bodyLen; }
};

// Every complete page in data[0, size), found by its capture pattern, so
// garbage between pages is passed over.
std::vector<OggPageSpan> FindOggPages(const uint8_t* data, size_t size);
std::vector<OggPageSpan> FindOggPages(const std::string& bytes);

// Recomputes the checksum of every complete page.
void RepairOggChecksums(uint8_t* data, size_t size);
void RepairOggChecksums(std::string& bytes);

// Granule position of a page (little-endian 64-bit at offset 6).
int64_t PageGranule(const std::string& bytes, const OggPageSpan& page);
void SetPageGranule(std::string& bytes, const OggPageSpan& page, int64_t granule);

// Rewrites the sample rate in the identification header of the first
// logical stream (checksums repaired). False when the file has none.
bool SetDeclaredRate(std::string& bytes, uint32_t rate);

}  // namespace fixture
