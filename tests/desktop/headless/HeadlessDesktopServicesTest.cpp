/*
 * Tests the process-wide desktop services slot and the headless implementation. The headless
 * implementation records each call in public vectors and returns answers preset in its fields. One
 * test installs it and checks that calls through desktopServices() land there. The other checks
 * that a message box is written to standard error as UTF-8.
 */
#include "desktop/headless/HeadlessDesktopServices.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "tests/support/ScopedGlobal.h"

namespace corvalynth::platform {
namespace {

TEST(DesktopServices, CallsReachTheInstalledServices) {
  // Restores an empty slot when the test scope ends, so the headless services installed here don't
  // outlive the test.
  test::ScopedRestore uninstall([] { installDesktopServices(nullptr); });
  installDesktopServices(nullptr);
  // With nothing installed, desktopServices() throws logic_error.
  EXPECT_THROW(desktopServices(), std::logic_error);

  auto headless = std::make_shared<HeadlessDesktopServices>();
  headless->chosenFolder = "/chosen";
  headless->trashSucceeds = false;
  installDesktopServices(headless);
  DesktopServices& desktop = desktopServices();
  desktop.openUrl(L"https://www.example.com/a b");
  desktop.revealPath("/some/folder");
  // With trashSucceeds set to false, moveToTrash returns false, yet the path is still recorded in
  // trashedPaths.
  EXPECT_FALSE(desktop.moveToTrash("/old"));
  EXPECT_EQ(desktop.chooseFolder(L"Choose the VST folder", "/start"), "/chosen");

  EXPECT_EQ(headless->openedUrls, std::vector<std::wstring>{L"https://www.example.com/a b"});
  EXPECT_EQ(headless->revealedPaths, std::vector<std::string>{"/some/folder"});
  EXPECT_EQ(headless->trashedPaths, std::vector<std::string>{"/old"});
  EXPECT_EQ(headless->folderChooserTitles, std::vector<std::wstring>{L"Choose the VST folder"});
}

TEST(DesktopServices, HeadlessMessageBoxWritesToStandardError) {
  HeadlessDesktopServices desktop;
  testing::internal::CaptureStderr();
  desktop.showMessageBox(L"Fatal error", L"We are sorry.\n\u00e9 Unknown error.");
  // The é (U+00E9) reaches stderr as its two UTF-8 bytes. The title and the body each end with a
  // newline.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Fatal error\nWe are sorry.\n\xC3\xA9 Unknown error.\n");
  EXPECT_EQ(desktop.messages,
            (std::vector<HeadlessDesktopServices::Message>{{L"Fatal error", L"We are sorry.\n\u00e9 Unknown error."}}));
}

}  // namespace
}  // namespace corvalynth::platform
