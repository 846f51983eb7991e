/*
 * Drives ProbeSteps over byte vectors in memory, so its rules are checked without opening a file.
 * RunOver stands in for the stream and keeps both the verdict and the reads asked for; one table
 * of rows checks the verdicts, the other the exact reads. A failing row prints the start of its
 * bytes through Hex.
 */
#include "probe/probe_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvel {

// Found by argument-dependent lookup, so beside the type.
bool operator==(const HeaderRead& a, const HeaderRead& b) {
  return a.seek == b.seek && a.position == b.position && a.size == b.size;
}

// GoogleTest finds this by the same lookup and prints the reads with it when two lists differ.
void PrintTo(const HeaderRead& read, std::ostream* out) {
  *out << "{seek " << read.seek << ", at " << read.position << ", " << read.size
       << " bytes}";
}

namespace {

using testing::Bytes;
using testing::PeHeader;

// Runs the steps over `file` held in memory: each read takes what the file
// has at the read's position, as a read at the end of a file does.
struct Run {
  TMachineKind verdict;
  std::vector<HeaderRead> reads;
};

Run RunOver(const Bytes& file) {
  Run run{mkUnknown, {}};
  ProbeSteps steps;
  while (!steps.Done()) {
    // `read` refers to the steps' own member, which Take overwrites, so it is copied and used
    // before that call.
    const HeaderRead& read = steps.Next();
    run.reads.push_back(read);
    std::size_t got = 0;
    std::uint8_t bytes[ProbeSteps::kLongestRead] = {};
    // A read at or past the end gets 0 bytes, and the check keeps the subtraction below from
    // wrapping. In a file of 0x45 bytes, 2 bytes asked for at 0x44 give 1, which Take counts as
    // short.
    if (read.position < static_cast<std::int64_t>(file.size())) {
      got = std::min(read.size,
                     file.size() - static_cast<std::size_t>(read.position));
      std::copy_n(file.begin() + read.position, got, bytes);
    }
    steps.Take(bytes, got);
  }
  run.verdict = steps.Verdict();
  return run;
}

// `bytes` must hold at least 0x40 bytes, as nothing is checked here. The lowest byte goes first:
// 0x7FFFFFFC is stored as FC FF FF 7F.
Bytes WithOffset(Bytes bytes, std::uint32_t e_lfanew) {
  for (int i = 0; i < 4; ++i) bytes[0x3C + i] = (e_lfanew >> (8 * i)) & 0xFF;
  return bytes;
}

// `size` must be at least 2, for the two letters.
Bytes MzFile(std::size_t size) {
  Bytes bytes(size, 0);
  bytes[0] = 'M';
  bytes[1] = 'Z';
  return bytes;
}

// Stops after 0x48 bytes, enough to show the offset field and what lies at 0x40; the full size is
// still given.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < 0x48; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text + " (" + std::to_string(bytes.size()) + " bytes)";
}

struct HeaderRow {
  const char* what;
  Bytes bytes;
  TMachineKind kind;
};

TEST(ProbeSteps, HeaderBytesGiveTheVerdict) {
  // 0x7FFFFFFC + 4 is 0x80000000, negative once signed, so the field is read at 0x40, and 0x42
  // bytes just hold it.
  Bytes zeros_at_0x40 = WithOffset(MzFile(0x42), 0x7FFFFFFC);
  Bytes machine_at_0x40 = zeros_at_0x40;
  machine_at_0x40[0x40] = 0x64;
  machine_at_0x40[0x41] = 0x86;
  // L is the header offset. With L = -4 the sum wraps to 0, a valid seek, so the "MZ" itself is
  // read as machine 0x5A4D, which is unknown.
  const HeaderRow rows[] = {
      {"i386", PeHeader(0x80, 0x014C), mk32Bit},
      {"x64", PeHeader(0x80, 0x8664), mk64Bit},
      {"IA64", PeHeader(0x80, 0x0200), mkIA64},
      {"ARM64", PeHeader(0x80, 0xAA64), mkUnknown},
      {"machine zero", PeHeader(0x80, 0x0000), mkNative},
      {"zeros at L+4, no PE signature", WithOffset(MzFile(0x100), 0x80),
       mkNative},
      {"ZM", Bytes{'Z', 'M', 0, 0}, mkUnknown},
      {"M then not Z", Bytes{'M', 'X'}, mkUnknown},
      {"not M", Bytes{'X', 'Z'}, mkUnknown},
      {"empty", Bytes{}, mkUnknown},
      {"a lone M", Bytes{'M'}, mkUnknown},
      {"MZ, shorter than 0x40", MzFile(0x3F), mkUnknown},
      {"L + 4 past the end", WithOffset(MzFile(0x40), 0x1000), mkUnknown},
      {"one byte at L + 4", WithOffset(MzFile(0x45), 0x40), mkUnknown},
      {"L = -4 reads offset 0", WithOffset(MzFile(0x40), 0xFFFFFFFC),
       mkUnknown},
      {"L = 2^31-4 wraps: field read at 0x40", machine_at_0x40, mk64Bit},
      {"L = 2^31-1 wraps: zeros at 0x40", WithOffset(MzFile(0x42), 0x7FFFFFFF),
       mkNative},
      {"wrapping L, nothing at 0x40", WithOffset(MzFile(0x40), 0x7FFFFFFD),
       mkUnknown},
  };
  for (const HeaderRow& row : rows) {
    EXPECT_EQ(RunOver(row.bytes).verdict, row.kind)
        << row.what << ": " << Hex(row.bytes);
  }
}

// What a file stream is asked: the seeks as computed, each read where the
// seek put it, and never more than 2, 4 and 2 bytes.
struct ReadsRow {
  const char* what;
  Bytes bytes;
  std::vector<HeaderRead> reads;
};

TEST(ProbeSteps, AsksForTheThreeFieldsAndNoMore) {
  // A verdict reached early shows as a shorter list.
  const ReadsRow rows[] = {
      {"not MZ", Bytes{'X', 'Z'}, {{0, 0, 2}}},
      {"short", Bytes{'M'}, {{0, 0, 2}}},
      {"MZ, no offset field", MzFile(0x3E), {{0, 0, 2}, {0x3C, 0x3C, 4}}},
      {"PE at 0x80",
       PeHeader(0x80, 0x8664),
       {{0, 0, 2}, {0x3C, 0x3C, 4}, {0x84, 0x84, 2}}},
      {"L = -4",
       WithOffset(MzFile(0x40), 0xFFFFFFFC),
       {{0, 0, 2}, {0x3C, 0x3C, 4}, {0, 0, 2}}},
      {"L = 2^31-4: the seek is refused, the read follows the last",
       WithOffset(MzFile(0x42), 0x7FFFFFFC),
       {{0, 0, 2}, {0x3C, 0x3C, 4}, {-0x80000000LL, 0x40, 2}}},
  };
  for (const ReadsRow& row : rows) {
    EXPECT_EQ(RunOver(row.bytes).reads, row.reads)
        << row.what << ": " << Hex(row.bytes);
  }
}

}  // namespace
}  // namespace quarvel
