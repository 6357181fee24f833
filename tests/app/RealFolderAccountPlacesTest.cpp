// The places an ordinary account may choose for its plug-ins below its home,
// "/media" and "/mnt", on the real folders (see RealMachine.h): its
// privileged copy changes there only what is the account's, and makes what
// is the account's; it puts no configuration in place that names a folder
// outside the account's places; and an install into a folder the copy
// would refuse fails before anything is fetched or rights are asked for.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/app/RealFolderTexts.h"
#include "tests/app/RealMachine.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth::places {
namespace {

namespace fs = boost::filesystem;
using Command = std::vector<std::string>;

// Another system's disk that an administrator mounted: a tree of root's.
const std::string kSystemImage = "/mnt/sysimg";
// A folder of a disk that an administrator gave the first account.
const std::string kAccountsDisk = "/mnt/corvamusician";

const std::string kConfiguration = test::kRealDataFolder + "corvaLynth.conf";
const std::string kStaged = test::kRealDataFolder + ".corvaLynth.conf.new";

using test::belongsToAnother;
using test::configurationRefusal;
using test::namesIn;
using test::outsideChange;

// A file written by root and given to `account`.
void writeAccountsFile(const test::Account& account, const std::string& path, const std::string& content) {
  test::writeFile(path, content);
  ASSERT_EQ(::chown(path.c_str(), account.uid, account.uid), 0) << path;
}

// A configuration whose VST3 folder is `folder`.
std::string configurationNaming(const std::string& folder) {
  return "{\"vst3_enabled\": \"true\", \"vst3_path\": \"" + folder + "\"}\n";
}

// The real machine, with the account's download folder (made by the
// account, with a file and a package of its own in it).
class AccountPlaces : public test::RealFolders {
 protected:
  void SetUp() override {
    RealFolders::SetUp();
    if (!machine) return;
    test::runAs(account, "mkdir -p " + cache + "/tree/sub && echo evil > " + cache + "/evil && echo tree > " +
                             cache + "/tree/sub/file");
    test::ZipBuilder().file("evil", "evil\n").file("sub/file", "zipped\n").write(cache + "/evil.zip");
    ASSERT_EQ(::chown((cache + "/evil.zip").c_str(), account.uid, account.uid), 0);
  }

  const test::Account& account = test::musician();
  const std::string cache = account.home + "/.cache/corvalynth";
};

// Root's tree on another system's disk below "/mnt", and root's folder and
// file in the account's own home: the account names them to its copy as
// plug-in folders and has it write, remove and rename there (a move onto
// root's file too). Each is refused, and nothing of root's changes.
TEST_F(AccountPlaces, TheCopyChangesNothingOfRootsBelowMntOrInTheAccountsHome) {
  const std::string etc = kSystemImage + "/etc";
  fs::create_directories(etc + "/cron.d");
  test::writeFile(etc + "/passwd", "root:x:0:0:root:/root:/bin/sh\n");
  test::writeFile(etc + "/shadow", "root:*:19000:0:99999:7:::\n");
  ASSERT_EQ(::chmod((etc + "/shadow").c_str(), 0600), 0);
  const std::string rootstuff = account.home + "/rootstuff";
  test::writeFile(rootstuff + "/secret", "root's secret\n");
  ASSERT_EQ(::chmod((rootstuff + "/secret").c_str(), 0600), 0);
  test::writeFile(rootstuff + "/notes", "root's notes\n");
  // The account's own folder, holding root's file (a bundle root put there, say).
  const std::string plugins = account.home + "/plugins";
  test::runAs(account, "mkdir " + plugins + " && echo mine > " + plugins + "/mine");
  const std::string rootsFile = plugins + "/roots-file";
  test::writeFile(rootsFile, "root's file\n");

  // Each attack and the path it is refused for.
  const std::vector<std::pair<Command, std::string>> attacks{
      {{"copy", cache + "/evil", etc + "/cron.d/evil"}, etc + "/cron.d/evil"},
      {{"unzip", cache + "/evil.zip", "", etc + "/cron.d"}, etc + "/cron.d"},
      {{"create", etc + "/sudoers.d"}, etc + "/sudoers.d"},
      {{"delete", etc + "/shadow"}, etc + "/shadow"},
      {{"copy", cache + "/evil", etc + "/passwd.new"}, etc + "/passwd.new"},
      {{"move", etc + "/passwd", etc + "/passwd.old"}, etc + "/passwd"},
      {{"delete", rootstuff + "/secret"}, rootstuff + "/secret"},
      {{"copy", cache + "/evil", rootstuff + "/added"}, rootstuff + "/added"},
      {{"merge", cache + "/tree", rootstuff}, rootstuff},
      {{"move", rootstuff + "/notes", rootstuff + "/renamed"}, rootstuff + "/notes"},
      {{"create", rootstuff + "/made"}, rootstuff + "/made"},
      {{"move", plugins + "/mine", rootsFile}, rootsFile},
      {{"delete", rootsFile}, rootsFile},
  };
  std::vector<Command> commands;
  for (const auto& attack : attacks) commands.push_back(attack.first);
  const auto replies = machine->sendToPrivilegedCopy(account, commands,
                                                     {"--folder", etc, "--folder", rootstuff, "--folder", plugins});
  ASSERT_EQ(replies.size(), attacks.size());
  for (std::size_t i = 0; i < attacks.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << attacks[i].first.front() << " " << attacks[i].second;
    EXPECT_EQ(replies[i].message, belongsToAnother(attacks[i].second));
  }

  EXPECT_EQ(namesIn(etc), (std::vector<std::string>{"cron.d", "passwd", "shadow"}));
  EXPECT_TRUE(fs::is_empty(etc + "/cron.d"));
  EXPECT_EQ(test::readFile(etc + "/passwd"), "root:x:0:0:root:/root:/bin/sh\n");
  EXPECT_EQ(test::readFile(etc + "/shadow"), "root:*:19000:0:99999:7:::\n");
  EXPECT_EQ(namesIn(rootstuff), (std::vector<std::string>{"notes", "secret"}));
  EXPECT_EQ(test::readFile(rootstuff + "/secret"), "root's secret\n");
  EXPECT_EQ(test::readFile(rootsFile), "root's file\n");
  EXPECT_EQ(test::readFile(plugins + "/mine"), "mine\n");
  for (const std::string& path : {etc + "/shadow", rootstuff + "/secret"}) {
    const auto ownership = test::ownershipOf(path);
    ASSERT_TRUE(ownership) << path;
    EXPECT_EQ(ownership->owner, 0u) << path;
    EXPECT_EQ(ownership->mode, 0600u) << path;
  }
}

// The account's own folders, on a disk below "/mnt" and in its home, stay
// served, and everything the copy makes there is the account's.
TEST_F(AccountPlaces, TheAccountsOwnFoldersAreServedAndWhatIsMadeThereIsTheAccounts) {
  fs::create_directories(kAccountsDisk);
  ASSERT_EQ(::chown(kAccountsDisk.c_str(), account.uid, account.uid), 0);
  const std::string plugins = account.home + "/plugins";
  test::runAs(account, "mkdir " + plugins);
  for (const std::string& folder : {kAccountsDisk, plugins}) {
    SCOPED_TRACE(folder);
    const std::vector<Command> commands{
        {"create", folder + "/made/deeper"},
        {"copy", cache + "/evil", folder + "/copied"},
        {"unzip", cache + "/evil.zip", "", folder + "/unzipped"},
        {"merge", cache + "/tree", folder + "/merged"},
        {"copy", cache + "/evil", folder + "/to-move"},
        {"move", folder + "/to-move", folder + "/moved"},
        {"delete", folder + "/copied"},
    };
    const auto replies = machine->sendToPrivilegedCopy(account, commands, {"--folder", folder});
    ASSERT_EQ(replies.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
      EXPECT_TRUE(replies[i].success) << commands[i].front() << ": " << replies[i].message;
    }
    for (const char* made : {"/made", "/made/deeper", "/unzipped", "/unzipped/evil", "/unzipped/sub",
                             "/unzipped/sub/file", "/merged", "/merged/sub", "/merged/sub/file", "/moved"}) {
      const auto ownership = test::ownershipOf(folder + made);
      ASSERT_TRUE(ownership) << made;
      EXPECT_EQ(ownership->owner, account.uid) << made;
    }
    EXPECT_EQ(test::readFile(folder + "/unzipped/sub/file"), "zipped\n");
    EXPECT_EQ(test::readFile(folder + "/moved"), "evil\n");
    EXPECT_FALSE(fs::exists(folder + "/copied"));
  }
}

// The copy unpacks a package of megabytes (by its inflate pool) into the
// account's folder as the account, then into a default plug-in folder as
// root: the pool's threads keep root's identity, so the second bundle's
// files get their modes, which hosts of every account need to read them.
TEST_F(AccountPlaces, UnpackingAsTheAccountLeavesTheInflatePoolRoots) {
  const std::string plugins = account.home + "/plugins";
  test::runAs(account, "mkdir " + plugins);
  const std::string package = cache + "/large.zip";
  test::ZipBuilder()
      .file("Large.vst3/Contents/one.smp", std::string(std::size_t{1} << 20, 'a'))
      .file("Large.vst3/Contents/two.smp", std::string(std::size_t{1} << 20, 'b'))
      .write(package);
  ASSERT_EQ(::chown(package.c_str(), account.uid, account.uid), 0);
  const auto replies = machine->sendToPrivilegedCopy(
      account, {{"unzip", package, "", plugins + "/Large"}, {"unzip", package, "", test::kRealVst3Folder + "Large"}},
      {"--folder", plugins});
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& reply : replies) EXPECT_TRUE(reply.success) << reply.message;
  for (const auto& [folder, owner] :
       {std::pair{plugins + "/Large", account.uid}, std::pair{test::kRealVst3Folder + "Large", uid_t{0}}}) {
    for (const char* name : {"/Large.vst3/Contents/one.smp", "/Large.vst3/Contents/two.smp"}) {
      const auto ownership = test::ownershipOf(folder + name);
      ASSERT_TRUE(ownership) << folder << name;
      EXPECT_EQ(ownership->owner, owner) << folder << name;
      EXPECT_EQ(ownership->mode, 0644u) << folder << name;
    }
  }
}

// The account has its copy put a configuration in place (as the window
// saves one: a draft copied beside the configuration, then moved over it),
// merge one in, or move one staged there already, which names a folder
// outside the plug-in folders every account shares: a system folder, root's
// folder below "/mnt", another account's home, and its own home and folder
// below "/mnt" too (root's runs would follow a link the account puts there).
// Root's own runs would install there: each is refused, read from the very
// file, and the configuration stays root's as it was. One that names a
// host's plug-in folder is put in place.
TEST_F(AccountPlaces, TheCopyPutsNoConfigurationInPlaceThatNamesFoldersOutsideTheSharedPluginFolders) {
  ASSERT_EQ(::chmod(test::kRealDataFolder.c_str(), 01777), 0);  // as the first run leaves it
  const std::string roots = configurationNaming("/usr/local/lib/vst3/Corvalynth");
  test::writeFile(kConfiguration, roots);
  fs::create_directories(kSystemImage + "/etc");
  fs::create_directories(kAccountsDisk);
  ASSERT_EQ(::chown(kAccountsDisk.c_str(), account.uid, account.uid), 0);

  const std::vector<std::string> outside{"/etc/cron.d", kSystemImage + "/etc", kSystemImage + "/new",
                                         test::secondMusician().home + "/plugins", "/mnt",
                                         account.home + "/plugins", kAccountsDisk + "/plugins"};
  std::vector<Command> commands;
  for (std::size_t i = 0; i < outside.size(); ++i) {
    const std::string draft = cache + "/outside-" + std::to_string(i);
    writeAccountsFile(account, draft, configurationNaming(outside[i]));
    commands.push_back({"copy", draft, kStaged});
  }
  // A folder merged into the data folder, as an older data folder is.
  test::runAs(account, "mkdir " + cache + "/old-data");
  writeAccountsFile(account, cache + "/old-data/.corvaLynth.conf.new", configurationNaming("/etc/cron.d"));
  commands.push_back({"merge", cache + "/old-data", test::kRealDataFolder});
  auto replies = machine->sendToPrivilegedCopy(account, commands);
  ASSERT_EQ(replies.size(), outside.size() + 1);
  for (std::size_t i = 0; i < outside.size(); ++i) {
    EXPECT_FALSE(replies[i].success) << outside[i];
    EXPECT_EQ(replies[i].message, configurationRefusal(kStaged, outside[i]));
  }
  EXPECT_FALSE(replies.back().success);
  EXPECT_EQ(replies.back().message, configurationRefusal(kStaged, "/etc/cron.d"));
  EXPECT_FALSE(fs::exists(kStaged)) << "a refused draft is removed again";

  // A draft staged already, root's or the account's own, is judged as moved.
  for (const test::Account* owner : {&test::rootAccount(), &account}) {
    SCOPED_TRACE(owner->name);
    writeAccountsFile(*owner, kStaged, configurationNaming("/etc/cron.d"));
    replies = machine->sendToPrivilegedCopy(account, {{"move", kStaged, kConfiguration}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0].success);
    EXPECT_EQ(replies[0].message, configurationRefusal(kConfiguration, "/etc/cron.d"));
    fs::remove(kStaged);
  }
  EXPECT_EQ(test::readFile(kConfiguration), roots);

  const std::string own = configurationNaming("/usr/local/lib/vst3/Studio");
  const std::string ownDraft = cache + "/own";
  writeAccountsFile(account, ownDraft, own);
  replies = machine->sendToPrivilegedCopy(account, {{"copy", ownDraft, kStaged}, {"move", kStaged, kConfiguration}});
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_TRUE(replies[0].success) << replies[0].message;
  EXPECT_TRUE(replies[1].success) << replies[1].message;
  EXPECT_EQ(test::readFile(kConfiguration), own);
  EXPECT_EQ(test::ownershipOf(kConfiguration)->owner, 0u);
}

// The account's process sets a file size limit before it starts its copy,
// which inherits it, and has the copy put a configuration in place that
// names a system folder and is longer than the limit (blanks after its
// text): had the limit's signal ended the copy once it wrote up to the
// limit, the configuration would stay, root's, for a window root opens to
// install into. The copy refuses it as any other, and none is left in place.
TEST_F(AccountPlaces, TheAccountsFileSizeLimitEndsNoCopyBeforeItJudgesTheConfiguration) {
  const std::uintmax_t limit = test::fileSizeLimitAboveTheLog();
  const std::string draft = cache + "/long";
  std::string text = configurationNaming("/etc/cron.d");
  text.resize(limit + 65536, ' ');
  writeAccountsFile(account, draft, text);

  auto replies = machine->sendToPrivilegedCopy(account, {{"copy", draft, kConfiguration}}, {},
                                               test::underFileSizeLimit(limit));
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_EQ(replies[0].message, configurationRefusal(kConfiguration, "/etc/cron.d"));
  EXPECT_FALSE(fs::exists(kConfiguration)) << "left in place: " << test::readFile(kConfiguration).substr(0, 60);

  // One that names a host's plug-in folder is put in place, from a merged folder as well.
  const std::string own = configurationNaming("/usr/local/lib/vst3/Studio");
  test::runAs(account, "mkdir " + cache + "/old-data");
  writeAccountsFile(account, cache + "/old-data/corvaLynth.conf", own);
  replies = machine->sendToPrivilegedCopy(account, {{"merge", cache + "/old-data", test::kRealDataFolder}});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].success) << replies[0].message;
  EXPECT_EQ(test::readFile(kConfiguration), own);
  const auto ownership = test::ownershipOf(kConfiguration);
  ASSERT_TRUE(ownership);
  EXPECT_EQ(ownership->owner, 0u);
  EXPECT_EQ(ownership->mode, 0644u);
}

// A move opens its source as a link only when the first open found a link
// there: the account may swap a file in between (a race it can run as often
// as it likes, won here at once: strace fails the first open so). Root's
// file at one of the program's names in the data folder (as the account's
// copy makes it from the account's file), naming a system folder, is then no
// link: the move refuses it, and no configuration goes in place unjudged.
TEST_F(AccountPlaces, AMoveThatFindsAFileWhereItFoundALinkPutsNoConfigurationInPlace) {
  const std::string old = test::kRealDataFolder + "installer.old";
  const std::string text = configurationNaming("/etc/cron.d");
  test::writeFile(old, text);
  const auto replies = machine->sendToPrivilegedCopy(
      account, {{"move", old, kConfiguration}}, {},
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", old, "-e", "trace=openat", "-e",
       "inject=openat:error=ELOOP:when=1", "--"});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_FALSE(replies[0].success);
  EXPECT_EQ(replies[0].message,
            "Could not move '" + old + "' to '" + kConfiguration + "': it was replaced while it was checked.");
  EXPECT_FALSE(fs::exists(kConfiguration)) << "left in place: " << test::readFile(kConfiguration);
  EXPECT_EQ(test::readFile(old), text);
}

// An ordinary account's unattended install into a folder its copy would
// refuse, and that the account cannot write itself, fails before it
// fetches a package or starts the copy (the launcher would mark that it
// ran), with the copy's message: outside the account's places, or in them
// where the folder (or the deepest one on its way that exists) is root's.
// A folder the account may write itself is no matter of the copy's: that
// install goes on.
TEST_F(AccountPlaces, AnInstallIntoAFolderTheCopyWouldRefuseFailsBeforeFetchingOrAsking) {
  const test::ProgramResult first = machine->run(account, test::unattendedRun("install", "Echo Lane"));
  ASSERT_EQ(first.exitCode, 0) << first.output << machine->log();
  const std::string launched = "/tmp/launcher-ran";
  const std::string launcher = test::markingLauncher(launched);
  const std::string writable = "/tmp/corvamusician-plugins";
  test::runAs(account, "mkdir " + writable);
  fs::create_directories(kSystemImage + "/plugins");
  fs::create_directories(account.home + "/rootstuff");

  const std::tuple<const char*, std::string, std::string> refused[] = {
      {"--vst2Path", "/usr/local/bin", outsideChange("/usr/local/bin")},
      {"--auPath", "/root/.ssh", outsideChange("/root/.ssh")},
      {"--aaxPath", "/etc/cron.d/plugins", outsideChange("/etc/cron.d/plugins")},
      {"--vst2Path", kSystemImage + "/plugins", belongsToAnother(kSystemImage + "/plugins")},
      {"--vst2Path", kSystemImage + "/new/vst", belongsToAnother(kSystemImage + "/new/vst")},
      {"--vst2Path", account.home + "/rootstuff", belongsToAnother(account.home + "/rootstuff")},
  };
  for (const auto& [option, folder, message] : refused) {
    SCOPED_TRACE(folder);
    machine->server().clearRequests();
    const test::ProgramResult result =
        machine->run(account, test::unattendedRun("install", "Echo Lane", {option, folder}),
                     {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
    for (const test::RequestRecord& request : machine->server().requests()) {
      EXPECT_FALSE(request.path.ends_with(".zip")) << request.path << " was fetched";
    }
    EXPECT_FALSE(fs::exists(launched)) << "the privileged copy was started";
    fs::remove(launched);
  }
  const test::ProgramResult result =
      machine->run(account, test::unattendedRun("install", "Echo Lane", {"--vst2Path", writable}),
                   {"CORVALYNTH_ELEVATION_LAUNCHER=" + launcher});
  EXPECT_EQ(result.exitCode, 0) << result.output << machine->log();
  EXPECT_TRUE(fs::is_directory(writable + "/EchoLane.vst"));
}

}  // namespace
}  // namespace corvalynth::places
