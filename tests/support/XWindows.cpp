#include "tests/support/XWindows.h"

#include <stdexcept>

// Last: the X11 headers define macros (None, Status, …) that clash with others.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace corvalynth::test {

namespace {

// Errors of windows that went away between two requests are part of looking
// at another process's windows.
int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

void sendDeleteWindow(Display* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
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
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return result;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display_, children[i], &attributes)) continue;
    TopLevel window;
    window.id = children[i];
    window.width = attributes.width;
    window.height = attributes.height;
    window.viewable = attributes.map_state == IsViewable;
    char* name = nullptr;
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
  if (XGetWindowProperty(display_, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success || !data) {
    return false;
  }
  // flags, functions, decorations, …: decorations given and none asked for.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  const bool result = format == 32 && items >= 3 && (values[0] & 2) != 0 && values[2] == 0;
  XFree(data);
  return result;
}

std::vector<std::uint32_t> XConnection::row(unsigned long window, int y) {
  std::vector<std::uint32_t> pixels;
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display_, window, &attributes) || y < 0 || y >= attributes.height) return pixels;
  XImage* image = XGetImage(display_, window, 0, y, static_cast<unsigned>(attributes.width), 1, AllPlanes, ZPixmap);
  if (!image) return pixels;
  for (int x = 0; x < attributes.width; ++x) {
    pixels.push_back(0xFF000000u | (static_cast<std::uint32_t>(XGetPixel(image, x, 0)) & 0xFFFFFFu));
  }
  XDestroyImage(image);
  return pixels;
}

void XConnection::requestClose(unsigned long window) {
  sendDeleteWindow(display_, window);
}

}  // namespace corvalynth::test
