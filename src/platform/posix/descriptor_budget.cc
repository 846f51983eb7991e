#include "platform/posix/descriptor_budget.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>

namespace quarvel::platform {
namespace {

constexpr std::size_t kUnlimited = std::size_t{1} << 20;
// Descriptors are looked for up to here, a poll of a block at a time; any
// open above it at start-up are found when an open finds none free.
constexpr std::size_t kMostLookedAt = 4096;
constexpr std::size_t kBlock = 256;

std::size_t Limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return kUnlimited;
  return std::min<std::size_t>(limit.rlim_cur, kUnlimited);
}

// poll tells a descriptor that is not open by POLLNVAL, and opens none.
std::size_t OpenCount(std::size_t limit) {
  std::size_t looked = std::min(limit, kMostLookedAt);
  std::size_t count = 0;
  std::array<pollfd, kBlock> block;
  for (std::size_t from = 0; from < looked; from += kBlock) {
    std::size_t size = std::min(kBlock, looked - from);
    for (std::size_t i = 0; i < size; ++i) {
      block[i] = {static_cast<int>(from + i), 0, 0};
    }
    if (poll(block.data(), size, 0) < 0) return limit;
    for (std::size_t i = 0; i < size; ++i) {
      if ((block[i].revents & POLLNVAL) == 0) ++count;
    }
  }
  return count;
}

std::size_t Measure() {
  std::size_t limit = Limit();
  std::size_t open = OpenCount(limit);
  return limit > open ? limit - open : 0;
}

}  // namespace

std::size_t FreeDescriptorsAtStart() {
  static const std::size_t measured = Measure();
  return measured;
}

}  // namespace quarvel::platform
