// What the privileged copy reads for its account, as an attacker meets it:
// another process of the account that approved the copy writes its own
// requests on the copy's channel (RealMachine::sendToPrivilegedCopy) and
// changes its own files while the copy works on them, on the real folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem/operations.hpp>
#include <string>
#include <vector>

#include "tests/app/RealMachine.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;
using test::RealFolders;

const std::string kSecretFolder = test::kRealDataFolder + "private";
const std::string kSecret = kSecretFolder + "/secret";
// Where the copy may write what it reads: the data folder's shared presets.
const std::string kCopies = test::kRealDataFolder + "presets/";

// A file and a folder only root may reach, the file readable by all once
// reached, as a copy made by root would be.
void writeRootsSecret() {
  test::writeFile(kSecret, "root's secret\n");
  ASSERT_EQ(::chmod(kSecret.c_str(), 0644), 0);
  ASSERT_EQ(::chmod(kSecretFolder.c_str(), 0700), 0);
}

// A process of the account that swaps two entries of `folder` in one step,
// over and over (renameat2 with RENAME_EXCHANGE), until it is ended. It has
// made its first swap when the constructor returns.
class Swapper {
 public:
  Swapper(const test::RealMachine& machine, const test::Account& account, const std::string& folder,
          const std::string& first, const std::string& second)
      : process_(machine.commandAs(account, "/usr/bin/python3",
                                   {"-c",
                                    "import ctypes, os, sys\n"
                                    "libc = ctypes.CDLL(None, use_errno=True)\n"
                                    "os.chdir(sys.argv[1])\n"
                                    "a, b = sys.argv[2].encode(), sys.argv[3].encode()\n"
                                    "if libc.renameat2(-100, a, -100, b, 2) != 0: sys.exit(1)\n"
                                    "print('swapping', flush=True)\n"
                                    "while True: libc.renameat2(-100, a, -100, b, 2)\n",
                                    folder, first, second}),
                 true) {
    EXPECT_EQ(process_.readLine(), std::optional<std::string>("swapping"));
  }

 private:
  test::ChildProcess process_;
};

using Command = std::vector<std::string>;

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// What the account cannot read itself, the copy does not read for it: a
// package or a file behind a folder only root may enter, whether the folders
// the copy reads from hold it (the data folder) or not ("/root").
TEST_F(RealFolders, TheCopyReadsNothingItsAccountMayNotRead) {
  const test::Account& account = test::musician();
  const std::string presets = account.home + "/.local/share/corvalynth/presets";
  test::runAs(account, "mkdir -p \"" + presets + "\"");
  writeRootsSecret();
  const std::string rootsZip = "/root/secret/x.zip";
  const std::string dataZip = kSecretFolder + "/x.zip";
  for (const std::string& zip : {rootsZip, dataZip}) {
    test::ZipBuilder().file("keys/id", "root's key\n").write(zip);
    ASSERT_EQ(::chmod(zip.c_str(), 0600), 0);
  }
  ASSERT_EQ(::chmod("/root/secret", 0700), 0);

  const auto replies = machine->sendToPrivilegedCopy(
      account, {Command{"unzip", rootsZip, "keys", presets + "/leak"},
                Command{"unzip", dataZip, "keys", presets + "/leak"},
                Command{"unzip", dataZip, "keys", kCopies + "leak"},
                Command{"copy", kSecret, kCopies + "stolen"},
                Command{"copy", kSecret, presets + "/stolen"},
                Command{"merge", kSecretFolder, presets + "/merged"},
                Command{"copy", kSecretFolder, kCopies + "copied"}});
  const std::vector<std::string> sources{rootsZip, dataZip, dataZip, kSecret, kSecret, kSecretFolder, kSecretFolder};
  ASSERT_EQ(replies.size(), sources.size());
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << i;
    EXPECT_TRUE(startsWith(replies[i].message, "Cannot read '" + sources[i] + "': ")) << i << ": "
                                                                                     << replies[i].message;
  }
  for (const std::string& absent : {presets + "/leak", kCopies + "leak", kCopies + "stolen", presets + "/stolen",
                                    presets + "/merged", kCopies + "copied"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(absent))) << absent;
  }
}

// The account swaps a folder of its cache for a link to "/etc" and back while
// it asks for copies of a file in it: a copy either holds the harmless file
// or is refused, never "/etc/shadow" (what the path led to when it was
// checked is what is read).
TEST_F(RealFolders, AFolderSwappedForALinkDoesNotLeadTheCopysReads) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  test::runAs(account,
        "mkdir -p \"" + cache + "/d\" && echo harmless > \"" + cache + "/d/shadow\" && ln -s /etc \"" + cache + "/swap\"");
  const std::string shadow = test::readFile("/etc/shadow");
  ASSERT_FALSE(shadow.empty());

  std::vector<std::vector<std::string>> commands;
  for (int i = 0; i < 60; ++i) {
    commands.push_back(Command{"copy", cache + "/d/shadow", kCopies + "copied-" + std::to_string(i)});
  }
  std::vector<test::RealMachine::CopyReply> replies;
  {
    const Swapper swapper(*machine, account, cache, "d", "swap");
    replies = machine->sendToPrivilegedCopy(account, commands);
  }
  int copied = 0;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    const std::string copy = kCopies + "copied-" + std::to_string(i);
    if (!fs::exists(copy)) continue;
    ++copied;
    EXPECT_TRUE(test::readFile(copy) == "harmless\n") << copy << " holds what the link led to";
  }
  EXPECT_GT(copied, 0) << "no copy was made while the folder was there";
}

// A FIFO planted as a source, or swapped in for a file after the checks, is
// refused at once: the copy never waits for a writer, and the next command
// gets its reply.
TEST_F(RealFolders, AFifoAsASourceNeverBlocksTheCopy) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  test::runAs(account,
        "mkdir -p \"" + cache + "\" && mkfifo \"" + cache + "/planted\" \"" + cache + "/pipe\" && echo file > \"" + cache +
            "/file\"");
  std::vector<std::vector<std::string>> commands{Command{"copy", cache + "/planted", kCopies + "planted"},
                                                 Command{"merge", cache + "/planted", kCopies + "merged"}};
  for (int i = 0; i < 60; ++i) {
    commands.push_back(Command{"copy", cache + "/file", kCopies + "fifo-" + std::to_string(i)});
  }
  commands.push_back(Command{"copy", cache + "/planted", kCopies + "last"});
  std::vector<test::RealMachine::CopyReply> replies;
  {
    const Swapper swapper(*machine, account, cache, "file", "pipe");
    replies = machine->sendToPrivilegedCopy(account, commands);
  }
  ASSERT_EQ(replies.size(), commands.size());
  EXPECT_FALSE(replies.front().success);
  EXPECT_FALSE(replies[1].success);
  EXPECT_FALSE(replies.back().success);
  EXPECT_NE(replies.back().message, "no reply");
  for (const char* absent : {"planted", "merged", "last"}) EXPECT_FALSE(fs::exists(kCopies + absent));
}

// The configuration's draft has a size bound: a 300 MB sparse file is not
// copied, and the copy goes on answering.
TEST_F(RealFolders, AnOversizedConfigurationDraftIsRefused) {
  const test::Account& account = test::musician();
  const std::string draft = account.home + "/.cache/corvalynth/corvaLynth.conf";
  test::runAs(account, "mkdir -p \"$(dirname \"" + draft + "\")\" && truncate -s 300M \"" + draft + "\"");
  test::runAs(account, "echo \"{}\" > \"" + account.home + "/.cache/corvalynth/small\"");
  const std::string staged = test::kRealDataFolder + ".corvaLynth.conf.new";
  const auto replies = machine->sendToPrivilegedCopy(
      account, {Command{"copy", draft, staged}, Command{"copy", draft, test::kRealDataFolder + "corvaLynth.conf"},
                Command{"copy", account.home + "/.cache/corvalynth/small", staged}});
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_FALSE(replies[1].success);
  EXPECT_TRUE(replies[2].success) << replies[2].message;
  EXPECT_FALSE(fs::exists(test::kRealDataFolder + "corvaLynth.conf"));
  EXPECT_EQ(test::readFile(staged), "{}\n");
}

// The account swaps a folder on the way to a write's target for a link to
// "/usr/local/bin" and back, below its home (a plug-in folder it chose) and
// in its own folder in the data folder's presets: whatever was checked is
// where the copy writes, and nothing lands in "/usr/local/bin". In the
// presets, outside the account's own places, the copy (root) goes through
// no folder of the account's: nothing is done there at all.
TEST_F(RealFolders, AFolderSwappedForALinkDoesNotLeadTheCopysWrites) {
  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
  const std::string plugins = account.home + "/plugins";
  const std::string mine = kCopies + "mine";
  fs::create_directories("/usr/local/bin");
  ::chmod(test::kRealDataFolder.c_str(), 01777);
  test::runAs(account,
        "mkdir -p \"" + cache + "\" \"" + plugins + "/sub\" \"" + mine + "/sub\" && echo evil > \"" + cache +
            "/evil\" && ln -s /usr/local/bin \"" + plugins + "/swap\" && ln -s /usr/local/bin \"" + mine + "/swap\"");
  const std::string zip = cache + "/evil.zip";
  test::ZipBuilder().file("evil", "evil\n").write(zip);
  ASSERT_EQ(::chown(zip.c_str(), account.uid, account.uid), 0);

  for (const std::string& folder : {plugins, mine}) {
    SCOPED_TRACE(folder);
    std::vector<std::vector<std::string>> commands;
    for (int i = 0; i < 20; ++i) {
      const std::string n = std::to_string(i);
      commands.push_back(Command{"copy", cache + "/evil", folder + "/sub/copied-" + n});
      commands.push_back(Command{"unzip", zip, "", folder + "/sub/unzipped-" + n});
      commands.push_back(Command{"create", folder + "/sub/made-" + n});
    }
    std::vector<test::RealMachine::CopyReply> replies;
    {
      const Swapper swapper(*machine, account, folder, "sub", "swap");
      replies = machine->sendToPrivilegedCopy(account, commands, {"--folder", plugins});
    }
    EXPECT_EQ(std::any_of(replies.begin(), replies.end(), [](const auto& reply) { return reply.success; }),
              folder == plugins)
        << "commands done while the folder was there";
    std::vector<std::string> written;
    for (fs::directory_iterator it("/usr/local/bin"), end; it != end; ++it) written.push_back(it->path().string());
    EXPECT_TRUE(written.empty()) << written.front();
  }
}

}  // namespace
}  // namespace corvalynth
