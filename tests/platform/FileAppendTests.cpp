// FileIO::appendAndSync, the append that the store's journal is made of: when it returns true the
// bytes are in the file, whole, after what was there; when the write fails part-way, the file ends
// as it did before, so that the next append starts where this one would have.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/foundation/AppContainer.h"
#include "platform/foundation/FileIO.h"
#include "support/FileSizeLimit.h"
#include "support/TestApp.h"
#include "support/listener/OwnProcess.h"

using namespace VeskPlatform;

namespace {

class FileAppend : public VeskTesting::AppTest {};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

}  // namespace

TEST_F(FileAppend, AppendsLandWholeAfterWhatIsThereInAFileMadeOnFirstUse) {
  const std::string path = AppContainer::documentsDirectory() + "/lines.jsonl";
  const std::string longLine = std::string(200000, 'x') + "\n";
  ASSERT_TRUE(FileIO::appendAndSync(path, "{\"a\":1}\n", 0600));
  ASSERT_TRUE(FileIO::appendAndSync(path, longLine, 0644));
  EXPECT_EQ(FileIO::readFile(path), "{\"a\":1}\n" + longLine);
  EXPECT_EQ(modeOf(path), 0600u) << "the mode it was made with";
  EXPECT_FALSE(FileIO::appendAndSync(app.rootPath() + "/missing/lines.jsonl", "x\n", 0600));
  FileIO::flushPendingSyncs();
}

// The file may grow by fewer bytes than the append holds (here the process's file size limit
// stops the write part-way): the part written is cut back off.
TEST_F(FileAppend, AnAppendCutShortLeavesTheFileAsItWas) {
  VESK_TEST_IN_A_PROCESS_OF_ITS_OWN();  // the limit and the signal are the process's
  const std::string path = AppContainer::documentsDirectory() + "/lines.jsonl";
  ASSERT_TRUE(FileIO::appendAndSync(path, "first line\n", 0600));
  FileIO::flushPendingSyncs();

  bool appended = false;
  {
    const VeskTesting::FileSizeLimit limit(16);  // room for five more bytes
    ASSERT_TRUE(limit.applied());
    appended = FileIO::appendAndSync(path, "a second line that does not fit\n", 0600);
  }

  EXPECT_FALSE(appended);
  EXPECT_EQ(FileIO::readFile(path), "first line\n");
  ASSERT_TRUE(FileIO::appendAndSync(path, "third\n", 0600));
  EXPECT_EQ(FileIO::readFile(path), "first line\nthird\n");
}
