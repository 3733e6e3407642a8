#include "decode/vorbis_source.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "decode/byte_source.h"
#include "decode/loop_tags.h"

namespace rvz {

namespace {

// Tells apart, from the first page, an Ogg stream of another codec and a
// Vorbis stream whose headers are broken.
std::string ClassifyNotVorbis(ByteReader& r) {
  unsigned char head[512];
  const int64_t got = r.seek(r.handle, 0, SEEK_SET) == 0 ? ReadFully(r, head, sizeof head) : -1;
  const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
  if (n == 0) return "the file is empty";
  if (n < 4 || std::memcmp(head, "OggS", 4) != 0) return "not an Ogg file";
  if (n >= 27) {
    const size_t body = 27 + head[26];
    if (body + 7 <= n && std::memcmp(head + body, "\x01vorbis", 7) == 0) {
      return "damaged Vorbis headers";
    }
  }
  return "an Ogg file, but not Ogg Vorbis audio";
}

std::string OpenErrorText(int code, ByteReader& r) {
  switch (code) {
    case OV_ENOTVORBIS: return ClassifyNotVorbis(r);
    case OV_EBADHEADER: return "damaged Vorbis headers";
    case OV_EVERSION: return "unsupported Vorbis version";
    case OV_EREAD: return "read error";
    case OV_EFAULT: return "decoder fault";
    default: return "cannot decode (libvorbisfile error " + std::to_string(code) + ")";
  }
}

// The loop tags of the first link's comments.
LoopRegion ReadLoopTags(OggVorbis_File* vf, int rate, int64_t total) {
  const vorbis_comment* vc = ov_comment(vf, 0);
  if (!vc) return LoopRegion{false, 0, total};
  return LoopRegionFromComments(vc->user_comments, vc->comments, rate, total);
}

// libvorbisfile's exact seek bisects on granule positions. When it finds no
// page before the target (a target on a link's first page, or granules a
// damaged file gets wrong) it hands the stream the last page it read, from
// a buffer it may have reused since: libogg then takes a wrong body length
// and moves a negative number of bytes. So seeks inside a link bisect on
// bytes here with raw seeks, which take each page as they read it, and
// decode forward to the frame; only a link's start goes through the exact
// seek, where its bisection stops on the first page it reads, if that page
// is the link's and has a granule position (LinkStartIsSafe).
constexpr ogg_int64_t kSeekSlackBytes = 16 * 1024;  // about a second of audio

// The first whole page at or after byte `from`, as libvorbisfile would find
// it (checksum verified), looking no further than byte `to`.
bool FirstPageFrom(ByteReader& r, int64_t from, int64_t to, long* serial, int64_t* granule) {
  if (r.seek(r.handle, from, SEEK_SET) != 0) return false;
  ogg_sync_state oy;
  ogg_sync_init(&oy);
  bool found = false;
  for (int64_t at = from; at < to && !found;) {
    const long want = static_cast<long>(std::min<int64_t>(4096, to - at));
    char* buffer = ogg_sync_buffer(&oy, want);
    const int64_t got = buffer ? r.read(r.handle, buffer, want) : 0;
    if (got <= 0) break;
    ogg_sync_wrote(&oy, static_cast<long>(got));
    at += static_cast<int64_t>(got);
    ogg_page page;
    for (int r; !found && (r = ogg_sync_pageout(&oy, &page)) != 0;) {
      if (r < 0) continue;  // bytes skipped to the next capture pattern
      *serial = ogg_page_serialno(&page);
      *granule = ogg_page_granulepos(&page);
      found = true;
    }
  }
  ogg_sync_clear(&oy);
  return found;
}

bool LinkStartIsSafe(ByteReader& r, OggVorbis_File* vf, int link) {
  long serial = 0;
  int64_t granule = -1;
  // offsets[link + 1] is where the link's last page starts; the search for
  // its first page may run to the end of the file, as libvorbisfile's does.
  return FirstPageFrom(r, vf->dataoffsets[link], vf->end, &serial, &granule) &&
         serial == vf->serialnos[link] && granule != -1;
}

// Where decoding starts after a raw seek to `offset`, in frames of the whole
// file; -1 when it cannot tell.
int64_t RawSeek(OggVorbis_File* vf, ogg_int64_t offset) {
  if (ov_raw_seek(vf, offset) != 0) return -1;
  return ov_pcm_tell(vf);
}

// Positions the decoder on `frame`, inside `link`. Returns the frame the next
// read starts at (short of `frame` only where decoding ends first), or -1
// when the stream cannot be positioned.
int64_t SeekInLink(OggVorbis_File* vf, const LinkInfo& link, int index, int64_t frame) {
  const ogg_int64_t start = vf->dataoffsets[index];
  ogg_int64_t lo = start;
  ogg_int64_t hi = vf->offsets[index + 1];
  // A raw seek reckons the position from the granule of the page it lands
  // on: right inside a link, not on its first page. No page lies between a
  // link's start and a frame at or before it.
  while (frame > link.startFrame && hi - lo > kSeekSlackBytes) {
    const ogg_int64_t mid = lo + (hi - lo) / 2;
    const int64_t at = RawSeek(vf, mid);
    if (at > link.startFrame && at <= frame) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  int64_t at = -1;
  if (lo > start) {
    at = RawSeek(vf, lo);
  } else if (link.startIsSafe && ov_pcm_seek(vf, link.startFrame) == 0) {
    at = link.startFrame;
  }
  while (at >= 0 && at < frame) {
    float** pcm = nullptr;
    int bitstream = 0;
    const long n = ov_read_float(vf, &pcm, static_cast<int>(std::min<int64_t>(frame - at, 4096)), &bitstream);
    if (n == OV_HOLE) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    at = ov_pcm_tell(vf);
  }
  return at;
}

// The last granule position may claim more samples than the last pages
// decode to (damaged or badly cut files). The end is worked out from the
// last link's last pages without decoding audio: libvorbisfile's position
// follows the granule of the last page before the end, and each packet after
// it adds what libvorbis's vorbis_synthesis_blockin would hand out for it,
// which depends only on the packets' block sizes and granule positions.

// vorbis_synthesis_blockin's count of samples, without the audio.
struct BlockCount {
  bool started = false;  // its pcm_returned != -1
  long W = 0;
  ogg_int64_t sequence = -1;
  ogg_int64_t granulepos = -1;
  ogg_int64_t sampleCount = -1;
};

// libvorbis's sums of positions wrap around as the machine's do; here they
// do so without overflowing.
ogg_int64_t WrapAdd(ogg_int64_t a, ogg_int64_t b) {
  return static_cast<ogg_int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
ogg_int64_t WrapSub(ogg_int64_t a, ogg_int64_t b) {
  return static_cast<ogg_int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

// A position from two that are not negative, held at the largest.
int64_t AddHeld(int64_t a, int64_t b) {
  return b > std::numeric_limits<int64_t>::max() - a ? std::numeric_limits<int64_t>::max() : a + b;
}

// The samples a decoder would return for the packet read into `vb` (by
// vorbis_synthesis_trackonly), as libvorbis 1.3.7 counts them, trims at the
// stream's end and start included. Its types too: `long` as it has them.
long CountBlock(BlockCount& c, const vorbis_block& vb, const long blocksizes[2]) {
  const long lW = c.W;
  c.W = vb.W;
  if (c.sequence == -1 || WrapAdd(c.sequence, 1) != vb.sequence) {
    c.granulepos = -1;  // out of sequence: libvorbis loses count
    c.sampleCount = -1;
  }
  c.sequence = vb.sequence;
  const long span = blocksizes[lW] / 4 + blocksizes[c.W] / 4;
  long pending = c.started ? span : 0;  // the first block after a restart gives none
  c.started = true;
  c.sampleCount = c.sampleCount == -1 ? 0 : WrapAdd(c.sampleCount, span);
  if (c.granulepos == -1) {
    if (vb.granulepos != -1) {
      c.granulepos = vb.granulepos;
      if (c.sampleCount > c.granulepos) {
        long extra = static_cast<long>(WrapSub(c.sampleCount, vb.granulepos));
        if (extra < 0) extra = 0;
        // The end of a stream of one page is cut, else its beginning.
        pending -= std::min(extra, pending);
      }
    }
  } else {
    c.granulepos = WrapAdd(c.granulepos, span);
    if (vb.granulepos != -1 && c.granulepos != vb.granulepos) {
      if (c.granulepos > vb.granulepos) {
        long extra = static_cast<long>(WrapSub(c.granulepos, vb.granulepos));
        if (extra != 0 && vb.eofflag) {
          if (extra > pending) extra = pending;
          if (extra < 0) extra = 0;
          pending -= extra;
        }
      }
      c.granulepos = vb.granulepos;
    }
  }
  return pending;
}

struct TailCount {
  bool anchored = false;  // a page's granule fixed the position on the way
  int64_t firstAnchorFrame = 0;  // where the first one put it
  int64_t anchorFrame = 0;       // where the last one did
  int64_t end = 0;          // the position after the last packet (if anchored)
  int64_t samples = 0;      // what the packets give, from the first one read
  // Each page's position agrees with what the packets before it gave (the
  // first one too, when the count began at the link's start).
  bool consistent = true;
};

// Counts the packets of link `last` on the pages in bytes [from, to), as
// libvorbisfile's decoding would read them; false when the bytes cannot be
// read.
bool CountTail(ByteReader& r, OggVorbis_File* vf, vorbis_block* vb, int last, int64_t linkStartFrame,
               int64_t from, int64_t to, TailCount& out) {
  if (r.seek(r.handle, from, SEEK_SET) != 0) return false;
  vorbis_info* vi = ov_info(vf, last);
  const long blocksizes[2] = {vorbis_info_blocksize(vi, 0), vorbis_info_blocksize(vi, 1)};
  const int serial = static_cast<int>(vf->serialnos[last]);
  ogg_sync_state oy;
  ogg_stream_state os;
  ogg_sync_init(&oy);
  ogg_stream_init(&os, serial);
  ogg_stream_reset(&os);
  BlockCount count;
  out = TailCount{};
  // From the link's start, the position is known before any page says it.
  const bool known = from <= vf->dataoffsets[last];
  if (known) out.end = linkStartFrame;
  bool ok = true;
  for (int64_t at = from; at < to;) {
    const long want = static_cast<long>(std::min<int64_t>(4096, to - at));
    char* buffer = ogg_sync_buffer(&oy, want);
    const int64_t got = buffer ? r.read(r.handle, buffer, want) : 0;
    if (got <= 0) {
      ok = got == 0;  // a file shorter than it was: count what is there
      break;
    }
    ogg_sync_wrote(&oy, static_cast<long>(got));
    at += static_cast<int64_t>(got);
    ogg_page page;
    for (int r; (r = ogg_sync_pageout(&oy, &page)) != 0;) {
      if (r < 0 || ogg_page_serialno(&page) != serial) continue;
      ogg_stream_pagein(&os, &page);
      ogg_packet op;
      for (int p; (p = ogg_stream_packetout(&os, &op)) != 0;) {
        // A hole skips a packet number: the count notices, as libvorbis does.
        if (p < 0 || vorbis_synthesis_trackonly(vb, &op) != 0) continue;
        const long n = CountBlock(count, *vb, blocksizes);
        out.samples += n;
        if (op.granulepos != -1 && !op.e_o_s) {
          // libvorbisfile takes its position from such a packet (only
          // links after the first lose their initial offset).
          ogg_int64_t granule = op.granulepos;
          if (last > 0) granule = WrapSub(granule, vf->pcmlengths[last * 2]);
          if (granule < 0) granule = 0;
          const int64_t anchor = AddHeld(linkStartFrame, granule);
          if ((out.anchored || known) && anchor != AddHeld(out.end, n)) out.consistent = false;
          out.anchorFrame = out.end = anchor;
          if (!out.anchored) out.firstAnchorFrame = out.anchorFrame;
          out.anchored = true;
        } else {
          out.end = AddHeld(out.end, n);
        }
      }
    }
  }
  ogg_stream_clear(&os);
  ogg_sync_clear(&oy);
  return ok;
}

struct DecodableEnd {
  int64_t frame = -1;       // -1: cannot tell
  int64_t knownFrom = 0;    // decoding from here on was counted
  int64_t countedFrom = 0;  // where the count began to know the position
  // The pages' positions on the way agree with what their packets give, so
  // the count can be trusted past what the last granule claims.
  bool consistent = false;
};

// The frame where decoding link `last` (the file's last) ends. Looks at its
// last pages, further back when none of them carries a position, and from
// the link's start (which is where a count with no position starts) at the
// worst; a link with no position in its first megabytes stays unknown.
DecodableEnd FindDecodableEnd(ByteReader& r, OggVorbis_File* vf, vorbis_block* vb, const LinkInfo& tail,
                              int last) {
  constexpr int64_t kFirstLook = 16 * 1024;  // a few pages
  constexpr int64_t kLongestLook = 4 * 1024 * 1024;
  // offsets[last + 1] is where the link's last page starts.
  const int64_t linkStart = vf->dataoffsets[last];
  const int64_t linkEnd = vf->end;
  for (int64_t look = kFirstLook;; look *= 4) {
    const int64_t from = std::max(linkStart, linkEnd - look);
    TailCount count;
    if (!CountTail(r, vf, vb, last, tail.startFrame, from, linkEnd, count)) return {};
    if (count.anchored) {
      return {count.end, count.anchorFrame, count.firstAnchorFrame, count.consistent};
    }
    if (from == linkStart) {
      return {AddHeld(tail.startFrame, count.samples), tail.startFrame, tail.startFrame, true};
    }
    if (look >= kLongestLook) return {};
  }
}

// Bits per second, from 1 to the largest 32-bit value.
int32_t HeldBitrate(double bitsPerSecond) {
  if (!(bitsPerSecond >= 1)) return 1;
  return bitsPerSecond >= std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                              : static_cast<int32_t>(bitsPerSecond);
}

// The audio's bytes over the time it plays (libvorbisfile's own average
// divides by what the last granule claims, and returns it in a `long`).
// Under a second, the encoder's nominal rate stands in where it has one:
// there the headers and a page or two are all there is to average.
int32_t FileBitrate(OggVorbis_File* vf, int64_t fileBytes, double totalMs) {
  const double audioBits = static_cast<double>(fileBytes - std::min<int64_t>(vf->dataoffsets[0], fileBytes)) * 8;
  const double average = totalMs > 0 && audioBits > 0 ? audioBits * 1000.0 / totalMs : 0;
  const vorbis_info* vi = ov_info(vf, 0);
  double stated = 0;
  if (vi && vi->bitrate_nominal > 0) {
    stated = static_cast<double>(vi->bitrate_nominal);
  } else if (vi && vi->bitrate_upper > 0 && vi->bitrate_lower > 0) {
    stated = (static_cast<double>(vi->bitrate_upper) + static_cast<double>(vi->bitrate_lower)) / 2;
  }
  if (average > 0 && (totalMs >= 1000 || stated <= 0)) return HeldBitrate(average);
  return HeldBitrate(stated > 0 ? stated : average);
}

// Damaged packets can decode to NaN, infinities or absurd levels; such a
// packet is heard as silence rather than noise.
void SilenceIfDamaged(float* stereo, int frames) {
  const int count = frames * 2;
  for (int i = 0; i < count; ++i) {
    // Written so that NaN fails the test too.
    if (!(std::fabs(stereo[i]) <= kMaxDecodedLevel)) {
      std::fill(stereo, stereo + count, 0.0f);
      return;
    }
  }
}

// A decoder state of our own on one link's headers.
struct LinkDecoder {
  vorbis_dsp_state vd{};
  vorbis_block vb{};
  bool ready = false;
  LinkDecoder() = default;
  LinkDecoder(const LinkDecoder&) = delete;
  LinkDecoder& operator=(const LinkDecoder&) = delete;
  ~LinkDecoder() { Clear(); }
  bool Init(vorbis_info* vi) {
    Clear();
    if (!vi || vorbis_synthesis_init(&vd, vi) != 0) return false;
    vorbis_block_init(&vd, &vb);
    ready = true;
    return true;
  }
  void Clear() {
    if (!ready) return;
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    ready = false;
  }
};

// libvorbis builds a link's codebooks when decoding first starts there. When
// one cannot be built it says so once but keeps the half-built set, and the
// next start takes that set as ready and divides by zero while decoding (a
// seek can hide the first failure). Building every link's books here, on a
// decoder state of our own, refuses such a file before anything decodes it.
// The books stay with the link's headers, so libvorbisfile's own decoder
// finds them built. The last link's state is left in `last`.
bool EveryLinkCanDecode(OggVorbis_File* vf, LinkDecoder& last) {
  const int links = static_cast<int>(ov_streams(vf));
  for (int i = 0; i < links; ++i) {
    if (!last.Init(ov_info(vf, i))) return false;
  }
  return true;
}

// libvorbisfile's callbacks over a ByteReader of our own (its datasource),
// which they free when libvorbisfile closes it. A read error is told as
// libvorbisfile's default callbacks tell it, by errno.
size_t ReaderRead(void* buffer, size_t size, size_t count, void* datasource) {
  auto* r = static_cast<ByteReader*>(datasource);
  if (size == 0 || count == 0) return 0;
  const int64_t got = r->read(r->handle, buffer, static_cast<int64_t>(size * count));
  if (got < 0) {
    errno = EIO;
    return 0;
  }
  return static_cast<size_t>(got) / size;
}
int ReaderSeek(void* datasource, ogg_int64_t offset, int whence) {
  auto* r = static_cast<ByteReader*>(datasource);
  return r->seek(r->handle, offset, whence);
}
int ReaderClose(void* datasource) {
  auto* r = static_cast<ByteReader*>(datasource);
  CloseBytes(*r);
  delete r;
  return 0;
}
long ReaderTell(void* datasource) {
  auto* r = static_cast<ByteReader*>(datasource);
  return static_cast<long>(r->tell(r->handle));
}
constexpr ov_callbacks kReaderCallbacks = {ReaderRead, ReaderSeek, ReaderClose, ReaderTell};

ByteReader& PagesOf(VorbisSource& src) { return *static_cast<ByteReader*>(src.vf.datasource); }

bool OpenHandle(VorbisSource& src, std::string& error, int64_t* size, LinkDecoder& last) {
  auto reader = std::make_unique<ByteReader>();
  if (!OpenBytes(src.origin, *reader, size, error)) return false;
  const int rc = ov_open_callbacks(reader.get(), &src.vf, nullptr, 0, kReaderCallbacks);
  if (rc != 0) {
    error = OpenErrorText(rc, *reader);
    CloseBytes(*reader);
    return false;
  }
  // ov_clear closes the reader from now on.
  reader.release();
  if (!EveryLinkCanDecode(&src.vf, last)) {
    last.Clear();
    ov_clear(&src.vf);
    error = "damaged Vorbis headers";
    return false;
  }
  src.open = true;
  src.currentLink = -1;
  src.damaged = false;
  src.nextFrame = 0;
  return true;
}

}  // namespace

bool OpenVorbisSource(const std::string& path, VorbisSource& src, std::string& error) {
  return OpenVorbisSource(FileOrigin(path), src, error);
}

bool OpenVorbisSource(const ByteOrigin& origin, VorbisSource& src, std::string& error) {
  CloseVorbisSource(src);
  src = VorbisSource{};
  src.origin = origin;
  int64_t size = 0;
  LinkDecoder lastLink;
  if (!OpenHandle(src, error, &size, lastLink)) return false;
  // Its state goes before the headers it was made from.
  const auto refuse = [&](std::string why) {
    lastLink.Clear();
    CloseVorbisSource(src);
    error = std::move(why);
    return false;
  };
  if (!ov_seekable(&src.vf)) return refuse("the file cannot be seeked");
  const long streams = ov_streams(&src.vf);
  if (streams < 1) return refuse("damaged Vorbis headers");
  // Pages are looked at through libvorbisfile's own reader, which is put
  // back where libvorbisfile left it.
  ByteReader& pages = PagesOf(src);
  const int64_t resumeAt = pages.tell(pages.handle);
  if (resumeAt < 0) return refuse("read error");
  int64_t start = 0;
  double startMs = 0;
  for (long i = 0; i < streams; ++i) {
    const vorbis_info* vi = ov_info(&src.vf, static_cast<int>(i));
    const int64_t frames = ov_pcm_total(&src.vf, static_cast<int>(i));
    if (!vi || frames < 0) return refuse("damaged Vorbis headers");
    if (vi->rate < kMinSampleRate || vi->rate > kMaxSampleRate) {
      return refuse("unsupported sample rate " + std::to_string(vi->rate) + " Hz (" +
                    std::to_string(kMinSampleRate) + " to " + std::to_string(kMaxSampleRate) +
                    " Hz can be played)");
    }
    if (vi->channels < 1 || vi->channels > kMaxChannels) {
      return refuse("unsupported channel count " + std::to_string(vi->channels) + " (1 to 8 can be played)");
    }
    if (frames > std::numeric_limits<int64_t>::max() - start) return refuse("damaged Vorbis headers");
    const bool startIsSafe = LinkStartIsSafe(pages, &src.vf, static_cast<int>(i));
    src.links.push_back({static_cast<int>(vi->rate), vi->channels, start, frames, startMs, startIsSafe});
    start += frames;
    startMs += frames * 1000.0 / vi->rate;
  }
  // What is heard is the truth: the end is where decoding ends.
  LinkInfo& tail = src.links.back();
  const int last = static_cast<int>(streams) - 1;
  const DecodableEnd end = FindDecodableEnd(pages, &src.vf, &lastLink.vb, tail, last);
  lastLink.Clear();
  // Frame counts stay exact in double (and far from overflow) below 2^53:
  // some 700 years at the highest rate. Beyond it the headers lie.
  constexpr int64_t kMostFrames = int64_t{1} << 53;
  // It may end sooner than the last granule claims, or (its positions on
  // the way agreeing) later.
  const bool later = end.frame > start && end.consistent && end.frame <= kMostFrames;
  if (end.frame >= tail.startFrame && (end.frame < start || later)) {
    tail.frames = end.frame - tail.startFrame;
    start = end.frame;
    startMs = tail.startMs + tail.frames * 1000.0 / tail.rate;
  }
  // Decoding that ends sooner, after where the count knew the position, is
  // the real end; when the count ran past the headers' end, its last
  // positions were not to be trusted, and its first one is taken instead.
  if (end.frame < 0) {
    src.endCountedFrom = tail.startFrame;
  } else {
    src.endCountedFrom = std::min(end.frame > start ? end.countedFrom : end.knownFrom, start);
  }
  if (resumeAt < 0 || pages.seek(pages.handle, resumeAt, SEEK_SET) != 0) return refuse("read error");
  if (start > kMostFrames) return refuse("damaged Vorbis headers");
  src.totalFrames = start;
  src.totalMs = startMs;
  src.bitrate = FileBitrate(&src.vf, size, src.totalMs);
  src.loop = ReadLoopTags(&src.vf, src.links[0].rate, src.totalFrames);
  // libvorbisfile skips a chained file's first link when it fits in one
  // page unless the stream is positioned.
  if (streams > 1 && SeekInLink(&src.vf, src.links[0], 0, 0) != 0) {
    return refuse("damaged file (cannot reach its start)");
  }
  return true;
}

void CloseVorbisSource(VorbisSource& src) {
  if (src.open) ov_clear(&src.vf);
  src.open = false;
}

int ReadStereo(VorbisSource& src, float* out, int maxFrames, int64_t stopFrame, int* link) {
  if (!src.open || src.damaged) return 0;
  for (;;) {
    const int64_t at = ov_pcm_tell(&src.vf);
    if (at >= stopFrame) return 0;
    const int want = static_cast<int>(std::min<int64_t>(maxFrames, stopFrame - at));
    float** pcm = nullptr;
    int bitstream = 0;
    const long n = ov_read_float(&src.vf, &pcm, want, &bitstream);
    if (n == OV_HOLE) continue;  // a gap in the data: play on after it
    if (n <= 0) {
      // 0: the end. Anything else (OV_EBADLINK, OV_EREAD...) ends what can be
      // played; a seek later reopens the file instead of using this handle.
      if (n < 0) src.damaged = true;
      return 0;
    }
    if (bitstream != src.currentLink) {
      src.currentLink = bitstream;
      src.downmix = MakeDownmix(ov_info(&src.vf, bitstream)->channels);
    }
    *link = bitstream;
    ApplyDownmix(src.downmix, pcm, static_cast<int>(n), out);
    SilenceIfDamaged(out, static_cast<int>(n));
    src.nextFrame = at + n;
    return static_cast<int>(n);
  }
}

bool SeekFrame(VorbisSource& src, int64_t frame) {
  frame = std::clamp<int64_t>(frame, 0, src.totalFrames);
  if (src.damaged || !src.open) {
    CloseVorbisSource(src);
    std::string ignored;
    int64_t size = 0;
    LinkDecoder unused;
    if (!OpenHandle(src, ignored, &size, unused)) return false;
  }
  const int link = LinkOfFrame(src, frame);
  const int64_t at = SeekInLink(&src.vf, src.links[static_cast<size_t>(link)], link, frame);
  if (at < 0) {
    src.damaged = true;
    return false;
  }
  src.nextFrame = at;
  return true;
}

int LinkOfFrame(const VorbisSource& src, int64_t frame) {
  for (size_t i = 0; i < src.links.size(); ++i) {
    if (frame < src.links[i].startFrame + src.links[i].frames) return static_cast<int>(i);
  }
  return static_cast<int>(src.links.size()) - 1;
}

int64_t FrameOfMs(const VorbisSource& src, double ms) {
  if (ms <= 0 || src.links.empty()) return 0;
  for (const LinkInfo& l : src.links) {
    const double linkMs = l.frames * 1000.0 / l.rate;
    if (ms < l.startMs + linkMs) {
      // Integral milliseconds at integral rates are exact in double.
      const int64_t f = static_cast<int64_t>(std::floor((ms - l.startMs) * l.rate / 1000.0 + 1e-9));
      return l.startFrame + std::min(f, l.frames);
    }
  }
  return src.totalFrames;
}

double MsOfFrame(const VorbisSource& src, int64_t frame) {
  if (src.links.empty()) return 0;
  const LinkInfo& l = src.links[static_cast<size_t>(LinkOfFrame(src, frame))];
  return l.startMs + (frame - l.startFrame) * 1000.0 / l.rate;
}

}  // namespace rvz
