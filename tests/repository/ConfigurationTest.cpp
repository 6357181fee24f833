/*
 * Checks Configuration, the per-format plugin settings: its defaults without a file, the exact
 * JSON a save writes and the file's mode, how load reads values, legacy subfolder keys, the move
 * of old default folders, failures, and setFormatFolder. Each case works under a fresh TempRoot,
 * where the expected default folders lie, and on the file at configurationFilePath().
 */
#include "repository/Configuration.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/property_tree/json_parser.hpp>

#include "foundation/files/Paths.h"
#include "privileged/CommandScope.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

using T = PluginFormatType;

class ConfigurationTest : public ::testing::Test {
 protected:
  test::TempRoot root;
  // Declared after root, so root is constructed before configurationFilePath() runs.
  std::string file = configurationFilePath();

  // Each format's type and enabled flag, in formats order, so cases can compare all six at once.
  static std::vector<std::pair<T, bool>> enabled(const Configuration& c) {
    std::vector<std::pair<T, bool>> result;
    for (const auto& f : c.formats) result.emplace_back(f.type, f.enabled);
    return result;
  }
};

// Without a file the configuration is not configured, and the six formats come as au, vst2, vst3,
// aax, driftcell, bank; the index checks below rely on that order.
TEST_F(ConfigurationTest, DefaultsWithoutAFile) {
  const Configuration c = Configuration::load(file);
  EXPECT_FALSE(c.configured);
  EXPECT_TRUE(c.startMenu);
  // No host here loads AU or AAX: they are neither on nor offered.
  EXPECT_EQ(enabled(c), (std::vector<std::pair<T, bool>>{
                            {T::au, false}, {T::vst2, false}, {T::vst3, true}, {T::aax, false},
                            {T::driftcell, true}, {T::bank, true}}));
  std::vector<bool> offered;
  for (const auto& f : c.formats) offered.push_back(f.offered);
  // Only vst2 and vst3 are offered.
  EXPECT_EQ(offered, (std::vector<bool>{false, true, true, false, false, false}));
  const std::string r = root.root();
  const std::vector<std::string> folders = {
      r + "/usr/local/lib/au/Corvalynth",   r + "/usr/local/lib/vst/Corvalynth", r + "/usr/local/lib/vst3/Corvalynth",
      r + "/usr/local/lib/aax/Corvalynth", r + "/opt/corvalynth/",             r + "/opt/corvalynth/banks"};
  for (std::size_t i = 0; i < folders.size(); ++i) EXPECT_EQ(c.formats[i].folder, folders[i]);
  EXPECT_EQ(c.formats[1].displayName, L"VST");
  EXPECT_EQ(c.formats[1].key, L"vst2");
  EXPECT_EQ(c.formats[3].packageExtension, L"aaxplugin");
  // formats[4] is driftcell, which cannot be selected.
  EXPECT_FALSE(c.formats[4].selectable);
}

// The privileged copy lets the repair scan remove bundles of every format
// from the hosts' folders: it knows each format's installed extension.
TEST_F(ConfigurationTest, ThePrivilegedCopyKnowsEveryFormatsBundleExtension) {
  // Each format's installedExtension, in formats order, must match kBundleExtensions one for one.
  std::vector<std::string> extensions;
  for (const PluginFormat& format : Configuration().formats) extensions.push_back(wideToUtf8(format.installedExtension));
  EXPECT_EQ(extensions, std::vector<std::string>(std::begin(kBundleExtensions), std::end(kBundleExtensions)));
}

TEST_F(ConfigurationTest, SavedFileHasItsExactFormAndReadsBack) {
  Configuration c;
  c.setFormatFolder(T::aax, "/Volumes/Plug Ins/AAX");
  c.startMenu = false;
  c.save(file);
  const std::string r = root.root();
  std::string expected = "{\n";
  // Builds one expected line: 4-space indent, the value as a quoted string with each slash
  // preceded by a backslash, and a comma on all but the last.
  const auto line = [&](const std::string& key, const std::string& value, bool last = false) {
    std::string escaped;
    for (char ch : value) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
    expected += "    \"" + key + "\": \"" + escaped + "\"" + (last ? "\n" : ",\n");
  };
  // Only au, vst2, vst3 and aax are written, plus startMenu; aax is enabled because
  // setFormatFolder got a non-empty folder.
  line("component_enabled", "false");
  line("component_path", r + "/usr/local/lib/au/Corvalynth");
  line("vst_enabled", "false");
  line("vst_path", r + "/usr/local/lib/vst/Corvalynth");
  line("vst3_enabled", "true");
  line("vst3_path", r + "/usr/local/lib/vst3/Corvalynth");
  line("aaxplugin_enabled", "true");
  line("aaxplugin_path", "/Volumes/Plug Ins/AAX");
  line("startMenu", "false", true);
  expected += "}\n";
  EXPECT_EQ(test::readFile(file), expected);

  struct stat info {};
  ASSERT_EQ(stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u) << "only its owner changes the configuration";

  const Configuration loaded = Configuration::load(file);
  // Loading from an existing file marks the configuration as configured.
  EXPECT_TRUE(loaded.configured);
  EXPECT_FALSE(loaded.startMenu);
  ASSERT_EQ(loaded.formats.size(), c.formats.size());
  for (std::size_t i = 0; i < c.formats.size(); ++i) {
    EXPECT_EQ(loaded.formats[i].enabled, c.formats[i].enabled) << i;
    EXPECT_EQ(loaded.formats[i].folder, c.formats[i].folder) << i;
  }
}

TEST_F(ConfigurationTest, ReadingRules) {
  // JSON literals and strings both count; anything else disables; absent keys
  // disable (VST3 too) and keep default folders; non-selectable entries are ignored.
  test::writeFile(file, R"({"component_enabled": true, "component_path": "/x/au", "vst_enabled": "yes",
                          "aaxplugin_enabled": "true", "core_enabled": "false", "core_path": "/elsewhere",
                          "startMenu": "maybe"})");
  const Configuration c = Configuration::load(file);
  EXPECT_EQ(enabled(c), (std::vector<std::pair<T, bool>>{
                            {T::au, true}, {T::vst2, false}, {T::vst3, false}, {T::aax, true},
                            {T::driftcell, true}, {T::bank, true}}));
  EXPECT_EQ(c.formats[0].folder, "/x/au");
  EXPECT_EQ(c.formats[4].folder, paths().dataFolder);
  // startMenu "maybe" keeps its default true, whereas an unreadable format flag disables the
  // format.
  EXPECT_TRUE(c.startMenu);

  // The property tree's boolean conversion: 1 and 0 count too.
  test::writeFile(file, R"({"component_path": "/x/au", "vst_enabled": 1, "vst3_enabled": "0", "startMenu": false})");
  const Configuration numeric = Configuration::load(file);
  // vst_enabled 1 reads as true and vst3_enabled "0" as false.
  EXPECT_EQ(enabled(numeric)[1], std::make_pair(T::vst2, true));
  EXPECT_EQ(enabled(numeric)[2], std::make_pair(T::vst3, false));
  EXPECT_FALSE(numeric.startMenu);
}

// With these files the au and vst folders are built from the home's Library/Audio/Plug-Ins
// folders, even when no subfolder key is given.
TEST_F(ConfigurationTest, LegacyFileBuildsUserFolders) {
  test::writeFile(file, R"({"component_enabled": "true"})");
  Configuration c = Configuration::load(file);
  EXPECT_EQ(enabled(c)[0], std::make_pair(T::au, true));
  EXPECT_FALSE(c.formats[1].enabled);
  EXPECT_FALSE(c.formats[2].enabled);
  EXPECT_EQ(c.formats[0].folder, root.home() + "/Library/Audio/Plug-Ins/Components");
  EXPECT_EQ(c.formats[1].folder, root.home() + "/Library/Audio/Plug-Ins/VST");

  test::writeFile(file, R"({"component_enabled": "true", "component_subFolder": "Mine",
                          "vst_enabled": "true", "vst_subFolder": "A/B", "vst_path": "/ignored"})");
  c = Configuration::load(file);
  // The subFolder value is appended, "A/B" as two levels, and vst_path is not used for vst.
  EXPECT_EQ(c.formats[0].folder, root.home() + "/Library/Audio/Plug-Ins/Components/Mine");
  EXPECT_EQ(c.formats[1].folder, root.home() + "/Library/Audio/Plug-Ins/VST/A/B");
}

TEST_F(ConfigurationTest, AFolderLeftAtAnEarlierBuildsDefaultMovesToThisPlatformsDefault) {
  // Earlier builds wrote the macOS folders under the same root; only exactly
  // those move. A format the window no longer offers goes off with its folder.
  const std::string r = root.root();
  test::writeFile(file, R"({"component_enabled": "true", "component_path": ")" + r +
                            R"(/Library/Audio/Plug-Ins/Components", "vst_enabled": "true", "vst_path": ")" + r +
                            R"(/Library/Audio/Plug-Ins/VST/Corvalynth", "vst3_enabled": "true", "vst3_path": ")" + r +
                            R"(/Library/Audio/Plug-Ins/VST3/Corvalynth/", "aaxplugin_enabled": "true",
                            "aaxplugin_path": "/Library/Application Support/Avid/Audio/Plug-Ins"})");
  const Configuration c = Configuration::load(file);
  // au's folder moved and, as au is not offered, it goes off; vst2 moved and stays on; aax keeps
  // its flag and its folder.
  EXPECT_EQ(enabled(c), (std::vector<std::pair<T, bool>>{
                            {T::au, false}, {T::vst2, true}, {T::vst3, true}, {T::aax, true},
                            {T::driftcell, true}, {T::bank, true}}));
  EXPECT_EQ(c.formats[0].folder, r + "/usr/local/lib/au/Corvalynth");
  EXPECT_EQ(c.formats[1].folder, r + "/usr/local/lib/vst/Corvalynth");
  // Not exactly the old default (a closing "/"; another root): the user's.
  EXPECT_EQ(c.formats[2].folder, r + "/Library/Audio/Plug-Ins/VST3/Corvalynth/");
  EXPECT_EQ(c.formats[3].folder, "/Library/Application Support/Avid/Audio/Plug-Ins");
}

TEST_F(ConfigurationTest, BrokenFileThrowsAndASaveNeverLeavesHalfAFile) {
  test::writeFile(file, "{ broken");
  // Both an unterminated object and 200000 nested braces surface as json_parser_error.
  EXPECT_THROW(Configuration::load(file), boost::property_tree::json_parser_error);
  test::writeFile(file, R"({"vst_enabled": "true", "x": )" + std::string(200000, '{'));
  EXPECT_THROW(Configuration::load(file), boost::property_tree::json_parser_error);

  // A save of the defaults gives the content that must survive the failing save below.
  Configuration().save(file);
  const std::string good = test::readFile(file);
  // A parent that is a file makes the save fail; the old file stays whole.
  EXPECT_THROW(Configuration().save(file + "/nested.conf"), std::exception);
  EXPECT_EQ(test::readFile(file), good);
}

TEST_F(ConfigurationTest, SetFormatFolder) {
  Configuration c;
  // An empty folder disables the format and keeps its default folder; a non-empty one enables it
  // and replaces the folder.
  c.setFormatFolder(T::vst2, "");
  EXPECT_FALSE(c.findFormat(T::vst2)->enabled);
  EXPECT_EQ(c.findFormat(T::vst2)->folder, root.root() + "/usr/local/lib/vst/Corvalynth");
  c.setFormatFolder(T::aax, "/a/b/c");
  EXPECT_TRUE(c.findFormat(T::aax)->enabled);
  EXPECT_EQ(c.findFormat(T::aax)->folder, "/a/b/c");
  c.setFormatFolder(T::au, "");
  EXPECT_FALSE(c.findFormat(T::au)->enabled);
}

}  // namespace
}  // namespace corvalynth
