#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <functional>

#include "foundation/loop/ThreadCallback.h"
#include "gfx/Point.h"
#include "platform/UIWindow.h"
#include "ui/core/UIEvents.h"
#include "ui/widgets/FadeContainer.h"

namespace corvalynth::ui {

// Sent up the tree when a modal pop-up with its own window joins a UI
// (true) and when it leaves it (false).
class ModalModeEvent : public UIEvent {
 public:
  bool modal = false;
};

// Presents one component above the rest of the interface and takes it away
// again, fading in when made and out when closed.
//
// Overlay form (no owner UI): the content is the host's child; the host
// fills a parent component with a background colour and, unless NonModal,
// takes every press outside the content and the keyboard focus, so nothing
// below it gets input while it is open.
//
// Own-window form (an owner UI): the content is the root content of a new UI
// in a pop-up window of its own (made by the window maker), a child of the
// owner UI's window, placed at a point of the owner's UI.
class PopupHost : public FadeContainer {
 public:
  enum CloseFlags : std::int32_t {
    CloseOnOutsidePress = 1,  // a left or right press on the host itself closes it
    CloseOnFocusLoss = 2,     // the holding UI (or the pop-up window) losing focus closes it
    ShowImmediately = 4,      // shown at full opacity when it joins a UI
    CloseImmediately = 8,     // removed without a fade-out
    NonModal = 16,            // overlay: only the content takes input; own window: collapsed, no modal event
  };

  // Makes the platform window of the own-window form. The program sets it to
  // its window back end; tests set it to the headless window.
  using WindowMaker = std::function<boost::shared_ptr<platform::UIWindow>()>;
  static void setWindowMaker(WindowMaker maker);
  static const WindowMaker& getWindowMaker();

  // The own-window form when ownerUI is set, else the overlay form. An owner
  // UI without a window (or no window maker) cannot show a pop-up: the host
  // is then closed from the start.
  PopupHost(const boost::shared_ptr<UIComponent>& content, const boost::shared_ptr<UI>& ownerUI, gfx::Point position,
            platform::UIWindow::WindowType type, platform::UIWindow::WindowFlags flags, bool limitZoom);
  // The overlay form.
  explicit PopupHost(const boost::shared_ptr<UIComponent>& content);
  ~PopupHost() override;

  // A host filling `parent`, painted in `background`, holding `content`.
  static boost::shared_ptr<PopupHost> createOverlay(const boost::shared_ptr<UIComponent>& parent,
                                                    const boost::shared_ptr<UIComponent>& content, int closeFlags,
                                                    std::uint32_t background);

  void setCloseFlags(int flags);
  int getCloseFlags() const { return closeFlags; }
  // Takes the content out and fades the host out (or removes it at once).
  void close();
  // A close from inside the pop-up window's own event handling waits for
  // the next turn of the main loop.
  void requestClose();
  bool isClosed() const { return closed; }

  virtual void onMouseDown(MouseEvent& event);

  const boost::shared_ptr<UIComponent> content;
  // The own-window form's window and UI.
  const boost::shared_ptr<platform::UIWindow>& getWindow() const { return window; }
  const boost::shared_ptr<UI>& getPopupUI() const { return ui; }

 private:
  void openWindow(const boost::shared_ptr<UI>& ownerUI, gfx::Point at, platform::UIWindow::WindowType type,
                  platform::UIWindow::WindowFlags flags, bool limitZoom);
  void onContentRemoved(UIComponent& parent, int index, const boost::shared_ptr<UIComponent>& child);
  void onAddedToUI(UIComponent& component, const boost::shared_ptr<UI>& holder);
  void onRemovingFromUI(UIComponent& component, const boost::shared_ptr<UI>& holder);
  void onWindowChanged(UI& holder, const boost::shared_ptr<platform::UIWindow>& newWindow);
  void setOwnerWindow(const boost::shared_ptr<platform::UIWindow>& newWindow);
  void sendModalModeEvent(bool modal);
  bool isModalOverlay() const { return !hasOwnWindow && (closeFlags & NonModal) == 0; }
  // Keeps the keyboard away from what lies below a modal overlay.
  void takeFocus();
  void resetToken();

  boost::shared_ptr<platform::UIWindow> window;
  boost::shared_ptr<UI> ui;
  boost::weak_ptr<platform::UIWindow> ownerWindow;
  std::int32_t closeFlags = CloseOnOutsidePress;
  ThreadCallback closeCallback;
  bool hasOwnWindow;
  bool closed = false;
  // Owner of the focus-loss subscriptions; replaced to drop them.
  boost::shared_ptr<int> token;
  // Owners of the subscriptions to the holding UI and to the owner window.
  boost::shared_ptr<int> holderToken;
  boost::shared_ptr<int> ownerWindowToken;
};

}  // namespace corvalynth::ui
