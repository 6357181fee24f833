/*
 * Gives every UIWindow operation a body that does nothing and answers as a never-created window
 * would: false, empty strings, zero points, a null view, an empty UI, scale 1 and an error for
 * file drags. The one live behaviour is close-request wiring: the constructor subscribes
 * onCloseRequested to closeRequested, and that handler calls the virtual close, so a back end's
 * own close runs.
 */
#include "platform/UIWindow.h"

namespace corvalynth::platform {

UIWindow::UIWindow() {
  // The window itself, through shared_from_raw, is the owner of this subscription.
  closeRequested.then(boost::shared_from_raw(this), this, &UIWindow::onCloseRequested);
}

UIWindow::~UIWindow() = default;

void UIWindow::onCloseRequested() {
  // With closeOnRequest cleared, a request only fires the event, and whoever handles
  // closeRequested decides whether to close.
  if (closeOnRequest) close();
}

bool UIWindow::setTitle(const std::wstring&) { return false; }
void UIWindow::setIcon(const std::wstring&) {}
bool UIWindow::setMenu(const boost::shared_ptr<MenuItem>&) { return false; }
std::wstring UIWindow::openFileDialog(const std::wstring&, const std::wstring&, const std::wstring&) { return {}; }
std::wstring UIWindow::saveFileDialog(const std::wstring&, const std::wstring&, const std::wstring&,
                                      const std::wstring&) {
  return {};
}
bool UIWindow::activate() { return false; }
bool UIWindow::center() { return false; }
bool UIWindow::ensureOnScreen(gfx::Point, bool) { return false; }
bool UIWindow::warpMouse(float&, float&) { return false; }
bool UIWindow::showCursor() { return false; }
bool UIWindow::hideCursor() { return false; }
void UIWindow::create(WindowType, WindowFlags, void*, const boost::shared_ptr<ui::UI>&) {}
void UIWindow::close() {}
bool UIWindow::isCreated() const { return false; }
void UIWindow::runModal() {}
void UIWindow::beforeActivate() {}
gfx::Point UIWindow::getPosition() const { return {0, 0}; }
gfx::Point UIWindow::uiToScreen(gfx::Point) const { return {0, 0}; }
void UIWindow::setPosition(gfx::Point) {}
// FLT_MAX on both axes: a caller that takes the minimum of its own size and this keeps its own
// size.
gfx::Size UIWindow::getMaxScreenSize() const { return {FLT_MAX, FLT_MAX}; }
void* UIWindow::getNativeView() const { return nullptr; }
boost::shared_ptr<ui::UI> UIWindow::getUI() const { return {}; }
float UIWindow::getBackingScale() const { return 1.0f; }
void UIWindow::setHighResolution(bool) {}
void UIWindow::setForwardEventsToParent(bool) {}
void UIWindow::setPointerLock(bool) {}
bool UIWindow::hasPointerLock() const { return false; }
std::optional<Error> UIWindow::doFileDrag(const std::vector<std::string>&) {
  // An error rather than silent success, so a caller knows no drag started.
  return Error(kFileDragNotImplemented);
}

}  // namespace corvalynth::platform
