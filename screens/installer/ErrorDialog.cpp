#include "screens/installer/ErrorDialog.h"

#include <boost/make_shared.hpp>

#include "server/HTTPRequestTask.h"
#include "server/Session.h"
#include "ui/core/Insets.h"

namespace corvalynth::ui {

std::wstring withoutSessionIds(const std::wstring& text) {
  std::wstring result = maskSessionId(text);
  const boost::shared_ptr<Session> session = Session::get();
  const std::wstring id = session ? session->id() : std::wstring();
  if (id.empty()) return result;
  for (std::size_t at = result.find(id); at != std::wstring::npos; at = result.find(id, at + 3)) {
    result.replace(at, id.size(), L"***");
  }
  return result;
}

ErrorDialog::ErrorDialog(const Error& error, bool, ClipboardWriter) {
  const ErrorUserText text = error.toUserText();
  message = withoutSessionIds(text.summary);
  details = withoutSessionIds(text.full);
  setHorizontalSizing(SizingCentre);
  setVerticalSizing(SizingCentre);
  setBackgroundColor(0xFF000000);
  setPadding(20, 40, 20, 40);
}

ErrorDialog::~ErrorDialog() = default;

void showDialogOverlay(const boost::shared_ptr<UIComponent>& root, const boost::shared_ptr<UIComponent>& dialog) {
  auto layer = boost::make_shared<UIComponent>();
  layer->anchorAll(0);
  layer->setBackgroundColor(0x80000000);
  layer->addChild(dialog);
  layer->childRemoved.connect(layer, [](UIComponent& host, int, const boost::shared_ptr<UIComponent>&) {
    if (host.getChildren().empty()) host.removeFromParent();
  });
  root->addChild(layer);
}

}  // namespace corvalynth::ui
