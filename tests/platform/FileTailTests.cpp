// FileIO::overwriteTail, how the store adds a record to the app's receipt at the cost of the
// record: the bytes from an offset on are replaced, only in a file of the length the writer left;
// when the write fails part-way, the file ends as it did.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "support/FileSizeLimit.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;

namespace {

class FileTail : public VeskTesting::AppTest {};

}  // namespace

// A list gains entries in place of its closing bracket; a file of another length than the writer
// says (replaced or grown under it), a missing one, or an offset past the end is left as it is.
TEST_F(FileTail, TheTailIsReplacedOnlyInAFileOfTheLengthTheWriterLeft) {
  const std::string path = AppContainer::documentsDirectory() + "/list.json";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file
    std::size_t size, at;
    std::string bytes;
    bool written;
    std::optional<std::string> after;
  };
  const std::vector<Case> cases = {
      {"the first entry", "[]", 2, 1, "{\"a\":1}]", true, "[{\"a\":1}]"},
      {"a further entry", "[{\"a\":1}]", 9, 8, ",{\"b\":2}]", true, "[{\"a\":1},{\"b\":2}]"},
      {"a longer file", "[{\"a\":1}]", 8, 7, ",{\"b\":2}]", false, "[{\"a\":1}]"},
      {"a shorter file", "[]", 9, 8, ",{\"b\":2}]", false, "[]"},
      {"past the end", "[]", 2, 3, "]", false, "[]"},
      {"no file", std::nullopt, 2, 1, "x]", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    if (c.before) {
      ASSERT_TRUE(FileIO::writeFileAtomically(path, *c.before, 0600));
    }
    EXPECT_EQ(FileIO::overwriteTail(path, c.size, c.at, c.bytes), c.written);
    EXPECT_EQ(FileIO::readFile(path), c.after);
  }
  FileIO::flushPendingSyncs();
}

// The file may take fewer bytes than the write holds (here the process's file size limit stops it
// part-way): the tail it overwrote comes back, and what it added is cut off.
TEST_F(FileTail, AWriteCutShortLeavesTheFileAsItWas) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // the limit and the signal are the process's
  const std::string path = AppContainer::documentsDirectory() + "/list.json";
  ASSERT_TRUE(FileIO::writeFileAtomically(path, "[{\"a\":1}]", 0600));
  FileIO::flushPendingSyncs();

  bool written = false;
  {
    const VeskTesting::FileSizeLimit limit(14);  // room for five more bytes
    ASSERT_TRUE(limit.applied());
    written = FileIO::overwriteTail(path, 9, 8, ",{\"b\":\"does not fit\"}]");
  }

  EXPECT_FALSE(written);
  EXPECT_EQ(FileIO::readFile(path), "[{\"a\":1}]");
  ASSERT_TRUE(FileIO::overwriteTail(path, 9, 8, ",{\"c\":3}]"));
  EXPECT_EQ(FileIO::readFile(path), "[{\"a\":1},{\"c\":3}]");
}
