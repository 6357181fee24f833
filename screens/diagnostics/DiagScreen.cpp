/*
 * Builds the support screen into a vertical list inside a scrolling frame. The list holds a title,
 * a paragraph naming the support address, a copy button and then the report's shown lines. The
 * frame supplies the Done button, which emits `done`. The report is gathered once, in the
 * constructor. The copy button puts the report's full text on the clipboard, and that text need
 * not match the lines shown.
 */
#include "screens/diagnostics/DiagScreen.h"

#include <boost/make_shared.hpp>

#include "BuildInfo.h"
#include "foundation/logging/Logging.h"
#include "platform/Clipboard.h"
#include "screens/diagnostics/ScreenBlocks.h"
#include "screens/diagnostics/SupportReport.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"
#include "ui/widgets/TextButton.h"

namespace corvalynth::ui {

DiagScreen::DiagScreen(boost::shared_ptr<Session> accountSession, boost::shared_ptr<PluginRepository> plugins,
                       boost::shared_ptr<Configuration> formats)
    : session(std::move(accountSession)), repository(std::move(plugins)), configuration(std::move(formats)) {
  const auto screen = self();
  setBackgroundColor(0xFF222222);
  content = boost::make_shared<VListContainer>();
  content->setHorizontalSizing(SizingFill);
  content->addChild(makeTitle(L"Need help?"));
  content->addChild(makeParagraph(std::wstring(L"Please contact ") + kSupportAddress +
                                  L".\nTo help diagnose your problem, we've gathered some information below that you "
                                  L"can paste in your email."));
  auto copyButton = makeActionButton(L"Copy info to clipboard.");
  copyButton->anchorAll(20, 65, 20, 65);
  copyButton->clicked.then(screen, this, &DiagScreen::copyToClipboard);
  content->addChild(copyButton);
  // The frame's Done button is connected to onDone. The report lines are added to `content` after
  // the frame has been given it, so they go into that same list object.
  auto doneButton = buildScrollingFrame(*this, content);
  doneButton->clicked.then(screen, this, &DiagScreen::onDone);
  gatherReport();
}

DiagScreen::~DiagScreen() = default;

void DiagScreen::gatherReport() {
  const SupportReport gathered = gatherSupportReport(repository, configuration);
  // This appends rather than assigns, so `report` holds exactly one report only while gatherReport
  // runs just once, from the constructor.
  report += gathered.text;
  auto spacer = boost::make_shared<UIComponent>();
  spacer->setFixedHeight(10);
  content->addChild(spacer);
  for (const std::wstring& line : gathered.shownLines) {
    auto label = makePlainLabel(line);
    label->setPadding(0, 65, 0, 65);
    label->setCached(false);
    content->addChild(label);
  }
  auto end = boost::make_shared<UIComponent>();
  end->setFixedHeight(70);
  content->addChild(end);
}

void DiagScreen::copyToClipboard() {
  if (!platform::setClipboardText(report)) logWarning(L"Could not copy the support information to the clipboard.");
}

void DiagScreen::onDone() {
  done.emit(*this);
}

}  // namespace corvalynth::ui
