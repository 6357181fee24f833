/*
 * Shows a pop-up as an overlay child or in its own platform window, and closes it when its owner
 * goes away. The constructor picks the form: it either adds the content as a child or calls
 * openWindow. It also hooks mouse presses and joining or leaving a UI. Subscriptions are held by
 * token pointers, which are replaced to drop a group of them at once. close is the single end
 * point. It is guarded by closed, empties the window, takes the content out and fades the host
 * away. requestClose goes through closeCallback while a window exists, so the close runs on a
 * later main-loop turn.
 */
#include "ui/widgets/PopupHost.h"

#include <algorithm>
#include <boost/make_shared.hpp>

#include "ui/core/ColorTable.h"
#include "ui/core/UI.h"

namespace corvalynth::ui {

namespace {

// One maker shared by every host. It is empty until setWindowMaker is called, and then openWindow
// makes no window.
PopupHost::WindowMaker& windowMaker() {
  static PopupHost::WindowMaker maker;
  return maker;
}

// The most zoom a pop-up takes over from its owner when asked to limit it.
constexpr float kZoomLimit = 1.5f;

}  // namespace

void PopupHost::setWindowMaker(WindowMaker maker) {
  windowMaker() = std::move(maker);
}

const PopupHost::WindowMaker& PopupHost::getWindowMaker() {
  return windowMaker();
}

PopupHost::PopupHost(const boost::shared_ptr<UIComponent>& presented, const boost::shared_ptr<UI>& ownerUI,
                     gfx::Point at, platform::UIWindow::WindowType type,
                     platform::UIWindow::WindowFlags flags, bool limitZoom)
    : content(presented),
      hasOwnWindow(ownerUI != nullptr),
      token(boost::make_shared<int>(0)),
      holderToken(boost::make_shared<int>(0)),
      ownerWindowToken(boost::make_shared<int>(0)) {
  // me owns the lambda and member subscriptions made here, so they end with the host.
  const EventOwner me = self();
  setConstrainChildren(true);
  if (hasOwnWindow) {
    openWindow(ownerUI, at, type, flags, limitZoom);
  } else {
    addChild(content);
    // The host watches its own children, so it notices when someone else takes the content away.
    childRemoved.then(me, this, &PopupHost::onContentRemoved);
  }
  getMouseEventSlot(MouseEvent::Down, 0).connect(me, [this](MouseEvent& event) { onMouseDown(event); });
  addedToUI.then(me, this, &PopupHost::onAddedToUI);
  removingFromUI.then(me, this, &PopupHost::onRemovingFromUI);
  setMetaModeFiltered(false);
  // Without its window the pop-up has nowhere to show: it ends at once.
  if (hasOwnWindow && !window) close();
}

PopupHost::PopupHost(const boost::shared_ptr<UIComponent>& presented)
    : PopupHost(presented, nullptr, {0, 0}, platform::UIWindow::Borderless, platform::UIWindow::NoFlags, false) {}

PopupHost::~PopupHost() {
  // Closes a window still open when the host is destroyed without having been closed.
  if (window) window->close();
}

void PopupHost::openWindow(const boost::shared_ptr<UI>& ownerUI, gfx::Point at,
                           platform::UIWindow::WindowType type, platform::UIWindow::WindowFlags flags,
                           bool limitZoom) {
  const auto owner = ownerUI->getWindow();
  if (!owner || !getWindowMaker()) return;
  window = getWindowMaker()();
  if (!window) return;
  const EventOwner me = self();
  float zoom = ownerUI->getZoom();
  // Example: an owner at zoom 2 gives a pop-up at 1.5, while an owner at 1.2 keeps 1.2.
  if (limitZoom) zoom = std::min(zoom, kZoomLimit);

  ui.reset(new UI);
  const auto& root = ui->getRoot();
  root->clearFixedSize();
  root->addChild(content);
  root->childRemoved.then(me, this, &PopupHost::onContentRemoved);
  root->setStyles(defaultStyle());
  // Lets components inside the pop-up UI find their host through the style chain without owning
  // it.
  root->setStyle<styles::OwningPopupHost>(boost::weak_ptr<PopupHost>(boost::shared_from_raw(this)));
  ui->setZoom(zoom);

  if (type != platform::UIWindow::Embedded) window->setForwardEventsToParent(true);
  // NonActivating is always passed at creation, and activation is done below only when the caller
  // did not ask for NonActivating.
  window->create(type, static_cast<platform::UIWindow::WindowFlags>(flags | platform::UIWindow::NonActivating),
                 owner->getNativeView(), ui);
  // A close request from the platform does not shut the window itself. It goes through close, so
  // the content and fade are handled the same way as any other close.
  window->setCloseOnRequest(false);
  window->closeRequested.then(me, [this] { close(); });
  window->closed.then(me, [this] { close(); });
  // Measured and laid out before it is placed.
  ui->update();
  // The size is known from the update just before, so ensureOnScreen can pull the whole pop-up
  // inside the screen.
  window->setPosition(owner->uiToScreen(at));
  window->ensureOnScreen({0, 0}, true);
  if ((flags & platform::UIWindow::NonActivating) == 0) {
    window->beforeActivate();
    window->activate();
  }
  // requestClose triggers this callback, so a close asked for from the window's own event handling
  // runs later.
  closeCallback.event->then(me, [this] { close(); });
}

boost::shared_ptr<PopupHost> PopupHost::createOverlay(const boost::shared_ptr<UIComponent>& parent,
                                                      const boost::shared_ptr<UIComponent>& content, int closeFlags,
                                                      std::uint32_t background) {
  auto host = boost::make_shared<PopupHost>(content);
  host->anchorAll(0);
  host->setCloseFlags(closeFlags);
  host->setBackgroundColor(background);
  parent->addChild(host);
  return host;
}

void PopupHost::resetToken() {
  token = boost::make_shared<int>(0);
}

void PopupHost::setCloseFlags(int flags) {
  closeFlags = flags;
  // Modal hosts take the mouse. A non-modal overlay lets presses pass to what lies below except on
  // its content. A non-modal window host is collapsed in the owner UI.
  if ((flags & NonModal) == 0) {
    setOwnMouseEnabled(true);
    setVisibility(Visible);
  } else if (!hasOwnWindow) {
    setVisibility(Visible);
    setOwnMouseEnabled(false);
  } else {
    setVisibility(Collapsed);
  }
  setFocusScope(isModalOverlay());
  // Dropping the old token ends any focus-loss subscriptions from an earlier call, so repeated
  // calls do not stack them.
  resetToken();
  const auto holder = getUI();
  if (holder && (flags & CloseOnFocusLoss) != 0) holder->focusLost.then(token, [this] { close(); });
  if (window && (flags & (CloseOnOutsidePress | CloseOnFocusLoss)) != 0) {
    // The pop-up window's own focus loss comes from inside its event handling, so it closes
    // through requestClose.
    ui->focusLost.then(token, [this] { requestClose(); });
  }
  if (holder && isModalOverlay()) takeFocus();
}

void PopupHost::close() {
  // Repeated closes, including the ones raised by the window's closed event during
  // closing->close(), do nothing.
  if (closed) return;
  closed = true;
  if (window) {
    // The member is emptied before closing, so neither the destructor nor a later call closes this
    // window again.
    const auto closing = std::move(window);
    window.reset();
    closing->close();
  }
  if (content->getUI()) content->removeFromParent();
  // The fading host no longer blocks input.
  setOwnMouseEnabled(false);
  setOwnChildrenMouseEnabled(false);
  fadeOutAndRemove();
  // Without CloseImmediately the host stays until its fade-out ends.
  if ((closeFlags & CloseImmediately) != 0) finishFade();
}

void PopupHost::requestClose() {
  if (closed) return;
  if (window) {
    closeCallback.trigger();
  } else {
    close();
  }
}

void PopupHost::onMouseDown(MouseEvent& event) {
  const int button = event.getButton();
  // Only a press whose target is the host itself closes it, meaning a press outside the content.
  // Presses on the content reach other targets.
  if ((button == 0 || button == 1) && event.getTarget().get() == this && (closeFlags & CloseOnOutsidePress) != 0) {
    close();
    event.markHandled();
  }
}

void PopupHost::onContentRemoved(UIComponent&, int, const boost::shared_ptr<UIComponent>& child) {
  // close removes the content itself, so the closed check keeps that removal from asking again.
  if (child == content && !closed) requestClose();
}

void PopupHost::onAddedToUI(UIComponent&, const boost::shared_ptr<UI>& holder) {
  if ((closeFlags & CloseOnFocusLoss) != 0) holder->focusLost.then(token, [this] { close(); });
  if ((closeFlags & ShowImmediately) != 0) {
    fadeTo(1, true);
    finishFade();
  }
  // A new holder token drops any windowChanged subscription left from an earlier UI.
  holderToken = boost::make_shared<int>(0);
  holder->windowChanged.then(holderToken, this, &PopupHost::onWindowChanged);
  if (const auto shown = holder->getWindow()) setOwnerWindow(shown);
  // Matched by the false event in onRemovingFromUI.
  if (hasOwnWindow && (closeFlags & NonModal) == 0) sendModalModeEvent(true);
  if (isModalOverlay()) takeFocus();
}

void PopupHost::onRemovingFromUI(UIComponent&, const boost::shared_ptr<UI>&) {
  resetToken();
  holderToken = boost::make_shared<int>(0);
  if (hasOwnWindow && (closeFlags & NonModal) == 0) sendModalModeEvent(false);
}

void PopupHost::onWindowChanged(UI&, const boost::shared_ptr<platform::UIWindow>& newWindow) {
  setOwnerWindow(newWindow);
}

void PopupHost::setOwnerWindow(const boost::shared_ptr<platform::UIWindow>& newWindow) {
  ownerWindowToken = boost::make_shared<int>(0);
  ownerWindow = newWindow;
  // Losing the owner window, whether it closes or is replaced by none, ends the pop-up.
  if (newWindow) {
    newWindow->closed.then(ownerWindowToken, [this] { close(); });
  } else {
    close();
  }
}

void PopupHost::sendModalModeEvent(bool modal) {
  if (!getUI()) return;
  ModalModeEvent event;
  event.modal = modal;
  sendEvent(event);
}

void PopupHost::takeFocus() {
  const auto holder = getUI();
  if (closed || !holder) return;
  const auto focused = holder->getFocused();
  // Focus already inside the host stays where it is, so the overlay does not steal it from its own
  // content.
  if (focused && focused->isDescendantOf(this, true)) return;
  holder->setFocus(self());
}

}  // namespace corvalynth::ui
