/*
 * Tests the process log: its line header, the escaping of control characters, level filtering,
 * folder and file permissions, the size at which a new process starts the file over, and its
 * refusal to write to anything at the log's name except a regular file of one name. Each fixture
 * test restores logLevel afterwards and works in a fresh test::TempRoot. Tests that need a new
 * process start FOUNDATION_TEST_HELPER with its "log" command and the words to log.
 */
#include "foundation/logging/Logging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <functional>
#include <regex>

#include "foundation/files/Paths.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ScopedGlobal.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

class Logging : public ::testing::Test {
 protected:
  // Saves logLevel so that the changes made in LevelSwitch do not carry into later tests.
  test::ScopedRestore level = test::restoringValueOf(logLevel);
  test::TempRoot root;
};

// One header: date, time, program name, process id, a number after '~', and the level, followed by
// one blank.
const std::regex kHeader(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:foundation_tests \d+~\d+:(INFO|WARN)\] )");

TEST_F(Logging, LinesCarryTheHeaderOnTheirFirstLineOnly) {
  logInfo(L"hello \u00e9 100%");
  logWarning(L"first\nsecond");
  const std::string log = test::readFile(logFilePath());
  std::smatch match;
  // The whole file must be exactly these two entries; é is matched as its UTF-8 bytes, and the
  // percent sign must come through unchanged.
  const std::regex lines(R"(^(\[[^\]]*\] )hello \xC3\xA9 100%\n(\[[^\]]*\] )first\nsecond\n$)");
  ASSERT_TRUE(std::regex_match(log, match, lines)) << log;
  EXPECT_TRUE(std::regex_match(match[1].str(), kHeader));
  EXPECT_TRUE(std::regex_match(match[2].str(), kHeader));
  EXPECT_NE(match[1].str().find(":INFO] "), std::string::npos);
  EXPECT_NE(match[2].str().find(":WARN] "), std::string::npos);
  EXPECT_NE(match[1].str().find(" " + std::to_string(getpid()) + "~"), std::string::npos);
  // readLogFile gives the same bytes decoded from UTF-8 into wide text.
  EXPECT_EQ(readLogFile(), utf8ToWide(log));
}

TEST_F(Logging, ControlCharactersInATextNeitherForgeNorCutALine) {
  // A newline followed by text shaped like a header must not start a new entry.
  const std::wstring forged = L"Echo\n[2026-01-01 00:00:00:foundation_tests 1~1:INFO] Installed Evil";
  logInfo(forged);
  // The length 17 keeps the embedded NUL and everything after it, which the literal alone would
  // drop.
  logInfo(std::wstring(L"Cut\0here\r\x1b[2Jdone", 17));
  logInfo(L"after");
  const std::string log = test::readFile(logFilePath());
  std::size_t headers = 0;
  // Each step jumps past the next newline; because the log ends in a newline, the last step lands
  // on log.size().
  for (std::size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
    if (log[at] == '[') ++headers;
  }
  EXPECT_EQ(headers, 3u) << log;
  // The newline is kept, but the next line gains a leading blank so that it no longer starts with
  // '['.
  EXPECT_NE(log.find(":INFO] Echo\n [2026-01-01 00:00:00:foundation_tests 1~1:INFO] Installed Evil\n"),
            std::string::npos)
      << log;
  // NUL, CR and ESC become \xNN escapes in upper-case hex; the printable text around them stays.
  EXPECT_NE(log.find(":INFO] Cut\\x00here\\x0D\\x1B[2Jdone\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with(":INFO] after\n")) << log;
}

TEST_F(Logging, InfoTextAfterANarrowPrefix) {
  // The prefix is a narrow string and the text is wide; an empty text still leaves the prefix and
  // the newline.
  logInfoText("Command line: ", L"--quiet install");
  logInfoText("HTTP request: ", L"");
  const std::wstring log = readLogFile();
  EXPECT_NE(log.find(L":INFO] Command line: --quiet install\n"), std::wstring::npos);
  EXPECT_NE(log.find(L":INFO] HTTP request: \n"), std::wstring::npos);
}

TEST_F(Logging, MissingDataFolderIsCreatedShared) {
  logInfo(L"x");
  struct stat info {};
  ASSERT_EQ(stat(paths().dataFolder.c_str(), &info), 0);
  // The folder is checked on its permission bits only, the file also on its set-id and sticky
  // bits.
  EXPECT_EQ(info.st_mode & 0777, 0777u);
  ASSERT_EQ(stat(logFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(Logging, LevelSwitch) {
  // At level 1 info lines are dropped and warnings kept; at level 0 warnings are dropped as well.
  logLevel = 1;
  logInfo(L"info at 1");
  logWarning(L"warning at 1");
  logLevel = 0;
  logWarning(L"warning at 0");
  const std::wstring log = readLogFile();
  EXPECT_EQ(log.find(L"info at 1"), std::wstring::npos);
  EXPECT_NE(log.find(L"warning at 1"), std::wstring::npos);
  EXPECT_EQ(log.find(L"warning at 0"), std::wstring::npos);
}

TEST_F(Logging, NextProcessStartsAnOversizedLogAfresh) {
  // A log of exactly 10'000'000 bytes is appended to by the next process; one byte more makes it
  // start over.
  test::writeFile(logFilePath(), std::string(10'000'000, 'a'));
  ASSERT_EQ(test::runProcess({FOUNDATION_TEST_HELPER, "log", "appended"}), 0);
  std::string log = test::readFile(logFilePath());
  ASSERT_GT(log.size(), 10'000'000u);
  // The old bytes stay intact, and the new entry begins right after them.
  EXPECT_EQ(log.find_first_not_of('a'), 10'000'000u);
  const std::string added = log.substr(10'000'000);
  EXPECT_EQ(added.front(), '[');
  EXPECT_TRUE(added.ends_with(":INFO] appended\n")) << added;

  test::writeFile(logFilePath(), std::string(10'000'001, 'a'));
  ASSERT_EQ(test::runProcess({FOUNDATION_TEST_HELPER, "log", "afresh"}), 0);
  log = test::readFile(logFilePath());
  EXPECT_EQ(log.front(), '[');
  // A size under 200 bytes shows that the old content is gone, not merely that an entry was added.
  EXPECT_LT(log.size(), 200u);
  // The header carries the helper's program name, not foundation_tests.
  EXPECT_NE(log.find(":foundation_test_helper "), std::string::npos);
  EXPECT_NE(log.find("afresh\n"), std::string::npos);
}

TEST_F(Logging, LinkInPlaceOfTheLogIsNotFollowed) {
  const std::string victim = root.path("victim");
  test::writeFile(victim, "keep");
  test::writeFile(paths().dataFolder + "placeholder", "");
  ASSERT_EQ(symlink(victim.c_str(), logFilePath().c_str()), 0);
  ASSERT_EQ(test::runProcess({FOUNDATION_TEST_HELPER, "log", "never written"}), 0);
  // The link's target keeps its content after the helper has logged.
  EXPECT_EQ(test::readFile(victim), "keep");
}

// Lines go to the log file only when it is a regular file with one name (of
// this account or root's): whatever else stands at its name is neither
// written to nor widened. Root's process sets it aside, unentered, and
// writes a fresh log (0666, one name) in its place; another account's
// process says once, at its end, that it wrote no log. A file of its own is
// written and opened to everybody, read and write only.
TEST_F(Logging, OnlyAFileOfOneNameIsWrittenAndWidened) {
  const std::string log = logFilePath();
  const std::string script = root.path("script");  // another file of this account
  const std::string notice = "Not writing to the log file '" + log + "': ";
  // Root and other accounts end differently, so the expectations split on the effective user id.
  const bool asRoot = ::geteuid() == 0;
  struct Case {
    const char* what;
    std::function<int()> plant;
    const char* reason;
  };
  // Each case plants one kind of entry at the log's name and gives the reason text that the helper
  // must report.
  const Case cases[] = {
      {"a hard link to another file", [&] { return ::link(script.c_str(), log.c_str()); },
       "the file there belongs to another account or has another name as well"},
      {"a symbolic link", [&] { return ::symlink(script.c_str(), log.c_str()); },
       "something other than a file stands at its name"},
      {"a FIFO", [&] { return ::mkfifo(log.c_str(), 0640); }, "something other than a file stands at its name"},
      {"a folder", [&] { return ::mkdir(log.c_str(), 0750); }, "something other than a file stands at its name"},
  };
  boost::filesystem::create_directories(paths().dataFolder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the name and any earlier set-aside entries, so each case starts from an empty slot.
    boost::filesystem::remove_all(log);
    for (const std::string& aside : test::foreignAsidesOf(paths().dataFolder, "corvaLynth.log")) {
      boost::filesystem::remove_all(aside);
    }
    test::writeFile(script, "#!/bin/sh\n");
    // Mode 0750 lets the checks below see whether the helper widened the script through the hard
    // link.
    ASSERT_EQ(::chmod(script.c_str(), 0750), 0);
    ASSERT_EQ(c.plant(), 0);
    struct stat planted {};
    // The planted entry's inode and mode are kept to show later that it was left as it was.
    ASSERT_EQ(::lstat(log.c_str(), &planted), 0);

    std::string output;
    // $0 is the helper path passed after the script, and 2>&1 sends the helper's error output into
    // output.
    ASSERT_EQ(test::runProgram({"/bin/sh", "-c", "\"$0\" log one two 2>&1", FOUNDATION_TEST_HELPER}, &output), 0);
    EXPECT_EQ(test::readFile(script), "#!/bin/sh\n");
    struct stat after {};
    EXPECT_EQ(::lstat(script.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0750u);
    // As root the planted entry is looked for where it was set aside; otherwise it must still
    // stand at the log's name.
    const std::string entry = asRoot ? test::foreignAsideOf(paths().dataFolder, "corvaLynth.log") : log;
    ASSERT_EQ(::lstat(entry.c_str(), &after), 0) << entry;
    EXPECT_EQ(after.st_ino, planted.st_ino);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    if (!asRoot) {
      // Without root, the helper prints exactly one notice line.
      EXPECT_EQ(output, notice + c.reason + ".\n");
      continue;
    }
    EXPECT_EQ(output, "");
    ASSERT_EQ(::lstat(log.c_str(), &after), 0);
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(after.st_nlink, 1u);
    const std::string written = test::readFile(log);
    // Root's fresh log opens with a line naming the reason and the set-aside name.
    EXPECT_NE(written.find(std::string("Moved aside, unentered, what stood at the log's name (") + c.reason +
                           "): it is now .corvaLynth.log.foreign-"),
              std::string::npos)
        << written;
    EXPECT_NE(written.find(":INFO] one\n"), std::string::npos) << written;
    EXPECT_TRUE(written.ends_with(":INFO] two\n")) << written;
  }
  // Removes what root set aside, so the check of a file of its own starts clean.
  for (const std::string& aside : test::foreignAsidesOf(paths().dataFolder, "corvaLynth.log")) {
    boost::filesystem::remove_all(aside);
  }

  // A file of its own with one name loses its execute and set-id bits.
  boost::filesystem::remove_all(log);
  test::writeFile(log, "earlier\n");
  // 06755 sets both set-id bits and the execute bits, which the helper must clear to leave 0666.
  ASSERT_EQ(::chmod(log.c_str(), 06755), 0);
  std::string output;
  ASSERT_EQ(test::runProgram({"/bin/sh", "-c", "\"$0\" log one 2>&1", FOUNDATION_TEST_HELPER}, &output), 0);
  EXPECT_EQ(output, "");
  const std::string written = test::readFile(log);
  // The earlier content stays, and the new entry is appended directly after it.
  EXPECT_TRUE(written.starts_with("earlier\n[")) << written;
  EXPECT_TRUE(written.ends_with(":INFO] one\n")) << written;
  struct stat info {};
  ASSERT_EQ(::stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u);
}

TEST_F(Logging, ReadLogFileWithoutAFileIsEmpty) {
  EXPECT_EQ(readLogFile(), L"");
}

TEST(WidenBytes, EachByteBecomesOneCharacterWithoutDecoding) {
  // The bytes 0xC3, 0xA9 and 0xFF each become the character of the same value; they are not
  // decoded as UTF-8.
  EXPECT_EQ(widenBytes("caf\xC3\xA9 \xFF"), L"caf\u00C3\u00A9 \u00FF");
  EXPECT_EQ(widenBytes(""), L"");
}

}  // namespace
}  // namespace corvalynth
