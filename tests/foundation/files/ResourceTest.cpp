/*
 * Checks the resource cache. Resource::load reads a named file from the resource folder once and
 * keeps that entry until releaseResources, and Resource::exists keeps its answer the same way.
 * Each test points the folder at a sandboxed bundle and clears the cache afterwards, so entries do
 * not carry over between tests.
 */
#include "foundation/files/Resource.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

class ResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { detail::setResourceFolder(folder); }
  // Releasing before resetting the folder drops cached entries, which the next test would
  // otherwise get back unchanged.
  void TearDown() override {
    releaseResources();
    detail::setResourceFolder("");
  }

  test::TempRoot root;
  std::string folder = root.path("Applications/Corvalynth Installer.app/Contents/Resources");
};

TEST_F(ResourceTest, LoadsEachNameOnceAndKeepsIt) {
  // Built with an explicit length of 8, so the embedded NUL and the bytes after it are kept.
  const std::string bytes("vec\0data", 8);
  test::writeFile(folder + "/icons/checkbox.vec", bytes);
  const Resource& icon = Resource::load(L"icons/checkbox.vec");
  EXPECT_EQ(icon.data(), bytes);
  EXPECT_EQ(icon.name(), L"icons/checkbox.vec");

  test::writeFile(folder + "/icons/checkbox.vec", "changed");
  // The same object comes back, still holding the old contents even though the file changed.
  EXPECT_EQ(&Resource::load(L"icons/checkbox.vec"), &icon);
  EXPECT_EQ(icon.data(), bytes);

  // Names are compared exactly: another case is another entry.
  const Resource& other = Resource::load(L"icons/Checkbox.vec");
  EXPECT_NE(&other, &icon);
  EXPECT_EQ(other.data(), "");

  // A missing file is looked for once, silently.
  const Resource& missing = Resource::load(L"EULA.txt");
  EXPECT_EQ(missing.data(), "");
  test::writeFile(folder + "/EULA.txt", "terms");
  EXPECT_EQ(&Resource::load(L"EULA.txt"), &missing);
  EXPECT_EQ(missing.data(), "");
  EXPECT_EQ(readLogFile().find(L"EULA.txt"), std::wstring::npos);

  releaseResources();
  // After the release both names are read again from disk and show the current contents.
  EXPECT_EQ(Resource::load(L"EULA.txt").data(), "terms");
  EXPECT_EQ(Resource::load(L"icons/checkbox.vec").data(), "changed");
}

TEST_F(ResourceTest, ZeroSizeResourceWarnsOnce) {
  test::writeFile(folder + "/images/empty.png", "");
  EXPECT_EQ(Resource::load(L"images/empty.png").data(), "");
  EXPECT_EQ(Resource::load(L"images/empty.png").data(), "");
  const std::wstring log = readLogFile();
  const std::wstring line = L":WARN] Trying to load zero size resource: 'images/empty.png'\n";
  const std::size_t at = log.find(line);
  ASSERT_NE(at, std::wstring::npos) << log;
  // Searching again past the first match proves the warning was written only once across two
  // loads.
  EXPECT_EQ(log.find(line, at + 1), std::wstring::npos);
}

TEST_F(ResourceTest, ExistsOnlyForRegularFiles) {
  test::writeFile(folder + "/fonts/Sans.ttf", "font");
  ASSERT_EQ(symlink("Sans.ttf", (folder + "/fonts/link.ttf").c_str()), 0);
  ASSERT_EQ(symlink(".", (folder + "/fonts/here").c_str()), 0);
  // A link to a regular file counts; a folder, a link to a folder and a missing name do not.
  const std::pair<const wchar_t*, bool> cases[] = {
      {L"fonts/Sans.ttf", true}, {L"fonts/link.ttf", true}, {L"fonts", false},
      {L"fonts/here", false},    {L"fonts/none.ttf", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(Resource::exists(name), expected) << name;
  EXPECT_EQ(Resource::load(L"fonts").data(), "");  // a folder reads as nothing

  // An answer is kept until the resources are released.
  test::writeFile(folder + "/fonts/none.ttf", "font");
  EXPECT_FALSE(Resource::exists(L"fonts/none.ttf"));
  releaseResources();
  EXPECT_TRUE(Resource::exists(L"fonts/none.ttf"));
}

TEST_F(ResourceTest, FolderIsTheBundlesResources) {
  initResourceFolder();
  EXPECT_EQ(resourceFolder(), paths().bundlePath + "/Contents/Resources");
}

}  // namespace
}  // namespace corvalynth
