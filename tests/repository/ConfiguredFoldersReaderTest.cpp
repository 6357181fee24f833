/*
 * Checks ConfiguredFoldersReader, which turns the configuration file into the list of plug-in
 * folders. A fixture gives each test a temporary root, the configuration file's path and a folder
 * the configuration can name. One test builds the file in many forms (owner, mode, link, FIFO,
 * size, broken JSON) and compares the reader's folders and the log lines each form adds. The other
 * uses the process's read counter to show the file is read again only once a different file sits
 * at its path.
 */
#include "repository/ConfiguredFoldersReader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "repository/Configuration.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/NeedsRoot.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

constexpr uid_t kOtherAccount = 12345;
// The largest accepted size; one case pads a file to exactly this and another to one byte more.
constexpr std::size_t kLargest = folders::kMaxConfigurationFileSize;

// A configuration that names one VST3 folder, padded with spaces to `size`
// bytes when given.
std::string configurationNaming(const std::string& folder, std::size_t size = 0) {
  std::string text = "{\"vst3_enabled\": \"true\", \"vst3_path\": \"" + folder + "\"}";
  // The spaces go before the closing brace, so the JSON stays valid: a 60-byte text asked for 64
  // bytes gets four spaces and ends at 64 bytes. A size of 0, or one not above the text's own
  // length, leaves it unchanged.
  if (text.size() < size) text.insert(text.size() - 1, size - text.size(), ' ');
  return text;
}

std::size_t occurrences(const std::wstring& text, const std::wstring& part) {
  std::size_t count = 0;
  // Each search starts one past the last match, so overlapping matches are counted too.
  for (std::size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The bytes this process has read so far.
std::size_t bytesRead() {
  // On Linux, rchar in /proc/self/io counts the bytes this process has taken in through read
  // calls; 0 comes back when the file or the key is missing.
  std::ifstream io("/proc/self/io");
  std::string key;
  std::size_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

class ConfiguredFoldersReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::reloadPaths(); }
  void TearDown() override { detail::reloadPaths(); }

  test::TempRoot root;
  // Computed when the fixture is built, so it stays fixed for the whole test.
  const std::string file = configurationFilePath();
  const std::string chosen = root.path("mnt/plugins");
};

// Only root's file that no other account may change names folders; anything
// else gives none, says why once, and never blocks (a FIFO). No file: the
// defaults' folders.
TEST_F(ConfiguredFoldersReaderTest, TakesFoldersOnlyFromRootsFileThatNoOtherAccountMayChange) {
  SKIP_UNLESS_ROOT("to give a file to root and to another account");
  // The default folders, taken from a fresh Configuration's formats in their order.
  const std::vector<std::string> defaults = [] {
    std::vector<std::string> folders;
    for (const PluginFormat& format : Configuration().formats) folders.push_back(format.folder);
    return folders;
  }();
  std::vector<std::string> named = defaults;
  // The configuration's vst3_path replaces only the third folder, so the expected list is the
  // defaults with index 2 set to the chosen folder.
  named[2] = chosen;
  const auto plant = [&](const std::string& content, mode_t mode, uid_t owner) {
    ::unlink(file.c_str());
    // The old file was removed just before, so the content lands in a new file whose mode and
    // owner are then set; the owner is given as both user and group.
    test::writeFile(file, content);
    ASSERT_EQ(::chmod(file.c_str(), mode), 0);
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
  };
  const struct {
    const char* what;
    std::function<void()> make;
    std::vector<std::string> folders;
    std::wstring why;
  } cases[] = {
      {"root's", [&] { plant(configurationNaming(chosen), 0644, 0); }, named, L""},
      {"no file", [&] { ::unlink(file.c_str()); }, defaults, L""},
      {"another account's", [&] { plant(configurationNaming(chosen), 0644, kOtherAccount); }, {},
       L"it is not root's, or others may change it."},
      {"root's, its group may change it", [&] { plant(configurationNaming(chosen), 0664, 0); }, {},
       L"it is not root's, or others may change it."},
      {"root's, others may change it", [&] { plant(configurationNaming(chosen), 0646, 0); }, {},
       L"it is not root's, or others may change it."},
      {"a link to root's file",
       [&] {
         plant(configurationNaming(chosen), 0644, 0);
         // The real file moves aside and a symbolic link takes its name; a file reached through a
         // link is refused even though its target is root's and no one else may change it.
         ASSERT_EQ(::rename(file.c_str(), (file + ".real").c_str()), 0);
         ASSERT_EQ(::symlink((file + ".real").c_str(), file.c_str()), 0);
       },
       {}, L"it cannot be opened: "},
      {"a FIFO",
       [&] {
         ::unlink(file.c_str());
         // A FIFO at the file's name would block an ordinary open until a writer came; the case
         // passes only if the reader returns, with no folders.
         ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
       },
       {}, L"it cannot be opened: "},
      {"of the largest size", [&] { plant(configurationNaming(chosen, kLargest), 0644, 0); }, named, L""},
      {"larger", [&] { plant(configurationNaming(chosen, kLargest + 1), 0644, 0); }, {},
       L"it is larger than 1048576 bytes."},
      {"no JSON", [&] { plant("{ broken", 0644, 0); }, {}, L"corvaLynth.conf(1): expected key string."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    // The log's length before the reader is made, so only the lines this case adds are inspected.
    const std::size_t logged = readLogFile().size();
    ConfiguredFoldersReader reader(file);
    EXPECT_EQ(reader.folders(), c.folders);
    // Asked twice: the answer must be the same, and the reason below must still be logged exactly
    // once.
    EXPECT_EQ(reader.folders(), c.folders);
    const std::wstring ignored = L"The privileged copy ignores the configuration file '" + utf8ToWide(file) + L"': ";
    const std::wstring log = readLogFile().substr(logged);
    // Accepted files and a missing file log no ignoring line at all; refused ones log it once,
    // followed by their own reason.
    if (c.why.empty()) {
      EXPECT_EQ(log.find(ignored), std::wstring::npos) << wideToUtf8(log);
    } else {
      EXPECT_EQ(occurrences(log, ignored), 1u) << wideToUtf8(log);
      // The reason is looked for only from the ignoring line's start onward.
      EXPECT_NE(log.find(c.why, log.find(ignored)), std::wstring::npos) << wideToUtf8(log);
    }
    ::unlink((file + ".real").c_str());
  }
}

// The copy reads the file before every command: while it stays the same
// file it is not read again; once it changed, it is.
TEST_F(ConfiguredFoldersReaderTest, ReadsTheFileAgainOnlyOnceItChanged) {
  test::writeFile(file, configurationNaming(chosen, kLargest));
  ConfiguredFoldersReader reader(file);
  // The counter is sampled around each call so that only that call's reading is counted.
  std::size_t before = bytesRead();
  EXPECT_EQ(reader.folders().at(2), chosen);
  // The file was padded to the largest size, so reading it at all adds at least that many bytes.
  EXPECT_GE(bytesRead() - before, kLargest);
  before = bytesRead();
  EXPECT_EQ(reader.folders().at(2), chosen);
  // Less than half the file's size shows the unchanged file was not read again, while leaving room
  // for other small reads.
  EXPECT_LT(bytesRead() - before, kLargest / 2) << "read again, unchanged";

  const std::string moved = root.path("mnt/moved");
  test::writeFile(file + ".new", configurationNaming(moved));
  // Renaming over the path puts a different file there, which the reader notices and reads, giving
  // the moved folder.
  ASSERT_EQ(::rename((file + ".new").c_str(), file.c_str()), 0);
  EXPECT_EQ(reader.folders().at(2), moved);
}

}  // namespace
}  // namespace corvalynth
