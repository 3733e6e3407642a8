// The POSIX key decoder: terminal bytes in, key codes out.
#include "key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform {
namespace {

// One row of the table: bytes in, codes out. The reads are fed in turn with no timeout between
// them; expireAtEnd adds a single one after the last.
struct DecodeCase {
  const char* name;
  std::vector<std::string> reads;  // each read may end with a timeout
  bool expireAtEnd;                // nothing more came in time
  std::vector<int> codes;
};

// Found by the test library when it prints a parameter, so a failure shows the row's name and not
// its raw bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

std::vector<int> Decode(const DecodeCase& c) {
  // One decoder takes all the reads, so a sequence split between them can still be completed.
  KeyDecoder decoder;
  for (const std::string& read : c.reads) {
    // Where char is signed, 0xE0 would otherwise arrive as a negative number.
    for (const char byte : read) FeedByte(decoder, static_cast<unsigned char>(byte));
  }
  if (c.expireAtEnd) ExpireEscape(decoder);
  return {decoder.codes.begin(), decoder.codes.end()};
}

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, Codes) { EXPECT_EQ(Decode(GetParam()), GetParam().codes); }

// Cursor keys give 224 and then 72, 80, 77 or 75 for up, down, right and left; other sequences
// give nothing. A letter after a dropped sequence shows that the decoder has returned to plain
// input. The row with a leading zero byte passes its length of 6, as the string would otherwise
// end there.
INSTANTIATE_TEST_SUITE_P(
    Posix, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{"PlainBytes", {"q M p"}, false, {'q', ' ', 'M', ' ', 'p'}},
        DecodeCase{"CursorCsi", {"\x1b[A\x1b[B\x1b[C\x1b[D"}, false,
                   {224, 72, 224, 80, 224, 77, 224, 75}},
        DecodeCase{"CursorSs3", {"\x1bOA\x1bOB\x1bOC\x1bOD"}, false,
                   {224, 72, 224, 80, 224, 77, 224, 75}},
        DecodeCase{"SplitAcrossReads", {"\x1b", "[", "C"}, false, {224, 77}},
        DecodeCase{"LoneEscOnTimeout", {"\x1b"}, true, {27}},
        DecodeCase{"EscWaitsForMore", {"\x1b"}, false, {}},
        DecodeCase{"EscEsc", {"\x1b\x1b"}, true, {27, 27}},
        DecodeCase{"EscBeforeSequence", {"\x1b\x1b[A"}, false, {27, 224, 72}},
        DecodeCase{"FunctionKeysDropped",
                   {"\x1bOP\x1b[3~\x1b[H\x1b[1~\x1b[5~\x1b[15~\x1b[[A\x1b[1;5A\x1b[200~m"},
                   false,
                   {'m'}},
        DecodeCase{"AltLetterDropped", {"\x1bqm"}, false, {'m'}},
        DecodeCase{"UnfinishedSequenceDroppedOnTimeout", {"\x1b[1"}, true, {}},
        DecodeCase{"SequenceCutByEsc", {"\x1b[1\x1b[C"}, false, {224, 77}},
        DecodeCase{"PrefixBytesNeverPassed", {std::string("\x00\xe0H\xc3\xa0M", 6)}, false,
                   {'H', 'M'}},
        // An endless sequence is dropped whole at its end, like any other.
        DecodeCase{"EndlessSequenceDropped", {"\x1b[" + std::string(100000, '1') + "~m"}, false,
                   {'m'}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace platform
