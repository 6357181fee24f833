/*
 * Builds the repair screen from the process-wide findings of FixScreen::scan. rebuild clears the
 * screen, rescans with force and lists each problem found with a button that fixes it. Each fix
 * records the paths it tried in `attemptedPaths` and ends by rebuilding. That rebuild shows a
 * warning line under any section whose attempted paths the fresh scan found again.
 * `attemptedPaths` is emptied at the end of every rebuild, so a warning appears only right after
 * the fix that caused it.
 */
#include "screens/diagnostics/FixScreen.h"

#include <boost/make_shared.hpp>

#include "foundation/files/FileSystem.h"
#include "foundation/files/Paths.h"
#include "foundation/logging/Logging.h"
#include "foundation/process/OsHelpers.h"
#include "platform/DesktopServices.h"
#include "privileged/CommandTask.h"
#include "screens/diagnostics/DiagnosticsSettings.h"
#include "screens/diagnostics/MissingFiles.h"
#include "screens/diagnostics/RepairController.h"
#include "screens/diagnostics/ScreenBlocks.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/core/UIEvents.h"
#include "ui/widgets/GridContainer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

namespace fs = boost::filesystem;

namespace {

// path.string() is read as UTF-8.
std::wstring pathText(const fs::path& path) {
  return utf8ToWide(path.string());
}

// A row across the width with the paragraph's padding.
boost::shared_ptr<UIComponent> makeRow() {
  auto row = boost::make_shared<UIComponent>();
  row->setHorizontalSizing(SizingFill);
  row->setPadding(20, 65, 10, 65);
  return row;
}

// The folder's path, underlined, that reveals the folder when pressed.
boost::shared_ptr<UIComponent> makeFolderItem(const fs::path& folder) {
  auto item = boost::make_shared<UIComponent>();
  item->setHorizontalSizing(SizingFill);
  item->setVerticalSizing(SizingCentre);
  auto label = makePlainLabel(pathText(folder));
  label->setStyles(headingStyle());
  item->addChild(label);
  item->setStyle<styles::TextUnderline>(true);
  item->setStyle<styles::MouseCursor>(MouseCursor::getSystemCursor(1));
  item->setMouseEnabled(true);
  // The handler captures a string copy of the path, so it does not depend on the caller's
  // `folder`.
  item->getMouseEventSlot(1, 0).connect(item, [path = folder.string()](MouseEvent&) {
    platform::desktopServices().revealPath(path);
  });
  return item;
}

boost::shared_ptr<GridContainer> makeFolderGrid() {
  // Two columns, with the second one stretched. Callers add a button and then its folder item for
  // each row, so the path takes the width the button leaves.
  auto grid = boost::make_shared<GridContainer>(1);
  grid->setHorizontalSizing(SizingFill);
  grid->setPadding(20, 65, 10, 65);
  grid->setColumns(2);
  grid->setStretchColumn(1);
  grid->setColumnGap(20);
  grid->setRowGap(10);
  return grid;
}

// False for an empty `paths`.
bool anyAttempted(const std::vector<fs::path>& paths, const std::set<fs::path>& attempted) {
  for (const fs::path& path : paths) {
    if (attempted.count(path)) return true;
  }
  return false;
}

// Folders holding duplicates, each once, in path order.
std::set<fs::path> duplicateFolders() {
  // The set keeps each parent once, so /a/X.vst3 and /a/Y.vst3 give a single /a row and a single
  // Clean button.
  std::set<fs::path> folders;
  for (const fs::path& path : FixScreen::duplicatePaths()) folders.insert(path.parent_path());
  return folders;
}

}  // namespace

FixScreen::FixScreen(boost::shared_ptr<RepairController> repairController,
                     boost::shared_ptr<PluginRepository> pluginRepository,
                     boost::shared_ptr<CommandClient> client, boost::shared_ptr<Configuration> formats,
                     boost::shared_ptr<DataLoader> loader)
    : controller(repairController), repository(std::move(pluginRepository)), commandClient(std::move(client)),
      configuration(std::move(formats)), dataLoader(std::move(loader)) {
  // The first scan and build happen here, so the screen has content as soon as it is made.
  setBackgroundColor(0xFF222222);
  rebuild();
}

FixScreen::~FixScreen() = default;

void FixScreen::rebuild() {
  removeAllChildren();
  // `force` is true, so every rebuild replaces the static findings, including those left by an
  // earlier scan elsewhere in the process.
  scan(repository, commandClient, configuration, dataLoader, true);
  MissingFiles missing;
  try {
    missing = findMissingFiles(repository, commandClient, dataLoader, false);
  } catch (const std::exception& exception) {
    // On failure `missing` stays empty, so the inconsistency section shows no texts and no Repair
    // button.
    logWarning(L"Could not check the installed plugins: " + utf8ToWide(exception.what()));
  }
  auto sections = boost::make_shared<VListContainer>();
  sections->setHorizontalSizing(SizingFill);  // the paragraphs wrap at the screen's width
  buildSections(*sections, missing.texts);
  auto doneButton = buildScrollingFrame(*this, sections);
  doneButton->clicked.then(self(), this, &FixScreen::onDone);
  // This runs after buildSections has read the set, so the attempts of one fix affect only this
  // rebuild.
  attemptedPaths.clear();
}

void FixScreen::buildSections(VListContainer& list, const std::set<std::wstring>& missingTexts) {
  const auto screen = self();
  const bool osUnsupported = isOsVersionUnsupported();
  // The no-issues test asks inconsistent() and does not look at `missingTexts`.
  if (!oldDataFolderExists() && !osUnsupported && duplicatePaths().empty() && oldBundlePaths().empty() &&
      !inconsistent()) {
    attemptedPaths.clear();
    list.addChild(makeTitle(L"No issues found."));
    list.addChild(makeParagraph(L"There may be more problems in the world, but none this installer could detect."));
    return;
  }
  list.addChild(makeTitle(L"Potential issues found."));

  // Added under a section when a path that the last fix tried to remove is still among this scan's
  // findings.
  const auto addProblemLine = [&] {
    auto row = makeRow();
    auto label = makePlainLabel(
        L"There seems to have been a problem cleaning up and some files still remain.");
    label->setPadding(2, 5, 2, 5);
    label->setBackgroundColor<styles::AlertColor>();  // the screen's alert colour, inherited
    label->setStyle<styles::TextColor>(0xFFFFFFFF);
    row->addChild(label);
    list.addChild(row);
  };

  if (osUnsupported) {
    list.addChild(makeParagraph(
        L"You seem to be running an older, unsupported, version of your opearting system. Corvalynth do not "
        L"guarantee functionality on this OS version (" +
        osVersionString() + L")."));
  }

  if (oldDataFolderExists()) {
    const std::string folder = oldDataFolderPath();
    list.addChild(makeParagraph(
        L"Old Corvalynth data files was found. Unless something has been manually put there, it's safe to remove.\n"
        L"Click 'Delete' to delete the folder below, or click the folder to inspect the contents."));
    // Only a failed trash records this path, so the warning means the move to the trash did not
    // happen.
    if (attemptedPaths.count(folder)) addProblemLine();
    auto grid = makeFolderGrid();
    auto button = makeActionButton(L"Delete");
    // The path is captured when the section is built. trashOldDataFolder compares it with the
    // current old data folder again before acting.
    button->clicked.then(screen, [this, folder] { trashOldDataFolder(folder); });
    grid->addChild(button);
    grid->addChild(makeFolderItem(folder));
    list.addChild(grid);
  }

  if (!oldBundlePaths().empty()) {
    const DiagnosticsSettings& settings = diagnosticsSettings();
    auto paragraph = makeParagraph(
        L"The version of Tuttipak currently installed is no longer supported. It is still possible to use Tuttipak, "
        L"but you will need to install it using a separate installer.\nVisit [c=url|" +
        settings.oldProductPageText +
        L"] for downloads and more information.\nClick 'Uninstall' to automatically remove old Tuttipak files.");
    // The link text comes from oldProductPageText, but activation opens oldProductPageUrl, so the
    // two may differ.
    paragraph->linkActivated.then(screen, &FixScreen::openProductPage);
    list.addChild(paragraph);
    // For example, if Tuttipak.vst3 was in the last removal and the rescan finds it again, the
    // warning is shown.
    if (anyAttempted(oldBundlePaths(), attemptedPaths)) addProblemLine();
    auto row = makeRow();
    auto button = makeActionButton(L"Uninstall old Tuttipak files");
    button->clicked.then(screen, this, &FixScreen::uninstallOldBundles);
    row->addChild(button);
    list.addChild(row);
  }

  if (!missingTexts.empty()) {
    list.addChild(makeParagraph(
        L"Some plugins seem to be in an inconsistent state.\nClick 'Repair' to try to reinstall any missing files."));
    auto texts = boost::make_shared<VListContainer>();
    texts->setHorizontalSizing(SizingFill);
    texts->setPadding(10, 65, 10, 65);
    texts->setSpacing(5);
    // Each text gets a leading em dash, and the Repair button goes after the last one.
    for (const std::wstring& text : missingTexts) texts->addChild(makePlainLabel(L"\u2014 " + text));
    auto button = makeActionButton(L"Repair");
    button->anchorTop(15);
    button->clicked.then(screen, this, &FixScreen::repair);
    texts->addChild(button);
    list.addChild(texts);
  }

  if (!duplicatePaths().empty()) {
    list.addChild(makeParagraph(
        L"Duplicate plugin installations have been found in folders other than those specified in the "
        L"configuration screen.\nWhile this is not necessarily a problem, it might confuse your DAW.\nClick 'Clean' "
        L"to automatically remove detected Corvalynth plugins from the folders below, or click the folder to "
        L"inspect the contents."));
    if (anyAttempted(duplicatePaths(), attemptedPaths)) addProblemLine();
    auto grid = makeFolderGrid();
    // One Clean button for each folder. Pressing it removes only that folder's duplicates.
    for (const fs::path& folder : duplicateFolders()) {
      auto button = makeActionButton(L"Clean");
      button->clicked.then(screen, [this, folder] { cleanDuplicates(folder); });
      grid->addChild(button);
      grid->addChild(makeFolderItem(folder));
    }
    list.addChild(grid);
  }
}

void FixScreen::removePaths(const std::vector<fs::path>& paths, const std::wstring& failureText) {
  for (const fs::path& path : paths) {
    // The path is recorded before the delete whatever its outcome. The warning line rests on the
    // rescan finding the path again, not on the task's state.
    attemptedPaths.insert(path);
    const auto task = CommandTask::deletePath(*commandClient, path.string());
    // Each delete runs to completion before the next one starts. A failure is logged and the loop
    // goes on.
    task->runUntilDone();
    if (task->state() != TaskState::done) {
      // For example: "Could not remove '/x/Tuttipak.vst3': " followed by the error text.
      logWarning(failureText + pathText(path) + L"': " + task->error().toText());
    }
  }
}

void FixScreen::uninstallOldBundles() {
  const std::vector<fs::path> bundles = oldBundlePaths();
  removePaths(bundles, L"Could not remove '");
  // The rescan shows which bundles are left.
  rebuild();
}

void FixScreen::cleanDuplicates(const fs::path& folder) {
  std::vector<fs::path> inFolder;
  for (const fs::path& path : duplicatePaths()) {
    // Only what is still a real folder bundle is removed.
    if (path.parent_path() == folder && isFolderBundle(path)) inFolder.push_back(path);
  }
  removePaths(inFolder, L"Could not clean '");
  rebuild();
}

void FixScreen::trashOldDataFolder(const std::string& path) {
  // Never the data folder in use, whatever the path says.
  if (path == oldDataFolderPath() && oldDataFolderExists()) {
    if (!platform::desktopServices().moveToTrash(path)) {
      logWarning(L"Could not trash '" + utf8ToWide(path) + L"'");
      // Only a failure is recorded. After a successful trash the rescan should no longer find the
      // folder.
      attemptedPaths.insert(path);
    }
  }
  // Rebuilds even when the path no longer matched and nothing was done.
  rebuild();
}

void FixScreen::repair() {
  // The missing files are looked up again at click time instead of reusing what the rebuild found.
  const MissingFiles missing = findMissingFiles(repository, commandClient, dataLoader, false);
  // If the controller is gone, the click does nothing. The screen is not rebuilt here.
  if (const auto alive = controller.lock()) alive->reinstallPlugins(missing.plugins);
}

void FixScreen::openProductPage() {
  platform::desktopServices().openUrl(diagnosticsSettings().oldProductPageUrl);
}

void FixScreen::onDone() {
  done.emit(*this);
}

}  // namespace corvalynth::ui
