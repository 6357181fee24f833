#include "zip/ZipExtraction.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <boost/filesystem/operations.hpp>
#include <map>
#include <system_error>

#include "foundation/files/RemoveTree.h"
#include "foundation/files/SafeFiles.h"
#include "zip/InstalledCopyCheck.h"

#include "tests/support/NeedsRoot.h"
#include "tests/support/ScopedOrdinaryAccount.h"
#include "tests/support/TempRoot.h"
#include "tests/support/ZipBuilder.h"

namespace corvalynth {
namespace {

namespace fs = boost::filesystem;

mode_t modeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

std::string errorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class ZipExtraction : public ::testing::Test {
 protected:
  test::TempRoot root;
  std::string zipPath = root.path("package.zip");
  std::string target = root.path("target");
};

TEST_F(ZipExtraction, PrefixModesLinksAndFolders) {
  test::ZipBuilder()
      .folder("Echo.vst3/")
      .folder("Echo.vst3/Contents/Empty/")
      .file("Echo.vst3/Contents/Info.plist", "plist", 0644)
      .file("Echo.vst3/Contents/MacOS/Echo", std::string(300000, 'x'), 0755)
      .file("Echo.vst3/Contents/Resources/setid", "s", 04755)
      .entry("Echo.vst3/Contents/Resources/nomode", "n", 0)
      .link("Echo.vst3/Contents/Current", "MacOS/Echo")
      .file("Echo.vst/Contents/Info.plist", "vst2", 0644)
      .file("Echo.vst3x/a", "other", 0644)
      .write(zipPath);

  unzipFile(zipPath, L"Echo.vst3", target, false);
  EXPECT_EQ(test::readFile(target + "/Contents/Info.plist"), "plist");
  EXPECT_EQ(test::readFile(target + "/Contents/MacOS/Echo"), std::string(300000, 'x'));
  EXPECT_EQ(modeOf(target + "/Contents/Info.plist") & 07777, 0644u);
  EXPECT_EQ(modeOf(target + "/Contents/MacOS/Echo") & 07777, 0755u);
  EXPECT_EQ(modeOf(target + "/Contents/Resources/setid") & 07777, 0755u);  // set-id bits dropped
  EXPECT_EQ(modeOf(target + "/Contents/Resources/nomode") & 07777, 0644u);
  EXPECT_TRUE(S_ISLNK(modeOf(target + "/Contents/Current")));
  EXPECT_EQ(fs::read_symlink(target + "/Contents/Current").string(), "MacOS/Echo");
  EXPECT_EQ(modeOf(target + "/Contents/MacOS/Echo") & 07777, 0755u);  // the link's target keeps its mode
  EXPECT_FALSE(fs::exists(target + "/Contents/Empty"));                // folders only as parents
  // The prefix ends at a folder boundary: neither "Echo.vst3x/" nor "Echo.vst/" belongs to it.
  EXPECT_FALSE(fs::exists(target + "x"));
  EXPECT_FALSE(fs::exists(target + "/x/a"));

  const std::string vst2 = root.path("vst2");
  unzipFile(zipPath, L"Echo.vst", vst2, false);
  EXPECT_EQ(test::readFile(vst2 + "/Contents/Info.plist"), "vst2");
  EXPECT_FALSE(fs::exists(vst2 + "3"));
  EXPECT_FALSE(fs::exists(vst2 + "/Contents/MacOS"));
}

TEST_F(ZipExtraction, EmptyPrefixRemovesMetaFiles) {
  test::ZipBuilder()
      .file("A/x.meta", "stale meta in archive")
      .file("A/x", "x")
      .file("index.json", "{}")
      .file("pkg.zip", "zip")
      .write(zipPath);
  test::writeFile(target + "/index.json.meta", "old");
  test::writeFile(target + "/pkg.zip.meta", "old");
  unzipFile(zipPath, L"", target, true);
  EXPECT_EQ(test::readFile(target + "/index.json"), "{}");
  EXPECT_EQ(test::readFile(target + "/pkg.zip"), "zip");
  EXPECT_FALSE(fs::exists(target + "/index.json.meta"));
  EXPECT_FALSE(fs::exists(target + "/pkg.zip.meta"));
  EXPECT_FALSE(fs::exists(target + "/A/x.meta"));  // written, then removed after A/x
  EXPECT_EQ(test::readFile(target + "/A/x"), "x");
}

TEST_F(ZipExtraction, ArchiveWithoutUnixAttributes) {
  test::ZipBuilder().entry("a", "1", 0).entry("b/c", "2", 0).write(zipPath);
  const mode_t saved = ::umask(0);
  unzipFile(zipPath, L"", target, false);
  unzipFile(zipPath, L"", target + "-shared", false, UnpackedAccess::sharedData);
  ::umask(saved);
  EXPECT_EQ(modeOf(target) & 07777, 0755u);  // the target is made by the extraction too
  EXPECT_EQ(modeOf(target + "/a") & 07777, 0644u);
  EXPECT_EQ(modeOf(target + "/b") & 07777, 0755u);
  EXPECT_TRUE(S_ISREG(modeOf(target + "/b/c")));
  // Shared data: every account writes, and the folders are sticky.
  EXPECT_EQ(modeOf(target + "-shared") & 07777, 01777u);
  EXPECT_EQ(modeOf(target + "-shared/a") & 07777, 0666u);
  EXPECT_EQ(modeOf(target + "-shared/b") & 07777, 01777u);
}

// Stored modes never let group or others change code; entries of other
// types than files and links become regular files with the same rule.
// Shared data keeps a stored write permission for others, but only on files
// that nobody may execute.
TEST_F(ZipExtraction, StoredModesNeverOpenCodeToOthers) {
  struct Case {
    const char* name;
    std::uint32_t stored;  // type and mode, the upper half of the external attributes
    mode_t code;
    mode_t sharedData;
  };
  const Case cases[] = {
      {"open", 0100777, 0755, 0755},          {"writable", 0100666, 0644, 0666},
      {"sticky", 0101777, 0755, 0755},        {"setid", 0106777, 0755, 0755},
      {"group", 0100774, 0754, 0754},         {"private", 0100600, 0600, 0600},
      {"fifo", 0010666, 0644, 0666},          {"device", 0020666, 0644, 0666},
      {"socket", 0140777, 0755, 0755},        {"block", 0060777, 0755, 0755},
  };
  test::ZipBuilder builder;
  for (const Case& c : cases) builder.entry(std::string("Bundle/") + c.name, c.name, c.stored << 16);
  builder.write(zipPath);
  unzipFile(zipPath, L"", target, false);
  unzipFile(zipPath, L"", target + "-shared", false, UnpackedAccess::sharedData);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const mode_t code = modeOf(target + "/Bundle/" + c.name);
    EXPECT_TRUE(S_ISREG(code));
    EXPECT_EQ(code & 07777, c.code);
    EXPECT_EQ(modeOf(target + "-shared/Bundle/" + c.name) & 07777, c.sharedData);
    EXPECT_EQ(test::readFile(target + "/Bundle/" + c.name), c.name);
  }
  // The check of an installed copy expects what the extraction gives.
  EXPECT_TRUE(installedCopyMatches(zipPath, L"", target));
  EXPECT_TRUE(installedCopyMatches(zipPath, L"", target + "-shared", true));
}

// A copy in the data folder is judged by what its files hold, their modes
// and owners: a data file with the mode the relaxing gives it (0666)
// matches whatever names it has (another account's hard link of a shared
// preset); one an earlier version left 0777 matches only while the
// narrowing reaches it (root's, one name, no set-id bit), and a code file
// left 0777 never does.
TEST_F(ZipExtraction, TheCheckOfSharedDataTakesTheRelaxedModesAndOnlyThose) {
  SKIP_UNLESS_ROOT("the 0777 data files earlier versions left are root's");
  test::ZipBuilder().file("Init.cvlpreset", "init", 0644).file("tool", "code", 0755).write(zipPath);
  fs::create_directories(root.path("names"));
  struct Case {
    const char* name;
    const char* file;
    mode_t mode;
    bool secondName;
    bool matches;
  };
  const Case cases[] = {
      {"relaxed", "Init.cvlpreset", 0666, false, true},
      {"relaxed with a second name", "Init.cvlpreset", 0666, true, true},
      {"widened", "Init.cvlpreset", 0777, false, true},
      {"widened with a second name", "Init.cvlpreset", 0777, true, false},
      {"widened and set-user-id", "Init.cvlpreset", 04777, false, false},
      {"widened and set-group-id", "Init.cvlpreset", 02777, false, false},
      {"code widened", "tool", 0777, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = target + "/" + c.name;
    unzipFile(zipPath, L"", copy, false, UnpackedAccess::sharedData);
    ASSERT_TRUE(installedCopyMatches(zipPath, L"", copy, true));
    const std::string file = copy + "/" + c.file;
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    if (c.secondName) {
      ASSERT_EQ(::link(file.c_str(), root.path(std::string("names/") + c.name).c_str()), 0);
    }
    EXPECT_EQ(installedCopyMatches(zipPath, L"", copy, true), c.matches);
  }
}

// A link may point anywhere inside the unpacked bundle, never out of it:
// the package is refused as a whole.
TEST_F(ZipExtraction, LinksStayInsideTheBundle) {
  const std::string allowed[][2] = {
      {"Echo.vst3/Contents/Current", "MacOS/Echo"},
      {"Echo.vst3/Contents/Frameworks/Engine", "../MacOS/./Echo"},
      {"Echo.vst3/Contents/Frameworks/Top", "../.."},
      {"Echo.vst3/Contents/Versions//Old", "..//../Contents"},
  };
  test::ZipBuilder builder;
  builder.file("Echo.vst3/Contents/MacOS/Echo", "code", 0755);
  for (const auto& [name, linkTarget] : allowed) builder.link(name, linkTarget);
  builder.write(zipPath);
  unzipFile(zipPath, L"Echo.vst3", target, false);
  EXPECT_EQ(fs::read_symlink(target + "/Contents/Frameworks/Top").string(), "../..");
  EXPECT_EQ(test::readFile(target + "/Contents/Frameworks/Engine"), "code");

  const std::string refused[][2] = {
      {"Echo.vst3/Contents/Up", "../../x"},
      {"Echo.vst3/Root", "/etc"},
      {"Echo.vst3/Parent", ".."},
      {"Echo.vst3/Contents/Through", "Current/../../.."},
      {"Echo.vst3/Contents/Back", "MacOS/../../../x"},
  };
  for (const auto& [name, linkTarget] : refused) {
    SCOPED_TRACE(name);
    fs::remove_all(target);
    test::ZipBuilder().file("Echo.vst3/Contents/Info.plist", "plist").link(name, linkTarget)
        .file("Echo.vst3/Contents/After", "after").write(zipPath);
    EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"Echo.vst3", target, false); }),
              "Unsafe link unzipping '" + name + "' from '" + target + "': it points outside the bundle, to '" +
                  linkTarget + "'");
    EXPECT_FALSE(fs::exists(target + "/Contents/After"));
    // Nor does such a link pass for an intact installed copy.
    fs::remove_all(target);
    fs::create_directories(target + "/Contents");
    test::writeFile(target + "/Contents/Info.plist", "plist");
    test::writeFile(target + "/Contents/After", "after");
    fs::permissions(target + "/Contents/Info.plist", fs::perms(0644));
    fs::permissions(target + "/Contents/After", fs::perms(0644));
    fs::create_symlink(linkTarget, target + name.substr(std::string("Echo.vst3").size()));
    EXPECT_FALSE(installedCopyMatches(zipPath, L"Echo.vst3", target));
  }
}

TEST_F(ZipExtraction, HostileEntriesWriteNothingOutside) {
  const std::string refused = "Unknown error unzipping '";
  struct Case {
    test::ZipBuilder archive;
    std::string refusedEntry;
  };
  std::vector<Case> cases;
  cases.push_back({test::ZipBuilder().file("a/../../escaped", "x"), "a/../../escaped"});
  cases.push_back({test::ZipBuilder().file("../escaped", "x"), "../escaped"});
  // Nothing is written through or over a link, even one that stays inside.
  cases.push_back({test::ZipBuilder().link("dir", "sub").file("dir/escaped", "x"), "dir/escaped"});
  cases.push_back({test::ZipBuilder().link("file", "escaped").file("file", "x"), "file"});
  for (auto& c : cases) {
    fs::remove_all(target);
    c.archive.write(zipPath);
    EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
              refused + c.refusedEntry + "' from '" + target + "'");
    EXPECT_FALSE(fs::exists(root.path("escaped")));
    EXPECT_FALSE(fs::exists(root.root() + "/../escaped"));
  }
  // An absolute entry name stays below the target.
  test::ZipBuilder().file("/abs", "x").write(zipPath);
  unzipFile(zipPath, L"", target, false);
  EXPECT_EQ(test::readFile(target + "/abs"), "x");
}

TEST_F(ZipExtraction, Failures) {
  EXPECT_EQ(errorText([&] { unzipFile(root.path("missing.zip"), L"", target, false); }),
            "Unable to read zip file: '" + root.path("missing.zip") + "'");
  test::writeFile(zipPath, "not a zip at all");
  EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
            "Unable to read zip file: '" + zipPath + "'");

  // A link whose place is already taken stops the extraction with the system's error.
  test::ZipBuilder().file("taken", "x").link("taken", "elsewhere").file("after", "y").write(zipPath);
  EXPECT_THROW(unzipFile(zipPath, L"", target, false), boost::filesystem::filesystem_error);
  EXPECT_FALSE(fs::exists(target + "/after"));

  // A file whose place holds a folder cannot be opened: the open's own error.
  test::ZipBuilder().file("occupied", "x").write(zipPath);
  fs::create_directories(target + "/occupied");
  try {
    unzipFile(zipPath, L"", target, false);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
  }

  // Damaged compressed data names the entry.
  test::ZipBuilder().entry("good", "fine", 0x81A40000u).entry("bad", std::string(5000, 'q'), 0x81A40000u).write(zipPath);
  std::string bytes = test::readFile(zipPath);
  test::damageEntry(bytes, "bad");
  test::writeFile(zipPath, bytes);
  fs::remove_all(target);
  EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
            "Unknown error unzipping 'bad' from '" + target + "'");
  EXPECT_EQ(test::readFile(target + "/good"), "fine");  // nothing is rolled back
}

// A member whose data inflates to more than its directory entry declares is
// damaged: whichever way it is inflated (on the calling thread, read whole,
// streamed on the pool), it is refused like any damaged member, and no more
// than the declared size reaches its file.
TEST_F(ZipExtraction, AMemberLargerThanDeclaredIsDamaged) {
  constexpr std::uint32_t kSmall = 1000;
  constexpr std::uint32_t kBeyondWhole = 17u << 20;  // read by the pool, but not whole
  const struct {
    const char* what;
    std::uint32_t declared;
    std::size_t inflated;
    std::size_t besideIt;  // a sound member's size, 0 for none
  } cases[] = {
      {"alone", kSmall, std::size_t{4} << 20, 0},
      {"among others", kSmall, std::size_t{4} << 20, std::size_t{2} << 20},
      {"too large to read whole", kBeyondWhole, std::size_t{20} << 20, std::size_t{2} << 20},
  };
  for (const auto& c : cases) {
    test::ZipBuilder builder;
    if (c.besideIt > 0) builder.file("sound", std::string(c.besideIt, 's'));
    builder.file("bomb", std::string(c.inflated, '\0')).write(zipPath);
    std::string bytes = test::readFile(zipPath);
    test::declareSize(bytes, "bomb", c.declared);
    test::writeFile(zipPath, bytes);
    fs::remove_all(target);
    EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
              "Unknown error unzipping 'bomb' from '" + target + "'")
        << c.what;
    EXPECT_LE(fs::file_size(target + "/bomb"), c.declared) << c.what;
  }
}

// The removal goes no deeper than kMaxFolderTreeDepth levels of folders: a
// package that would unpack deeper is damaged and refused, whatever its deep
// member is and whatever prefix is unpacked, before anything of it is
// written; at the limit it unpacks and is removed whole.
TEST_F(ZipExtraction, AMemberDeeperThanTheRemovalGoesIsDamaged) {
  std::string belowTarget;  // the folders below the target at the limit
  for (int level = 1; level < kMaxFolderTreeDepth; ++level) belowTarget += "d/";
  test::ZipBuilder().file("first", "x").file(belowTarget + "file", "deepest").link(belowTarget + "link", "file")
      .write(zipPath);
  unzipFile(zipPath, L"", target, false);
  EXPECT_EQ(test::readFile(target + "/" + belowTarget + "file"), "deepest");
  boost::system::error_code error;
  removeTree(target, error);
  EXPECT_FALSE(error) << error.message();

  const std::string tooDeep = belowTarget + "d/";
  const struct {
    const char* what;
    test::ZipBuilder archive;
    std::wstring prefix;
  } cases[] = {
      {"a file", test::ZipBuilder().file("first", "x").file(tooDeep + "file", "x"), L""},
      {"a link", test::ZipBuilder().file("first", "x").link(tooDeep + "link", "first"), L""},
      {"a folder entry", test::ZipBuilder().file("first", "x").folder(tooDeep + "d/"), L""},
      {"outside the prefix", test::ZipBuilder().file("Echo.vst3/first", "x").file("Other/" + tooDeep + "f", "x"),
       L"Echo.vst3"},
  };
  for (const auto& c : cases) {
    fs::remove_all(target);
    c.archive.write(zipPath);
    EXPECT_EQ(errorText([&] { unzipFile(zipPath, c.prefix, target, false, UnpackedAccess::sharedData); }),
              "The package '" + zipPath + "' is damaged: a member lies more than 256 folder levels deep")
        << c.what;
    EXPECT_FALSE(fs::exists(target)) << c.what;
  }
}

// A caller that judged where its target lies has no link on the way to it
// followed; one on the way to another caller's target is followed.
TEST_F(ZipExtraction, ATargetBehindALinkIsReachedOnlyWhenLinksMayBeFollowed) {
  test::ZipBuilder().file("a", "x").write(zipPath);
  fs::create_directories(root.path("elsewhere"));
  ASSERT_EQ(::symlink(root.path("elsewhere").c_str(), root.path("link").c_str()), 0);
  const FileDescriptor fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
  try {
    unzipOpenFile(fd.get(), zipPath, L"", root.path("link/out"), false, UnpackedAccess::code, LinksOnTheWay::refuse);
    ADD_FAILURE() << "no error";
  } catch (const fs::filesystem_error& e) {
    EXPECT_EQ(e.code(), boost::system::errc::too_many_symbolic_link_levels);
  }
  EXPECT_FALSE(fs::exists(root.path("elsewhere/out")));
  unzipOpenFile(fd.get(), zipPath, L"", root.path("link/out"), false);
  EXPECT_EQ(test::readFile(root.path("elsewhere/out/a")), "x");
}

TEST_F(ZipExtraction, UnwritableTargetIsASystemError) {
  test::ZipBuilder().file("f", "x").write(zipPath);
  fs::create_directories(target);
  chmod(target.c_str(), 0555);
  const test::ScopedOrdinaryAccount ordinaryAccount(target, root.base());
  try {
    unzipFile(zipPath, L"", target, false);
    ADD_FAILURE() << "no error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::permission_denied);
  }
}

// Everything below `folder`: per relative path its type, mode and data or link target.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (fs::recursive_directory_iterator it(folder), end; it != end; ++it) {
    const std::string path = it->path().string();
    const mode_t mode = modeOf(path);
    std::string what = std::to_string(mode) + ":";
    if (S_ISLNK(mode)) what += fs::read_symlink(path).string();
    if (S_ISREG(mode)) what += test::readFile(path);
    tree[path.substr(folder.size())] = what;
  }
  return tree;
}

// Threads are used only for packages with tens of megabytes of data: the
// tests below have that much, in data that packs small.
constexpr std::size_t kLargeEntry = std::size_t{7} << 20;

TEST(ParallelInflate, SameTreeAsOnOneThread) {
  test::TempRoot root;
  const std::string zipPath = root.path("many.zip");
  test::ZipBuilder builder;
  builder.folder("Bank/").folder("Bank/Empty/");
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    const std::size_t size = (i % 8 == 0 ? kLargeEntry : static_cast<std::size_t>(i % 7) * 70000) +
                             static_cast<std::size_t>(i);
    std::string data(size, static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < data.size(); k += 97) data[k] = static_cast<char>(k * 31 + i);
    builder.entry("Bank/" + std::to_string(i % 5) + "/file" + n, data, (i % 3 == 0 ? 0100755u : 0100644u) << 16,
                  i % 4 != 0);
    if (i % 9 == 0) builder.link("Bank/link" + n, std::to_string(i % 5) + "/file" + n);
  }
  builder.file("Bank/twice", "first").file("Bank/twice", "second, which stays", 0600);
  builder.entry("Bank/nomode", "n", 0).file("Other/skipped", "not under the prefix");
  builder.write(zipPath);

  const FileDescriptor fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string serial = root.path("serial");
  const ZipArchive archive = openZipArchive(fd.get());
  ASSERT_TRUE(archive);
  extractZip(archive.get(), L"Bank", serial, false);
  const std::string parallel = root.path("parallel");
  unzipOpenFile(fd.get(), zipPath, L"Bank", parallel, false);

  const std::map<std::string, std::string> expected = snapshot(serial);
  EXPECT_EQ(expected.size(), 5u + 40u + 5u + 2u);  // folders, files, links, "twice" and "nomode"
  EXPECT_EQ(expected.at("/twice"), std::to_string(S_IFREG | 0600) + ":second, which stays");
  EXPECT_EQ(snapshot(parallel), expected);
}

// More folders and pending files than one extraction keeps open at once.
TEST(ParallelInflate, ManyFoldersAndFilesAsOnOneThread) {
  test::TempRoot root;
  const std::string zipPath = root.path("many.zip");
  test::ZipBuilder builder;
  for (int i = 0; i < 400; ++i) {
    std::string data(std::size_t{9000} + static_cast<std::size_t>(i), static_cast<char>('a' + i % 26));
    for (std::size_t k = 0; k < data.size(); k += 7) data[k] = static_cast<char>(k * 13 + i);
    builder.file("f" + std::to_string(i % 50) + "/g" + std::to_string(i % 3) + "/file" + std::to_string(i), data);
  }
  builder.write(zipPath);
  const FileDescriptor fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
  const ZipArchive archive = openZipArchive(fd.get());
  ASSERT_TRUE(archive);
  extractZip(archive.get(), L"", root.path("serial"), false);
  unzipOpenFile(fd.get(), zipPath, L"", root.path("parallel"), false);
  const std::map<std::string, std::string> expected = snapshot(root.path("serial"));
  EXPECT_EQ(expected.size(), 50u + 150u + 400u);
  EXPECT_EQ(snapshot(root.path("parallel")), expected);
}

TEST(ParallelInflate, FirstFailingEntryIsReported) {
  test::TempRoot root;
  const std::string zipPath = root.path("damaged.zip");
  test::ZipBuilder builder;
  const auto size = [](int i) { return kLargeEntry / 4 + static_cast<std::size_t>(i); };
  for (int i = 0; i < 30; ++i) builder.file("entry-" + std::to_string(100 + i), std::string(size(i), 'q'));
  builder.write(zipPath);
  std::string bytes = test::readFile(zipPath);
  for (const char* name : {"entry-125", "entry-107", "entry-112"}) test::damageEntry(bytes, name);
  test::writeFile(zipPath, bytes);

  const std::string target = root.path("target");
  EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
            "Unknown error unzipping 'entry-107' from '" + target + "'");
  for (int i = 100; i < 107; ++i) {  // the entries before it are whole
    EXPECT_EQ(test::readFile(target + "/entry-" + std::to_string(i)), std::string(size(i - 100), 'q'));
  }

  // A refusal in the ordered pass still loses to an earlier damaged entry.
  test::ZipBuilder().file("fine", "x").file("broken", std::string(9000, 'z')).file("a/../../escape", "y").write(zipPath);
  bytes = test::readFile(zipPath);
  test::damageEntry(bytes, "broken");
  test::writeFile(zipPath, bytes);
  fs::remove_all(target);
  EXPECT_EQ(errorText([&] { unzipFile(zipPath, L"", target, false); }),
            "Unknown error unzipping 'broken' from '" + target + "'");
  EXPECT_EQ(test::readFile(target + "/fine"), "x");
}

}  // namespace
}  // namespace corvalynth
