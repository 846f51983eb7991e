// Matches arbitrary masks against arbitrary names and compares with a
// reference that tries every way a "*" can end, memoised so that long inputs
// stay cheap. Input: the mask, a NUL byte, the name.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/posix/mask_match.h"

namespace {

// One character: a well-formed UTF-8 sequence (no overlong form, surrogate
// or code point past U+10FFFF), else one byte.
std::size_t CharLength(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned>(static_cast<unsigned char>(text[i]))
                           : 0u;
  };
  auto in = [](unsigned value, unsigned low, unsigned high) {
    return value >= low && value <= high;
  };
  unsigned b0 = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
  if (in(b0, 0xC2, 0xDF) && in(b1, 0x80, 0xBF)) return 2;
  if (b0 == 0xE0 && in(b1, 0xA0, 0xBF) && in(b2, 0x80, 0xBF)) return 3;
  if ((in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF)) && in(b1, 0x80, 0xBF) &&
      in(b2, 0x80, 0xBF)) {
    return 3;
  }
  if (b0 == 0xED && in(b1, 0x80, 0x9F) && in(b2, 0x80, 0xBF)) return 3;
  if (b0 == 0xF0 && in(b1, 0x90, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
    return 4;
  }
  if (in(b0, 0xF1, 0xF3) && in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) &&
      in(b3, 0x80, 0xBF)) {
    return 4;
  }
  if (b0 == 0xF4 && in(b1, 0x80, 0x8F) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF)) {
    return 4;
  }
  return 1;
}

bool SameLetter(char a, char b) {
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  return fold(a) == fold(b);
}

class Reference {
 public:
  // `last_star_takes_no_dot`: a "*" that ends the mask takes no ".".
  Reference(std::string_view mask, std::string_view name, bool last_star_takes_no_dot)
      : mask_(mask), name_(name), last_star_takes_no_dot_(last_star_takes_no_dot),
        memo_((mask.size() + 1) * (name.size() + 1), kOpen) {}

  bool Matches() { return From(0, 0); }

 private:
  static constexpr signed char kOpen = -1;

  bool From(std::size_t m, std::size_t n) {
    signed char& known = memo_[m * (name_.size() + 1) + n];
    if (known == kOpen) known = Decide(m, n);
    return known != 0;
  }

  bool Decide(std::size_t m, std::size_t n) {
    if (m == mask_.size()) return n == name_.size();
    if (mask_[m] == '*') {
      // The star takes nothing, or one more character and stays.
      if (From(m + 1, n)) return true;
      if (last_star_takes_no_dot_ && m + 1 == mask_.size() && n < name_.size() &&
          name_[n] == '.') {
        return false;
      }
      return n < name_.size() && From(m, n + CharLength(name_, n));
    }
    if (n == name_.size()) return false;
    if (mask_[m] == '?') return From(m + 1, n + CharLength(name_, n));
    return SameLetter(mask_[m], name_[n]) && From(m + 1, n + 1);
  }

  std::string_view mask_, name_;
  bool last_star_takes_no_dot_;
  std::vector<signed char> memo_;
};

bool AsWritten(std::string_view mask, std::string_view name, bool last_star_takes_no_dot) {
  if (Reference(mask, name, last_star_takes_no_dot).Matches()) return true;
  // The mask without a trailing ".*", unless that leaves it empty.
  if (mask.size() > 2 && mask.substr(mask.size() - 2) == ".*") {
    return Reference(mask.substr(0, mask.size() - 2), name, false).Matches();
  }
  return false;
}

bool ReferenceMatches(std::string_view mask, std::string_view name) {
  if (mask.empty()) return false;
  if (AsWritten(mask, name, false)) return true;
  // Windows drops the dots and spaces that end a mask; when the last of them
  // is a dot, a "*" left at the end takes no dot.
  std::string_view kept = mask;
  while (!kept.empty() && (kept.back() == '.' || kept.back() == ' ')) {
    kept.remove_suffix(1);
  }
  if (kept.empty() || kept.size() == mask.size()) return false;
  return AsWritten(kept, name, mask.back() == '.' && kept.back() == '*');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  std::string_view mask = input.substr(0, nul);
  std::string_view name = input.substr(nul + 1);
  bool got = quarvel::platform::MaskMatches(mask, name);
  bool expected = ReferenceMatches(mask, name);
  if (got != expected) {
    std::fprintf(stderr, "mask match: expected %d, got %d\n", expected, got);
    std::abort();
  }
  return 0;
}
