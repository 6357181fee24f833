/*
 * Tests parseReleaseIndex, which reads a JSON release index into a list of releases and a list of
 * plugins and returns the "plugins" array it chooses, and writePluginList, which saves that array.
 * The fixture clears both lists before each parse and offers lookups by version and by id. The
 * tests pin the date and flag conversions, which broken releases abort the parse, the newest-first
 * order, the choice of array, how plugin entries merge across releases, which names are refused,
 * and the written file's form and permissions.
 */
#include "repository/ReleaseIndex.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "tests/support/TempRoot.h"

namespace corvalynth {
namespace {

namespace pt = boost::property_tree;

class ReleaseIndexTest : public ::testing::Test {
 protected:
  boost::optional<pt::ptree> parse(const std::string& document) {
    // Clearing first means each check sees only this parse's output; a parse that throws keeps
    // whatever it had already added.
    plugins.clear();
    releases.clear();
    return parseReleaseIndex(document, configuration, plugins, releases);
  }
  std::vector<PackedVersion> versions() const {
    std::vector<PackedVersion> result;
    for (const Release& r : releases) result.push_back(r.version);
    return result;
  }
  const Release& release(PackedVersion version) const {
    for (const Release& r : releases) {
      if (r.version == version) return r;
    }
    // Throwing makes a missing version fail the test instead of handing back an invalid reference.
    throw std::runtime_error("no release");
  }
  boost::shared_ptr<Plugin> plugin(const std::wstring& id) const {
    for (const auto& p : plugins) {
      if (p->id() == id) return p;
    }
    return {};
  }
  // The "id" of the first entry of a chosen "plugins" array.
  static std::string chosenId(const boost::optional<pt::ptree>& chosen) {
    // An empty result stands for no chosen array; front() assumes the chosen array has at least
    // one entry.
    return chosen ? chosen->front().second.get<std::string>("id") : "";
  }

  test::TempRoot root;
  boost::shared_ptr<Configuration> configuration = boost::make_shared<Configuration>();
  PluginList plugins;
  ReleaseList releases;
};

TEST_F(ReleaseIndexTest, OneReleaseWithoutPlugins) {
  // A release without plugins yields no chosen array; 86400 seconds become day 1.
  EXPECT_FALSE(parse(R"({"releases": [{"version": 65793, "date": 86400, "notes": "First"}]})"));
  ASSERT_EQ(releases.size(), 1u);
  EXPECT_EQ(releases[0].version, 65793u);
  EXPECT_EQ(releases[0].date, 1);
  EXPECT_EQ(releases[0].notes, L"First");
  EXPECT_FALSE(releases[0].preview);
  EXPECT_TRUE(releases[0].pluginVersionData.empty());
  EXPECT_TRUE(plugins.empty());

  // A missing releases key or an empty array gives no releases and no error.
  EXPECT_FALSE(parse(R"({"other": 1})"));
  EXPECT_TRUE(releases.empty());
  EXPECT_FALSE(parse(R"({"releases": []})"));
  EXPECT_TRUE(releases.empty());
}

TEST_F(ReleaseIndexTest, DatesAndPreviewFlags) {
  // Dates are seconds turned into whole days, rounded down: -1 is day -1, 86399 is day 0, -86401
  // is day -2; a quoted number works too, 1706659200 / 86400 = 19753.
  const std::pair<std::string, std::int32_t> dates[] = {
      {"-1", -1}, {"0", 0}, {"86399", 0}, {"86400", 1}, {"-86400", -1}, {"-86401", -2}, {"\"1706659200\"", 19753}};
  for (const auto& [date, day] : dates) {
    parse(R"({"releases": [{"version": 1, "notes": "", "date": )" + date + "}]}");
    EXPECT_EQ(releases.at(0).date, day) << date;
  }
  // Of these, only true, "true" and 1 set preview; "yes" and 2 count as false.
  const std::pair<std::string, bool> previews[] = {
      {"true", true}, {"\"true\"", true}, {"1", true}, {"false", false}, {"0", false}, {"\"yes\"", false}, {"2", false}};
  for (const auto& [preview, expected] : previews) {
    parse(R"({"releases": [{"version": 1, "notes": "", "date": 0, "preview": )" + preview + "}]}");
    EXPECT_EQ(releases.at(0).preview, expected) << preview;
  }
}

TEST_F(ReleaseIndexTest, BrokenReleasesFailTheParse) {
  const std::string good = R"({"version": 65536, "date": 0, "notes": "ok"})";
  // Each must fail: a missing version, date or notes, a dotted version, 4294967296 (one past 32
  // bits), a date with a fraction or an exponent, and a negative version, even quoted with a
  // leading space.
  const std::string broken[] = {
      R"({"date": 0, "notes": ""})",                        R"({"version": 1, "notes": ""})",
      R"({"version": 1, "date": 0})",                       R"({"version": "1.2.3", "date": 0, "notes": ""})",
      R"({"version": 4294967296, "date": 0, "notes": ""})", R"({"version": 1, "date": 1.5, "notes": ""})",
      R"({"version": 1, "date": 1e5, "notes": ""})",
      R"({"version": -1, "date": 0, "notes": ""})",         R"({"version": " -65536", "date": 0, "notes": ""})",
  };
  for (const std::string& release : broken) {
    // The good release comes first, so it is already stored when the broken one throws.
    EXPECT_THROW(parse(R"({"releases": [)" + good + "," + release + "]}"), pt::ptree_error) << release;
    EXPECT_EQ(versions(), std::vector<PackedVersion>{65536}) << "what came before stays";
  }
  // Malformed JSON throws the parser's own error.
  EXPECT_THROW(parse(R"({"releases": [)"), pt::json_parser_error);
}

TEST_F(ReleaseIndexTest, ReleasesNewestFirstAndStable) {
  parse(R"({"releases": [
    {"version": 65536, "date": 0, "notes": "a"},
    {"version": 66048, "date": 0, "notes": "b"},
    {"version": 65792, "date": 0, "notes": "c"},
    {"version": 66048, "date": 0, "notes": "d"}]})");
  // 65536, 65792 and 66048 are 0x010000, 0x010100 and 0x010200; sorting is newest first and
  // stable, so the two 66048 releases keep document order, b before d.
  ASSERT_EQ(versions(), (std::vector<PackedVersion>{0x010200, 0x010200, 0x010100, 0x010000}));
  EXPECT_EQ(releases[0].notes, L"b");
  EXPECT_EQ(releases[1].notes, L"d");
}

TEST_F(ReleaseIndexTest, ChosenPluginList) {
  const auto release = [](const std::string& version, const std::string& id, bool preview = false) {
    return R"({"version": )" + version + R"(, "date": 0, "notes": "", "preview": )" + (preview ? "true" : "false") +
           R"(, "plugins": [{"id": ")" + id + R"("}]})";
  };
  // The chosen array is the plugins of the newest non-preview release: a preview 66048 loses to
  // 65792, equal versions pick the first listed, and an all-preview index gives none. A version-0
  // release is not chosen, and a newer release without plugins is passed over for one that has
  // them.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{release("65536", "old"), release("66048", "preview", true), release("65792", "newest")}, "newest"},
      {{release("65792", "first"), release("65792", "second")}, "first"},
      {{release("65792", "p1", true), release("66048", "p2", true)}, ""},
      {{release("0", "zero"), release("65536", "preview", true)}, ""},
      {{R"({"version": 70000, "date": 0, "notes": ""})", release("65536", "with")}, "with"},
  };
  for (const auto& [list, expected] : cases) {
    std::string document = R"({"releases": [)";
    for (std::size_t i = 0; i < list.size(); ++i) document += (i ? "," : "") + list[i];
    EXPECT_EQ(chosenId(parse(document + "]}")), expected) << document;
  }
}

TEST_F(ReleaseIndexTest, PluginEntries) {
  parse(R"({"releases": [
    {"version": 65536, "date": 0, "notes": "old", "plugins": [
      {"id": "echo", "displayName": "Echo Old", "fileName": "Echo", "packageMac": "Echo-1.0.0.zip", "formats": ["au"]},
      {"displayName": "No id", "fileName": "X", "packageMac": "X.zip"},
      {"id": "late", "fileName": "Late", "packageMac": "Late.zip"},
      {"id": "nopackage", "displayName": "No package", "fileName": "NoPackage"}]},
    {"version": 65792, "date": 0, "notes": "new", "dependencies": {"Runtime": "R-1.zip", "Runtime": "R-2.zip", "Z": "Z.zip"},
     "plugins": [
      {"id": "echo", "displayName": "Echo New", "fileName": "Other", "packageMac": "Echo-first.zip",
       "formats": ["vst2"]},
      {"id": "echo", "packageMac": "Echo-1.1.0.zip", "packagePresets": "Echo-Presets.zip",
       "dependencies": ["Runtime", "Missing", "Runtime"], "formats": ["vst3", "au", "vst3"]},
      {"id": "late", "displayName": "Late", "fileName": "Late", "packageMac": "Late.zip",
       "packagePresets": "Late-Presets.zip", "dependencies": ["Runtime", "Missing", "Runtime"],
       "formats": ["vst3", "au", "vst3"]}]}]})");

  // Plugins are created in the order their ids first appear in the document: echo and nopackage
  // from the old release, late only from the new one, since its old entry lacks displayName. The
  // entry without id is dropped.
  ASSERT_EQ(plugins.size(), 3u);
  EXPECT_EQ(plugins[0]->id(), L"echo");
  EXPECT_EQ(plugins[1]->id(), L"nopackage");
  EXPECT_EQ(plugins[2]->id(), L"late");
  EXPECT_EQ(plugins[0]->displayName(), L"Echo Old");  // the first entry names it
  // Later entries do not rename it: the fileName "Other" from the new release is ignored.
  EXPECT_EQ(plugins[0]->fileName(), L"Echo");
  // Each release that lists echo adds its version; formats come only from counted entries, so the
  // duplicate's vst3 never arrives.
  EXPECT_EQ(plugins[0]->versions(), (std::set<PackedVersion>{0x010000, 0x010100}));
  EXPECT_EQ(plugins[0]->formatKeys(), (std::set<std::wstring>{L"au", L"vst2"}));
  EXPECT_EQ(plugins[2]->versions(), std::set<PackedVersion>{0x010100});

  const Release& newest = release(0x010100);
  // The release's dependencies object repeats a key; the last value wins, R-2.zip.
  EXPECT_EQ(newest.dependencies, (std::map<std::wstring, std::wstring>{{L"Runtime", L"R-2.zip"}, {L"Z", L"Z.zip"}}));
  // A plug-in listed twice in a release: the first entry counts, the second changes nothing.
  const PluginVersionData& echo = newest.pluginVersionData.at(L"echo");
  EXPECT_EQ(echo.packageFile, L"Echo-first.zip");
  EXPECT_EQ(echo.packagePresets, L"");
  EXPECT_TRUE(echo.dependencies.empty());
  EXPECT_EQ(echo.formats, (std::set<std::wstring>{L"vst2"}));
  EXPECT_NE(readLogFile().find(L"Skipping plugin entry of release 1.1.0: the plug-in \"echo\" is listed more than once; "
                               L"the first entry counts."),
            std::wstring::npos)
      << readLogFile();
  const PluginVersionData& late = newest.pluginVersionData.at(L"late");
  EXPECT_EQ(late.packagePresets, L"Late-Presets.zip");
  // A plugin's own dependency names are kept as listed, duplicates and unknown names included; its
  // formats form a set, so the repeated vst3 collapses.
  EXPECT_EQ(late.dependencies, (std::vector<std::wstring>{L"Runtime", L"Missing", L"Runtime"}));
  EXPECT_EQ(late.formats, (std::set<std::wstring>{L"au", L"vst3"}));

  const Release& oldest = release(0x010000);
  // An entry without packagePresets gets an empty one.
  EXPECT_EQ(oldest.pluginVersionData.at(L"echo").packagePresets, L"");
  EXPECT_EQ(oldest.pluginVersionData.count(L"late"), 0u);  // skipped: it could not create the plug-in
  // An entry without packageMac records no version data, yet its plugin still gains that release's
  // version.
  EXPECT_EQ(oldest.pluginVersionData.count(L"nopackage"), 0u);
  EXPECT_EQ(plugins[1]->versions(), std::set<PackedVersion>{0x010000});
}

TEST_F(ReleaseIndexTest, FreeMarkComesFromTheEntryThatCreatesThePlugin) {
  const auto entry = [](const std::string& id, const std::string& free) {
    // Builds a plugin entry; an empty free leaves the key out.
    return R"({"id": ")" + id + R"(", "displayName": "D", "fileName": "F", "packageMac": "P.zip")" +
           (free.empty() ? "" : R"(, "free": )" + free) + "}";
  };
  parse(R"({"releases": [{"version": 2, "date": 0, "notes": "", "plugins": [)" + entry("a", "true") + "," +
        entry("b", "false") + "," + entry("c", "1") + "," + entry("d", "") + "," + entry("e", "\"yes\"") +
        R"(]}, {"version": 1, "date": 0, "notes": "", "plugins": [)" + entry("a", "false") + "," + entry("b", "true") +
        "," + entry("d", "true") + "]}]}");
  // free is read once, from the entry that creates the plugin: a stays true though version 1 says
  // false, and d stays false though version 1 says true. Only true counts; 1 and "yes" give false.
  const std::pair<std::wstring, bool> expected[] = {{L"a", true}, {L"b", false}, {L"c", false}, {L"d", false}, {L"e", false}};
  for (const auto& [id, free] : expected) {
    ASSERT_TRUE(plugin(id)) << id;
    EXPECT_EQ(plugin(id)->free(), free) << id;
  }
}

TEST_F(ReleaseIndexTest, NamesThatAreNoPlainFileNamesAreRefused) {
  // Each puts an unsafe value into id, fileName, packageMac, packagePresets or a dependency name.
  const std::string entries[] = {
      R"({"id": "../evil", "displayName": "Evil", "fileName": "Evil", "packageMac": "E.zip"})",
      R"({"id": "evil", "displayName": "Evil", "fileName": "../Evil", "packageMac": "E.zip"})",
      R"({"id": "evil", "displayName": "Evil", "fileName": "Evil", "packageMac": "../../E.zip"})",
      R"({"id": "evil", "displayName": "Evil", "fileName": "Evil", "packageMac": "E.zip", "packagePresets": ".."})",
      R"({"id": "evil", "displayName": "Evil", "fileName": "Evil", "packageMac": "E.zip", "dependencies": ["a/b"]})",
  };
  for (const std::string& entry : entries) {
    parse(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [)" + entry +
          R"(, {"id": "good", "displayName": "Good", "fileName": "Good", "packageMac": "G.zip"}]}]})");
    // The unsafe entry is skipped as a whole, and the good entry after it is still read.
    ASSERT_EQ(plugins.size(), 1u) << entry;
    EXPECT_EQ(plugins[0]->id(), L"good");
    EXPECT_EQ(releases.at(0).pluginVersionData.size(), 1u) << entry;
  }
  // The display name is only shown: any text will do.
  parse(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [
    {"id": "ab", "displayName": "A/B", "fileName": "AB", "packageMac": "AB.zip"}]}]})");
  ASSERT_TRUE(plugin(L"ab"));
  EXPECT_EQ(plugin(L"ab")->displayName(), L"A/B");
  // A known plug-in is not touched by a refused entry either.
  parse(R"({"releases": [{"version": 65536, "date": 0, "notes": "", "plugins": [
    {"id": "good", "displayName": "Good", "fileName": "Good", "packageMac": "G.zip"}]},
    {"version": 65537, "date": 0, "notes": "", "plugins": [{"id": "good", "packageMac": "/etc/passwd"}],
     "dependencies": {"..": "R.zip", "Runtime": "../R.zip", "Fine": "F.zip"}}]})");
  // The refused entry for good in 65537 adds neither a version to the plugin nor version data to
  // the release.
  EXPECT_EQ(plugins.at(0)->versions(), std::set<PackedVersion>{65536});
  EXPECT_TRUE(release(65537).pluginVersionData.empty());
  // Release-level dependencies are checked pair by pair: a bad key or a bad value drops only that
  // pair.
  EXPECT_EQ(release(65537).dependencies, (std::map<std::wstring, std::wstring>{{L"Fine", L"F.zip"}}));
  EXPECT_NE(readLogFile().find(L"Skipping plugin entry of release 1.0.1: The value \"/etc/passwd\" of \"packageMac\" "
                               L"is not a plain file name."),
            std::wstring::npos)
      << readLogFile();
}

TEST_F(ReleaseIndexTest, PluginListFileIsTheChosenArrayOnOneLine) {
  auto chosen = parse(R"({"releases": [{"version": 65536, "date": 0, "notes": "",
    "plugins": [{"id": "x", "unread": 3, "formats": [], "url": "a/b", "flag": true}]}]})");
  ASSERT_TRUE(chosen);
  // The file holds {"plugins": chosen} on one line; every value is written as a string, since the
  // tree stores only text, and a slash is written escaped.
  writePluginList(*chosen);
  // The file lives in the user cache folder as index.json.
  EXPECT_EQ(cachedIndexPath(), paths().userCacheFolder + "index.json");
  EXPECT_EQ(test::readFile(cachedIndexPath()),
            "{\"plugins\":[{\"id\":\"x\",\"unread\":\"3\",\"formats\":\"\",\"url\":\"a\\/b\",\"flag\":\"true\"}]}\n");
  // The account's own file: others read it, only the account changes it.
  EXPECT_EQ(boost::filesystem::status(cachedIndexPath()).permissions() & 0777, 0644);

  // A place that cannot take the file fails the write and keeps nothing half-written.
  boost::filesystem::remove(cachedIndexPath());
  // A non-empty directory now occupies the file's path, so the file cannot replace it.
  boost::filesystem::create_directories(cachedIndexPath() + "/occupied");
  EXPECT_THROW(writePluginList(*chosen), std::exception);
}

}  // namespace
}  // namespace corvalynth
