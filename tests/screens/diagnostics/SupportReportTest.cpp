/*
 * Tests of the support report built by `gatherSupportReport`. They cover the full text for a
 * prepared tree of plug-in folders, bundles and a log, the quoting of odd folder and bundle names,
 * and the way a missing or long log is shown. Each test creates files under the fixture's root,
 * loads the repository, then compares the report's `text` and `shownLines`.
 */
#include "screens/diagnostics/SupportReport.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "sdk/src/common/util/TextUtils.h"
#include "tests/screens/diagnostics/DiagnosticsTestSupport.h"

namespace corvalynth::ui {
namespace {

using T = PluginFormatType;

// Adds log writing and UTF-8 to wide conversion to the diagnostics fixture.
class SupportReportTest : public test::DiagnosticsTest {
 protected:
  void writeLog(const std::string& text) { test::writeFile(logFilePath(), text); }
  static std::wstring wide(const std::string& text) { return utf8ToWide(text); }
};

TEST_F(SupportReportTest, TheWholeReportOfATree) {
  // The quotes and ampersand in this folder name check that folder paths appear in the report
  // unchanged.
  const std::string odd = root.path("Plug \"Ins\" & more");
  format(T::vst2).folder = odd;
  format(T::vst2).enabled = true;
  format(T::aax).enabled = true;      // its folder does not exist
  format(T::vst3).enabled = false;
  writeBundle(bundle(T::au, "EchoLane"), "1.2.3");
  writeBundle(bundle(T::vst2, "EchoLane"), "1.2.0");
  // An empty version shows as [0.0.0] in the scan. The bundle still names Glass Pad in the plug-in
  // info, with no formats listed.
  writeBundle(odd + "/GlassPad Old.vst", "");  // named after a plug-in, no version
  // A bundle that matches no plug-in appears in neither the plug-in info nor the scan listing.
  test::writeFile(odd + "/Other.vst/Contents/Info.plist", "");  // named after none
  test::writeFile(oldDataFolderPath() + "presets/x", "");
  loadRepository();
  boost::filesystem::create_directories(format(T::vst3).folder);
  // The report masks the session_id value as *** and keeps the rest of the line.
  writeLog("[INFO] getSession?session_id=secret&x=1 [done]\nlast line\n");

  const std::wstring data = wide(paths().dataFolder);
  const std::wstring au = wide(format(T::au).folder);
  const std::wstring vst3 = wide(format(T::vst3).folder);
  const std::wstring aax = wide(format(T::aax).folder);
  const std::wstring banks = wide(format(T::bank).folder);
  // Missing folders are followed by the error text on the same line as their path. The data folder
  // is wrapped in double quotes inside the single quotes, and the disabled VST3 folder is still
  // listed in the scan.
  const std::wstring expected =
      L"System Info:\n  " + osVersionString() + L"\n\n" +
      L"Configuration info:\n"
      L"  Corvalynth - '\"" + data + L"\"'\n"
      L"  Old Corvalynth folder present.\n"
      L"  AU - '" + au + L"'\n"
      L"  VST - '" + wide(odd) + L"'\n"
      L"  VST3 - 'Disabled'\n"
      L"  AAX - '" + aax + L"'\n"
      L"  Driftcell - '" + data + L"'\n"
      L"  Bank - '" + banks + L"'\n"
      L"\n\n"
      L"Plugin info:\n"
      L"  Echo Lane -  AU[1.2.3] VST[1.2.0]\n"
      L"  Glass Pad - \n\n"
      L"Plugin scan:"
      L"\n  " + wide(odd) + L"\n    \"EchoLane.vst\" [1.2.0]\n    \"GlassPad Old.vst\" [0.0.0]\n"
      L"\n  " + data + L"\n"
      L"\n  " + banks + L"Error: No such file or directory\n"
      L"\n  " + aax + L"Error: No such file or directory\n"
      L"\n  " + au + L"\n    \"EchoLane.component\" [1.2.3]\n"
      L"\n  " + vst3 + L"\n"
      L"\n\n"
      L"Log:\n"
      L"[INFO] getSession?session_id=***&x=1 [done]\nlast line\n"
      L"\n\n";
  const SupportReport report = gatherSupportReport(repository, configuration);
  EXPECT_EQ(report.text, expected);
  // With no line limit passed, the shown lines are exactly the text split at each newline.
  EXPECT_EQ(report.shownLines, split(expected, L'\n'));
  EXPECT_EQ(std::vector<std::wstring>(report.shownLines.end() - 3, report.shownLines.end()),
            (std::vector<std::wstring>{L"", L"", L""}));
}

TEST_F(SupportReportTest, QuotingAndRefusedRelativePaths) {
  format(T::vst2).folder = root.path("a\"b&c");
  writeBundle(root.path("elsewhere/EchoLane.vst"), "2.0.0");
  boost::filesystem::create_directories(format(T::vst2).folder);
  // The link's target lies outside the VST folder, and its name mixes an ampersand with a double
  // quote.
  boost::filesystem::create_symlink(root.path("elsewhere/EchoLane.vst"), format(T::vst2).folder + "/EchoLane&\".vst");
  loadRepository();
  const std::wstring text = gatherSupportReport(repository, configuration).text;
  EXPECT_NE(text.find(L"  Corvalynth - '\""), std::wstring::npos);
  // A link that leads out of its folder is listed with an empty path.
  EXPECT_NE(text.find(L"\n  " + wide(root.path("a\"b&c")) + L"\n    \"\" [2.0.0]\n"), std::wstring::npos) << wideToUtf8(text);
  EXPECT_EQ(test::countOf(text, L"a&\"b&&c"), 0u);  // folders are shown as text, not quoted

  // A real bundle's name is shown quoted, with each & doubled and each double quote preceded by &.
  // So EchoLane&"b.vst appears as EchoLane&&&"b.vst.
  writeBundle(format(T::vst2).folder + "/EchoLane&\"b.vst", "1.0.0");
  const std::wstring again = gatherSupportReport(repository, configuration).text;
  EXPECT_NE(again.find(L"\"EchoLane&&&\"b.vst\" [1.0.0]"), std::wstring::npos);
}

TEST_F(SupportReportTest, AMissingLogAndALongLog) {
  // With no log file the Log section is empty and only the trailing blank lines follow it.
  const SupportReport empty = gatherSupportReport(repository, configuration);
  EXPECT_TRUE(empty.text.ends_with(L"\n\nLog:\n\n\n"));

  std::string log;
  for (int line = 1; line <= 10; ++line) log += "line " + std::to_string(line) + "\n";
  writeLog(log);
  // The limit of 4 affects only `shownLines`: `text` still holds all ten log lines, while the
  // shown lines get a note about the limit in front of the log's tail.
  const SupportReport report = gatherSupportReport(repository, configuration, 4);
  EXPECT_TRUE(report.text.ends_with(L"Log:\n" + wide(log) + L"\n\n"));
  const std::vector<std::wstring> tail(report.shownLines.end() - 8, report.shownLines.end());
  EXPECT_EQ(tail, (std::vector<std::wstring>{
                      L"Log:",
                      L"(Only the last 4 lines of the log are shown here; \"Copy info to clipboard.\" copies all of it.)",
                      L"line 8", L"line 9", L"line 10", L"", L"", L""}))
      << wideToUtf8(join(tail, L"|"));
}

}  // namespace
}  // namespace corvalynth::ui
