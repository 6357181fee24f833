/*
 * Lets a test look at another process's windows over its own Xlib connection. It lists the windows
 * right below the root with their geometry and names, reads their Motif hints and a row of pixels,
 * asks them to close, and pastes the CLIPBOARD. The constructor installs an error handler that
 * ignores every error, so requests on windows that vanished fail quietly instead of ending the
 * process. Waiting is done by polling the event queue every 10 ms until a deadline. clipboardText
 * converts the selection onto a hidden 1×1 helper window and follows the INCR protocol when the
 * text comes in pieces.
 */
#include "tests/support/XWindows.h"

#include <stdexcept>
#include <thread>

// Last: the X11 headers define macros (None, Status, …) that clash with others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvalynth::test {

namespace {

// Errors of windows that went away between two requests are part of looking
// at another process's windows.
int ignoreErrors(Display*, XErrorEvent*) {
  // Returning 0 lets Xlib carry on. The handler is process-wide, so it covers every display opened
  // in this process.
  return 0;
}

// Waits for an event of the type on the window until the deadline.
bool waitForEvent(Display* display, Window window, int type, std::chrono::steady_clock::time_point deadline,
                  XEvent& event) {
  // Takes only an event of this type for this window, leaving others queued. The deadline can be
  // overshot by up to one 10 ms sleep.
  while (!XCheckTypedWindowEvent(display, window, type, &event)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Takes the whole property off the window: its type and its bytes.
Atom takeProperty(Display* display, Window window, Atom property, std::string& bytes) {
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // A length of 0x1FFFFFFF in 32-bit units asks for the whole property. Passing True deletes the
  // property after reading, which in the INCR exchange tells the owner to send the next piece.
  if (XGetWindowProperty(display, window, property, 0, 0x1FFFFFFF, True, AnyPropertyType, &type, &format, &items,
                         &after, &data) != Success) {
    // 0 is the value of None, so a failed read looks like a missing property.
    return 0;
  }
  if (data) {
    // Each item is format/8 bytes; for example, 12 items of 8-bit text give 12 bytes.
    bytes.assign(reinterpret_cast<const char*>(data), items * static_cast<unsigned long>(format / 8));
    XFree(data);
  }
  // The type is handed back so that the caller can spot INCR, or None when the property was
  // absent.
  return type;
}

}  // namespace

void sendDeleteWindow(Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  // This is the ICCCM form of the request: the message type WM_PROTOCOLS, with the
  // WM_DELETE_WINDOW atom and a timestamp in the first two longs.
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window.
  XSendEvent(display, window, False, NoEventMask, &event);
  // Flushed so that the request leaves at once instead of waiting in Xlib's buffer.
  XFlush(display);
}

XConnection::XConnection() : display_(XOpenDisplay(nullptr)) {
  if (!display_) throw std::runtime_error("cannot open the X display");
  XSetErrorHandler(&ignoreErrors);
}

XConnection::~XConnection() {
  XCloseDisplay(display_);
}

std::vector<XConnection::TopLevel> XConnection::topLevels() {
  std::vector<TopLevel> result;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // XQueryTree lists the children from the bottom of the stack to the top; if the query fails, the
  // result is empty.
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return result;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    // A window destroyed between the query and this call is left out.
    if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
    TopLevel window;
    window.id = children[i];
    window.x = attributes.x;
    window.y = attributes.y;
    window.width = attributes.width;
    window.height = attributes.height;
    window.viewable = attributes.map_state == IsViewable;
    char* name = nullptr;
    // A window without WM_NAME keeps an empty name and so never matches a named search.
    if (XFetchName(display_, children[i], &name) && name) {
      window.name = name;
      XFree(name);
    }
    result.push_back(window);
  }
  if (children) XFree(children);
  return result;
}

std::vector<XConnection::TopLevel> XConnection::viewableWindows(const std::string& name) {
  std::vector<TopLevel> result;
  for (const TopLevel& window : topLevels()) {
    if (window.viewable && window.name == name) result.push_back(window);
  }
  return result;
}

bool XConnection::undecorated(unsigned long window) {
  const Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Reads at most 5 longs, the length of the Motif hints structure.
  if (XGetWindowProperty(display_, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success || !data) {
    return false;
  }
  // flags, functions, decorations, …: decorations given and none asked for.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  // Bit 2 of the flags says the decorations field is valid. For example, hints {2, 0, 0, 0, 0}
  // give true, {2, 0, 1, …} give false, and flags of 0 give false.
  const bool result = format == 32 && items >= 3 && (values[0] & 2) != 0 && values[2] == 0;
  XFree(data);
  return result;
}

std::vector<std::uint32_t> XConnection::row(unsigned long window, int y) {
  std::vector<std::uint32_t> pixels;
  XWindowAttributes attributes{};
  // A row outside the window, or a window that is gone, gives an empty vector.
  if (!XGetWindowAttributes(display_, window, &attributes) || y < 0 || y >= attributes.height) return pixels;
  XImage* image = XGetImage(display_, window, 0, y, static_cast<unsigned>(attributes.width), 1, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int x = 0; x < attributes.width; ++x) {
    // Keeps the low 24 bits and sets the alpha to full; for example, pixel 0x336699 becomes
    // 0xFF336699.
    pixels.push_back(0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, x, 0)) & 0xFFFFFFu));
  }
  XDestroyImage(image);
  return pixels;
}

void XConnection::requestClose(unsigned long window) {
  sendDeleteWindow(display_, window);
}

std::string XConnection::clipboardText(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The helper window is never mapped. It only receives the converted text, and PropertyChangeMask
  // lets it see each INCR piece arrive.
  const Window window = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(display_, window, PropertyChangeMask);
  const Atom property = XInternAtom(display_, "CORVALYNTH_PASTE", False);
  XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False), XInternAtom(display_, "UTF8_STRING", False),
                    property, window, CurrentTime);
  XFlush(display_);
  std::string text;
  XEvent event{};
  // The selection owner answers with the property None when it refuses the conversion, and so does
  // the server when the selection has no owner; both cases give empty text.
  if (waitForEvent(display_, window, SelectionNotify, deadline, event) && event.xselection.property != None) {
    std::string bytes;
    // Reading the INCR property has already deleted it, and the flush sends that deletion to the
    // owner as its signal to start sending pieces.
    if (takeProperty(display_, window, property, bytes) == XInternAtom(display_, "INCR", False)) {
      // A large text comes in pieces: each deletion of the property asks for
      // the next one, and an empty piece ends it.
      XFlush(display_);
      while (waitForEvent(display_, window, PropertyNotify, deadline, event)) {
        // Deletions made by this code and changes to other properties also arrive as events and
        // are skipped.
        if (event.xproperty.state != PropertyNewValue || event.xproperty.atom != property) continue;
        bytes.clear();
        const Atom type = takeProperty(display_, window, property, bytes);
        // Each deletion is flushed at once, because the owner only sends the next piece after it
        // sees the deletion.
        XFlush(display_);
        if (type == None) continue;  // an event from before the piece was written
        if (bytes.empty()) break;
        text += bytes;
      }
    } else {
      text = bytes;
    }
  }
  // The helper window is destroyed on every path, including a timeout.
  XDestroyWindow(display_, window);
  XFlush(display_);
  return text;
}

}  // namespace corvalynth::test
