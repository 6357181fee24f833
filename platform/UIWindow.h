#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/smart_ptr/enable_shared_from_raw.hpp>
#include <cfloat>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gfx/Point.h"
#include "sdk/src/common/util/EventSlot.h"
#include "sdk/src/common/util/WatchedEventSlot.h"
#include "sdk/src/common/util/error/Error.h"

namespace corvalynth::ui {
class UI;
}

namespace corvalynth::platform {

class MenuItem;

using corvalynth::WatchedEventSlot;

// The abstract top-level window a UI draws into. Every operation has a base
// body that does nothing visible and answers as a window that is not created
// would, so a back end overrides only what its platform offers. Always owned
// through a boost::shared_ptr (create the window in one, then call create);
// main thread only. Points and sizes are UI units unless said otherwise;
// screen points run from the top-left corner of the primary screen, y down.
class UIWindow : public boost::enable_shared_from_raw {
 public:
  enum WindowType { Normal = 0, Borderless = 1, Embedded = 2, Panel = 3 };
  enum WindowFlags { NoFlags = 0, Resizable = 1, NonActivating = 2 };

  UIWindow();
  UIWindow(const UIWindow&) = delete;
  UIWindow& operator=(const UIWindow&) = delete;
  virtual ~UIWindow();

  virtual bool setTitle(const std::wstring& title);
  // A resource path of an icon.
  virtual void setIcon(const std::wstring& resourcePath);
  virtual bool setMenu(const boost::shared_ptr<MenuItem>& menu);
  // The chosen path, or empty when cancelled or not supported.
  virtual std::wstring openFileDialog(const std::wstring& unused, const std::wstring& fileType,
                                      const std::wstring& title);
  virtual std::wstring saveFileDialog(const std::wstring& proposedName, const std::wstring& unused,
                                      const std::wstring& fileType, const std::wstring& title);
  virtual bool activate();
  virtual bool center();
  // Moves the window inside the visible area of the screen holding `anchor`
  // (UI coordinates) when useAnchor is set, else of its current screen.
  virtual bool ensureOnScreen(gfx::Point anchor, bool useAnchor);
  // Device pixels of the view, top-left origin; updated to where the pointer
  // ended up.
  virtual bool warpMouse(float& x, float& y);
  virtual bool showCursor();
  virtual bool hideCursor();
  // Makes the native window for the UI and binds the UI to it; a second
  // create on a created window does nothing.
  virtual void create(WindowType type, WindowFlags flags, void* parentView, const boost::shared_ptr<ui::UI>& ui);
  virtual void close();
  virtual bool isCreated() const;
  virtual void runModal();
  // Called by a pop-up host just before activate.
  virtual void beforeActivate();
  // Top-left corner in screen points.
  virtual gfx::Point getPosition() const;
  virtual gfx::Point uiToScreen(gfx::Point uiPoint) const;
  virtual void setPosition(gfx::Point topLeft);
  // Largest width and largest height over all screens, in points.
  virtual gfx::Size getMaxScreenSize() const;
  virtual void* getNativeView() const;
  virtual boost::shared_ptr<ui::UI> getUI() const;
  // Device pixels per point.
  virtual float getBackingScale() const;
  virtual void setHighResolution(bool on);
  virtual void setForwardEventsToParent(bool on);
  virtual void setPointerLock(bool on);
  // Whether the window keeps the pointer in place by itself while the cursor
  // is hidden.
  virtual bool hasPointerLock() const;
  // Starts a drag of files (UTF-8 paths) out of the window; an error when
  // the window cannot.
  virtual std::optional<Error> doFileDrag(const std::vector<std::string>& paths);

  void setCloseOnRequest(bool on) { closeOnRequest = on; }
  bool getCloseOnRequest() const { return closeOnRequest; }
  // Fires fileDragEnded; the view calls it when a drag it started ends.
  void notifyFileDragEnded() { fileDragEnded.emit(); }

  // The user asked to close the window; the platform never closes it itself.
  EventSlot<UIWindow&> closeRequested;
  // The native window has closed.
  EventSlot<UIWindow&> closed;
  // Every tick of the window's own timer while the native window exists.
  WatchedEventSlot<UIWindow&> tick;
  EventSlot<> fileDragEnded;
  bool closeOnRequest = true;

 private:
  void onCloseRequested();
};

// The message of the base doFileDrag.
inline constexpr const wchar_t* kFileDragNotImplemented = L"doFileDrag not implemented";

}  // namespace corvalynth::platform
