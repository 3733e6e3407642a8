#include "ogg_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "ogg_pages.h"

namespace fuzz {

namespace {

using fixture::OggPageSpan;

// Rewrites a page's body with the generic mutator, keeping the lacing
// consistent with the new body length (one segment table rebuilt).
size_t MutateBody(uint8_t* data, size_t size, size_t maxSize, const OggPageSpan& p,
                  size_t (*generic)(uint8_t*, size_t, size_t)) {
  if (p.bodyLen == 0) return size;
  std::vector<uint8_t> body(data + p.at + p.headerLen, data + p.End());
  const size_t room = std::min<size_t>(255 * 255, body.size() + 256);
  body.resize(room);
  const size_t bodyLen = generic(body.data(), p.bodyLen, room);
  body.resize(bodyLen);
  // Lacing: full 255 segments and one shorter (possibly 0) to end the packet
  // where the old last segment ended it.
  std::vector<uint8_t> lacing(bodyLen / 255, 255);
  lacing.push_back(static_cast<uint8_t>(bodyLen % 255));
  if (lacing.size() > 255) return size;
  const size_t headerLen = 27 + lacing.size();
  const size_t newSize = size - (p.headerLen + p.bodyLen) + headerLen + bodyLen;
  if (newSize > maxSize) return size;
  std::vector<uint8_t> out(data, data + p.at);
  out.insert(out.end(), data + p.at, data + p.at + 26);
  out.push_back(static_cast<uint8_t>(lacing.size()));
  out.insert(out.end(), lacing.begin(), lacing.end());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), data + p.End(), data + size);
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace

size_t MutateOgg(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                 size_t (*generic)(uint8_t*, size_t, size_t)) {
  std::minstd_rand rng(seed);
  // libFuzzer's own mutator wants at least one byte to work on.
  if (size == 0) {
    if (maxSize == 0) return 0;
    data[0] = 'O';
    return 1;
  }
  const std::vector<OggPageSpan> pages = fixture::FindOggPages(data, size);
  if (pages.empty() || rng() % 8 == 0) {
    size = generic(data, size, maxSize);  // anything at all, now and then
  } else {
    const OggPageSpan& p = pages[rng() % pages.size()];
    switch (rng() % 6) {
      case 0: {  // packet bytes in place: the lacing stays as it was
        if (p.bodyLen == 0) break;
        std::vector<uint8_t> body(data + p.at + p.headerLen, data + p.End());
        const size_t n = generic(body.data(), body.size(), body.size());
        std::memcpy(data + p.at + p.headerLen, body.data(), std::min(n, body.size()));
        break;
      }
      case 1:
        size = MutateBody(data, size, maxSize, p, generic);
        break;
      case 2: {  // the granule position: lengths, ends, seeks
        uint64_t g = 0;  // unsigned: the arithmetic wraps instead of overflowing
        std::memcpy(&g, data + p.at + 6, 8);
        const uint64_t choices[] = {g + 1, g - 1, g * 2, g / 2, g + 100000, ~uint64_t{0}, 0,
                                    uint64_t{INT64_MAX}, uint64_t{1} << 63};
        g = choices[rng() % std::size(choices)];
        std::memcpy(data + p.at + 6, &g, 8);
        break;
      }
      case 3:  // flags (continued, first, last page) or the serial number
        if (rng() % 2) {
          data[p.at + 5] ^= static_cast<uint8_t>(1u << (rng() % 3));
        } else {
          data[p.at + 14 + rng() % 4] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        break;
      case 4: {  // drop a page
        std::memmove(data + p.at, data + p.End(), size - p.End());
        size -= p.End() - p.at;
        break;
      }
      case 5: {  // repeat a page somewhere else
        const size_t len = p.End() - p.at;
        if (size + len > maxSize) break;
        std::vector<uint8_t> copy(data + p.at, data + p.End());
        const size_t to = pages[rng() % pages.size()].at;
        std::memmove(data + to + len, data + to, size - to);
        std::memcpy(data + to, copy.data(), len);
        size += len;
        break;
      }
    }
  }
  // Now and then leave the checksums wrong: that path matters too.
  if (rng() % 16 != 0) fixture::RepairOggChecksums(data, size);
  return size;
}

}  // namespace fuzz
