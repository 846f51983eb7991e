#include "platform/file_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "support/temp_folder.h"

namespace quarvel::platform {
namespace {

using quarvel::testing::TempFolder;

// The stream keeps its own position: a refused seek leaves it, a read moves
// past what it read, and a read at or beyond the end gets nothing.
TEST(TFileStream, ReadsAtItsOwnPosition) {
  TempFolder folder;
  folder.Write("a.exe", {'M', 'Z', 1, 2, 3});
  std::optional<TFileStream> stream = OpenExistingFile(folder.Native("a.exe"));
  ASSERT_TRUE(stream);
  std::uint8_t bytes[4] = {};
  EXPECT_EQ(stream->Seek(-4), -1);
  EXPECT_EQ(stream->Read(bytes, 2), 2u);
  EXPECT_EQ(bytes[0], 'M');
  EXPECT_EQ(stream->Read(bytes, 4), 3u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(stream->Seek(2), 2);
  EXPECT_EQ(stream->Read(bytes, 1), 1u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(stream->Seek(100), 100);
  EXPECT_EQ(stream->Read(bytes, 2), 0u);
}

TEST(OpenExistingFile, MissingOrNoFileGivesNoStream) {
  TempFolder folder;
  folder.MakeFolder("sub");
  EXPECT_FALSE(OpenExistingFile(folder.Native("gone.exe")));
  EXPECT_FALSE(OpenExistingFile(folder.Native("sub")));
}

}  // namespace
}  // namespace quarvel::platform
