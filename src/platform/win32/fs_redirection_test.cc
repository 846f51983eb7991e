#include "platform/win32/fs_redirection.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace quarvel::platform {
namespace {

// The callers read a failure's code after the scope has ended.
TEST(ScopedRedirectionOff, LeavesTheLastErrorAsItFoundIt) {
  SetLastError(ERROR_SHARING_VIOLATION);
  {
    ScopedRedirectionOff redirection_off;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    SetLastError(ERROR_ACCESS_DENIED);
  }
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace quarvel::platform
