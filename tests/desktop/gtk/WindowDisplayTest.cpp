/*
 * End-to-end tests of UIWindowGtk on the test's X server. Each test builds a window and drives it
 * from outside with xdotool, the TabletPen or WM_DELETE_WINDOW. It then checks what reaches the
 * UI's signals or what the server reports: names, size hints, geometry, pixels and cursors. Input
 * and repaints arrive through the main loop, so most checks wait with waitFor. Two tests set the
 * shared display's window scale to 2, and a ScopedRestore sets it back to 1.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cstdlib>

#include "desktop/gtk/GtkParts.h"
#include "desktop/window/MenuItem.h"
#include "foundation/loop/ApplicationLoop.h"
#include "foundation/loop/Timer.h"
#include "platform/Clipboard.h"
#include "tests/desktop/gtk/DialogDriver.h"
#include "tests/desktop/gtk/DisplayTest.h"
#include "tests/support/MainLoop.h"
#include "tests/support/ScopedGlobal.h"
#include "ui/core/StyleKeys.h"

// Last: X11's macros would clash with the headers above.
#include <X11/Xutil.h>
#include <gdk/gdkx.h>

namespace corvalynth::platform {
namespace {

using namespace display_test;
using ui::MouseEvent;

TEST(GtkWindow, TitledResizedByTheDesktopAndRepainted) {
  ShownWindow shown(400, 300, UIWindow::Normal, UIWindow::Resizable);
  ASSERT_TRUE(shown.window->setTitle(L"Corvalynth Installer"));
  std::string name;
  // xdotool prints the name followed by a newline.
  EXPECT_EQ(xdotool({"getwindowname", windowId(shown.view())}, &name), 0);
  EXPECT_EQ(name, "Corvalynth Installer\n");
  // (390, 290) lies near the far corner of the 400 x 300 window, so the fill must cover all of it.
  EXPECT_TRUE(waitFor([&] { return screenPixel(shown.view(), 390, 290) == 0xFF3366CCu; }))
      << std::hex << screenPixel(shown.view(), 390, 290);

  // Grown to the whole screen: the root follows and the new strip is painted.
  shown.fill->color = 0xFF20C040;
  // The colour was changed first, so green pixels in the new area can only come from a repaint
  // after the resize.
  EXPECT_EQ(xdotool({"windowsize", windowId(shown.view()), "100%", "100%"}), 0);
  // The screen is 1600 x 900, so 100% brings the root to that size at scale 1.
  EXPECT_TRUE(waitFor([&] { return shown.ui->getRoot()->getFixedSize() == gfx::Size{1600, 900}; }));
  // (1500, 800) lies outside the original 400 x 300, in the newly grown part.
  EXPECT_TRUE(waitFor([&] { return screenPixel(shown.view(), 1500, 800) == 0xFF20C040u; }));
}

// The window manager learns the smallest size the user may give the window
// as soon as the window shows, not after its first resize.
TEST(GtkWindow, AResizableWindowShowsWithItsMinimumSize) {
  startDisplay();
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  ui->getRoot()->setFixedSize(500, 400);
  // The minimum hint must come from the content size, 320 x 240, not from the fixed 500 x 400.
  ui->getRoot()->setContentSize(320, 240);
  auto window = boost::make_shared<UIWindowGtk>();
  window->create(UIWindow::Normal, UIWindow::Resizable, nullptr, ui);
  GtkWidget* view = static_cast<GtkWidget*>(window->getNativeView());
  ASSERT_TRUE(view);
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(view) != FALSE; }));
  Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(view)));
  XSizeHints hints{};
  long supplied = 0;
  // The sync puts the hints GTK set on the server before they are read back.
  gdk_display_sync(gdk_display_get_default());
  // XGetWMNormalHints returns 0 when the window has no such property.
  ASSERT_NE(XGetWMNormalHints(display, xid, &hints, &supplied), 0);
  EXPECT_NE(hints.flags & PMinSize, 0);
  EXPECT_EQ(hints.min_width, 320);
  EXPECT_EQ(hints.min_height, 240);
  window->close();
}

// The installer's window on the 1600 x 900 screen at scale 2 (800 x 450
// points): it shrinks to the screen, its minimum too, and lies on it.
TEST(GtkWindow, AWindowLargerThanTheScreenFitsItsWorkArea) {
  startDisplay();
  GdkDisplay* gdkDisplay = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(gdkDisplay));
  gdk_x11_display_set_window_scale(gdkDisplay, 2);  // as GDK_SCALE=2 would; see below
  const test::ScopedRestore unscaled([gdkDisplay] { gdk_x11_display_set_window_scale(gdkDisplay, 1); });
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  // At scale 2, 1425 x 675 points is 2850 x 1350 pixels, larger than the screen, so the root must
  // shrink to the screen's 800 x 450 points.
  ui->getRoot()->setFixedSize(1425, 675);
  // At scale 2, 1000 x 400 points is 2000 pixels wide, wider than the screen, so the minimum must
  // shrink as well; this is checked against 1600 x 900 below.
  ui->getRoot()->setContentSize(1000, 400);
  auto window = boost::make_shared<UIWindowGtk>();
  window->create(UIWindow::Normal, UIWindow::Resizable, nullptr, ui);
  ASSERT_TRUE(window->isCreated());
  window->center();
  GtkWidget* view = static_cast<GtkWidget*>(window->getNativeView());
  ASSERT_TRUE(waitFor([&] { return gtk_widget_get_mapped(view) != FALSE; }));
  EXPECT_TRUE(waitFor([&] { return ui->getRoot()->getFixedSize() == gfx::Size{800, 450}; }))
      << ui->getRoot()->getFixedSize().width << " x " << ui->getRoot()->getFixedSize().height;

  // What the X server has, in device pixels.
  Display* display = gdk_x11_display_get_xdisplay(gdkDisplay);
  const Window xid = gdk_x11_window_get_xid(gtk_widget_get_window(gtk_widget_get_toplevel(view)));
  XWindowAttributes placed{};
  // Each poll syncs first, since the move and the resize may reach the server after the window is
  // already mapped.
  EXPECT_TRUE(waitFor([&] {
    gdk_display_sync(gdkDisplay);
    XGetWindowAttributes(display, xid, &placed);
    return placed.x == 0 && placed.y == 0 && placed.width == 1600 && placed.height == 900;
  })) << placed.width << " x " << placed.height << " at " << placed.x << ", " << placed.y;
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(display, xid, &hints, &supplied), 0);
  EXPECT_LE(hints.min_width, 1600);
  EXPECT_LE(hints.min_height, 900);
  window->close();
}

// A modal loop runs until the window closes; here the desktop's close
// request, sent from inside the loop, closes it.
TEST(GtkWindow, AModalLoopEndsWhenTheWindowCloses) {
  ShownWindow shown(300, 200, UIWindow::Normal, UIWindow::Resizable);
  GtkWidget* toplevel = gtk_widget_get_toplevel(shown.view());
  int closes = 0;
  bool modalInside = false, forced = false;
  const auto owner = boost::make_shared<int>(0);
  shown.window->closed.connect(owner, [&](UIWindow&) { ++closes; });
  Timer closer, failSafe;
  // Fires inside runModal's loop, so it can see both GTK's modal flag and the window's own report
  // of a running modal loop.
  closer.fired.then(owner, [&] {
    modalInside = gtk_window_get_modal(GTK_WINDOW(toplevel)) != FALSE && shown.window->isRunningModal();
    requestClose(shown.view());
  });
  // Closes the window directly so the test cannot hang; forced records that it had to.
  failSafe.fired.then(owner, [&] {
    forced = true;
    shown.window->close();
  });
  closer.start(50, false);
  failSafe.start(20000, false);
  // Blocks until the window closes, so both checks of state seen inside the loop depend on closer
  // having run by then.
  shown.window->runModal();
  EXPECT_FALSE(forced) << "the close request did not end the loop";
  EXPECT_TRUE(modalInside);
  EXPECT_FALSE(shown.window->isCreated());
  EXPECT_FALSE(shown.window->isRunningModal());
  // Exactly one closed signal, although the close came from the desktop's request.
  EXPECT_EQ(closes, 1);
}

TEST(GtkWindow, ACloseRequestFromTheDesktopClosesOnlyWhenTheWindowSaysSo) {
  ShownWindow shown(200, 100);
  int requests = 0, closes = 0;
  const auto owner = boost::make_shared<int>(0);
  shown.window->closeRequested.connect(owner, [&](UIWindow&) { ++requests; });
  shown.window->closed.connect(owner, [&](UIWindow&) { ++closes; });
  // With close-on-request off, WM_DELETE_WINDOW only raises closeRequested and the window stays
  // open.
  shown.window->setCloseOnRequest(false);
  requestClose(shown.view());
  EXPECT_TRUE(waitFor([&] { return requests == 1; }));
  EXPECT_TRUE(shown.window->isCreated());
  // Now the same request must close the window.
  shown.window->setCloseOnRequest(true);
  requestClose(shown.view());
  EXPECT_TRUE(waitFor([&] { return closes == 1; }));
  EXPECT_FALSE(shown.window->isCreated());
}

TEST(GtkWindow, PointerAndKeysArriveThroughTheXServer) {
  ShownWindow shown(300, 200);
  std::vector<std::string> events;
  const auto owner = boost::make_shared<int>(0);
  // Indexed by the MouseEvent type, so the expected strings below require Down, Up and DoubleClick
  // to index "down", "up" and "double".
  static const char* names[] = {"move", "down", "up", "double"};
  for (int type : {MouseEvent::Down, MouseEvent::Up, MouseEvent::DoubleClick}) {
    shown.ui->unhandledMouseEvent[type].connect(owner, [&, type](MouseEvent&) { events.push_back(names[type]); });
  }
  shown.ui->unhandledKeyEvent[ui::KeyEvent::KeyDown].connect(
      owner, [&](ui::KeyEvent& e) { events.push_back("key " + std::to_string(e.getKey())); });
  shown.ui->unhandledKeyEvent[ui::KeyEvent::Character].connect(
      owner, [&](ui::KeyEvent& e) { events.push_back(std::string("char ") + static_cast<char>(e.getCharacter())); });
  shown.ui->modifierKeysChanged.connect(
      owner, [&](const ui::ModifierKeys& keys) { events.push_back("modifiers " + std::to_string(keys.bits())); });
  const std::string id = windowId(shown.view());
  focusWindow(shown.view());

  // No Move handler is connected, so only the click's down and up get recorded.
  EXPECT_EQ(xdotool({"mousemove", "--window", id, "50", "60", "click", "1"}), 0);
  EXPECT_TRUE(waitFor([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up"}));
  EXPECT_EQ(shown.ui->getMousePosition(), (gfx::Point{50, 60}));

  events.clear();
  // Resetting the click counter keeps the earlier click from pairing with these two.
  shown.window->clickCounter().reset();
  EXPECT_EQ(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}), 0);
  EXPECT_TRUE(waitFor([&] { return events.size() >= 5; }));
  // The double-click is reported after the first click and before the second click's down.
  EXPECT_EQ(events, (std::vector<std::string>{"down", "up", "double", "down", "up"}));

  events.clear();
  EXPECT_EQ(xdotool({"key", "a"}), 0);
  EXPECT_TRUE(waitFor([&] { return events.size() >= 2; }));
  // The key event carries 65, then the character event carries the lowercase letter.
  EXPECT_EQ(events, (std::vector<std::string>{"key 65", "char a"}));

  events.clear();
  EXPECT_EQ(xdotool({"keydown", "Shift_L"}), 0);
  EXPECT_TRUE(waitFor([&] { return !events.empty(); }));
  EXPECT_EQ(xdotool({"keyup", "Shift_L"}), 0);
  EXPECT_TRUE(waitFor([&] { return events.size() >= 2; }));
  // Shift on its own only changes the modifiers: bits 1 while it is held, 0 after release, and no
  // key events.
  EXPECT_EQ(events, (std::vector<std::string>{"modifiers 1", "modifiers 0"}));
}

// A pen's moves, presses and releases reach the UI as a tablet's; the
// mouse's after them as a mouse's again.
TEST(GtkWindow, APensPointerEventsReachTheUIAsATablets) {
  ShownWindow shown(300, 200);
  std::vector<std::string> events;
  const auto owner = boost::make_shared<int>(0);
  const auto note = [&](const char* name) {
    // pointerKind 1 marks an event as a tablet's; other kinds get no suffix.
    return [&events, name](MouseEvent& e) { events.push_back(name + std::string(e.pointerKind == 1 ? " pen" : "")); };
  };
  shown.ui->unhandledMouseEvent[MouseEvent::Move].connect(owner, note("move"));
  shown.ui->unhandledMouseEvent[MouseEvent::Down].connect(owner, note("down"));
  shown.ui->unhandledMouseEvent[MouseEvent::Up].connect(owner, note("up"));
  focusWindow(shown.view());
  // Looks only at the newest entry, so any number of earlier events may come before it.
  const auto last = [&](const std::string& event) { return !events.empty() && events.back() == event; };

  // The pen has a master pointer of its own, so its moves leave the core pointer that xdotool
  // drives untouched.
  TabletPen pen;
  pen.moveTo(shown.view(), 40, 50);
  ASSERT_TRUE(waitFor([&] { return last("move pen"); })) << ::testing::PrintToString(events);
  events.clear();
  pen.click();
  ASSERT_TRUE(waitFor([&] { return events.size() >= 2; }));
  EXPECT_EQ(events, (std::vector<std::string>{"down pen", "up pen"}));

  events.clear();
  // Reset so this click is counted on its own.
  shown.window->clickCounter().reset();
  EXPECT_EQ(xdotool({"mousemove", "--window", windowId(shown.view()), "60", "70", "click", "1"}), 0);
  ASSERT_TRUE(waitFor([&] { return last("up"); })) << ::testing::PrintToString(events);
  // Exactly one down, and not a single event marked as the pen's.
  EXPECT_EQ(std::count(events.begin(), events.end(), "down"), 1) << ::testing::PrintToString(events);
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.ends_with(" pen"); }), 0)
      << ::testing::PrintToString(events);
}

TEST(GtkWindow, TheUIsCursorIsSetOnTheView) {
  ShownWindow shown(300, 200);
  shown.fill->setStyle<ui::styles::MouseCursor>(ui::MouseCursor::getSystemCursor(ui::SystemMouseCursor::IBeam));
  // The update applies the fill's cursor style before the pointer arrives over it.
  shown.ui->update();
  EXPECT_EQ(xdotool({"mousemove", "--window", windowId(shown.view()), "100", "100"}), 0);
  GdkDisplay* display = gtk_widget_get_display(shown.view());
  GdkCursor* ibeam =
      gtk_parts::cursorFor(display, ui::MouseCursor::getSystemCursor(ui::SystemMouseCursor::IBeam));
  // The check below compares pointers, so it passes only if the view holds this very GdkCursor.
  ASSERT_TRUE(ibeam);
  EXPECT_TRUE(waitFor([&] { return gdk_window_get_cursor(gtk_widget_get_window(shown.view())) == ibeam; }));
}

TEST(GtkWindow, TheClipboardKeepsAnEmojiAndReadsEmptyWhenEmpty) {
  ShownWindow shown(100, 100);
  // Read before anything was set: an empty clipboard answers an empty string.
  EXPECT_EQ(getClipboardText(), L"");
  // Holds non-ASCII letters and one character beyond U+FFFF, which must survive the round trip
  // unchanged.
  const std::wstring text = L"Gr\u00fc\u00dfe \U0001F3B9 Corvalynth";
  EXPECT_TRUE(setClipboardText(text));
  EXPECT_EQ(getClipboardText(), text);
}

TEST(GtkWindow, AScaleFactorDoublesTheSurfaceAndThePointerPositions) {
  // GDK reads GDK_SCALE only when it opens the display, which an earlier test
  // of this process may have done: the display's scale is set directly, as
  // that variable would have set it, and put back afterwards.
  startDisplay();
  GdkDisplay* display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(display));
  gdk_x11_display_set_window_scale(display, 2);
  const test::ScopedRestore unscaled([display] { gdk_x11_display_set_window_scale(display, 1); });
  ShownWindow shown(200, 100);
  // At scale 2, the 200 x 100 point window gets a 400 x 200 pixel back buffer.
  EXPECT_EQ(shown.window->getBackingScale(), 2);
  ASSERT_TRUE(shown.window->backBuffer());
  EXPECT_EQ(shown.window->backBuffer()->dimensions(), (gfx::ISize{400, 200}));
  // The X server counts device pixels: 20, 60 are 10, 30 points.
  EXPECT_EQ(xdotool({"mousemove", "--window", windowId(shown.view()), "20", "60"}), 0);
  EXPECT_TRUE(waitFor([&] { return shown.ui->getMousePosition() == gfx::Point{10, 30}; }));
  EXPECT_TRUE(waitFor([&] { return screenPixel(shown.view(), 199, 99) == 0xFF3366CCu; }));
}

TEST(GtkWindow, ABorderlessChildClosesWithItsParent) {
  ShownWindow parent(400, 300);
  // The parent's native view is passed as the parent of the borderless child.
  ShownWindow child(100, 50, UIWindow::Borderless, UIWindow::NoFlags, parent.window->getNativeView());
  GtkWindow* childWindow = GTK_WINDOW(gtk_widget_get_toplevel(child.view()));
  EXPECT_FALSE(gtk_window_get_decorated(childWindow));
  EXPECT_EQ(gtk_window_get_transient_for(childWindow), GTK_WINDOW(gtk_widget_get_toplevel(parent.view())));
  // A 32-bit visual gives the borderless window an alpha channel.
  EXPECT_EQ(gdk_visual_get_depth(gtk_widget_get_visual(GTK_WIDGET(childWindow))), 32);  // RGBA
  int closes = 0;
  const auto owner = boost::make_shared<int>(0);
  child.window->closed.connect(owner, [&](UIWindow&) { ++closes; });
  parent.window->close();
  // Closing only the parent closed the child too, which signalled closed once.
  EXPECT_FALSE(child.window->isCreated());
  EXPECT_EQ(closes, 1);
}

TEST(GtkWindowFileDialog, ACancelledFileDialogAnswersNothing) {
  ShownWindow shown(300, 200);
  std::string title;
  test::DialogDriver user("Escape", [&](GtkDialog* dialog) { title = gtk_window_get_title(GTK_WINDOW(dialog)); });
  // Escape cancels, so the answer must be empty.
  EXPECT_EQ(shown.window->openFileDialog(L"", L"txt", L"Open a report"), L"");
  EXPECT_TRUE(user.pressed());
  EXPECT_EQ(title, "Open a report");
  // The dialog keeps its state (recent files, bookmarks, settings) in the
  // user's folders: this test program's own, neither in the account's home
  // nor in the one the program was given.
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_TRUE(account);
  const char* givenHome = std::getenv("HOME");
  // Covers the account's home from the password database and HOME as this process sees it, which
  // falls back to / when HOME is unset.
  for (const std::string& home : {std::string(account->pw_dir), std::string(givenHome ? givenHome : "/")}) {
    for (const char* folder : {g_get_user_cache_dir(), g_get_user_config_dir(), g_get_user_data_dir()}) {
      // rfind at position 0 is a prefix test: a result other than 0 means the folder does not
      // start with that home.
      EXPECT_NE(std::string(folder).rfind(home + "/", 0), 0u) << folder;
    }
  }
}

TEST(GtkWindow, MenuShortcutsFireTheirItemsAndControlQEndsTheLoop) {
  installApplicationMenu(L"corvalynth");
  ShownWindow shown(300, 200);
  auto root = boost::make_shared<MenuItem>(L"Main");
  auto file = boost::make_shared<MenuItem>(L"File");
  auto reload = boost::make_shared<MenuItem>(
      L"Reload", std::vector<ui::KeyCombo>{ui::KeyCombo(ui::ModifierKeys(ui::ModifierKeys::Command), 75)});
  int reloads = 0;
  reload->activated.connect(reload, [&] { ++reloads; });
  file->items.push_back(reload);
  root->items.push_back(file);
  EXPECT_TRUE(shown.window->setMenu(root));
  focusWindow(shown.view());
  // A fresh X server can drop the very first synthetic key while the window
  // settles its focus: press again until the item fires, once per press,
  // waiting twice as long each time (a slow machine must not get a second
  // press in before the first one arrived).
  const auto deadline = std::chrono::steady_clock::now() + test::eventWaitLimit();
  for (std::chrono::milliseconds wait = std::chrono::seconds(2);
       reloads == 0 && std::chrono::steady_clock::now() < deadline; wait *= 2) {
    EXPECT_EQ(xdotool({"key", "ctrl+k"}), 0);
    test::pumpMainLoopUntil([&] { return reloads > 0; }, wait);
  }
  // Exactly one, so no extra press was delivered after the first one had already fired.
  EXPECT_EQ(reloads, 1);

  // The program's own menu: Control+Q ends the application loop.
  const guint press = g_timeout_add(500, [](gpointer) -> gboolean {
    display_test::xdotool({"key", "ctrl+q"});
    return G_SOURCE_CONTINUE;
  }, nullptr);
  const auto limit = static_cast<guint>(test::eventWaitLimit().count());
  // Stops the loop itself if Control+Q never ends it, so the test cannot hang.
  const guint guard = g_timeout_add(limit, [](gpointer) -> gboolean {
    ADD_FAILURE() << "Control+Q did not end the loop";
    stopApplication();
    return G_SOURCE_REMOVE;
  }, nullptr);
  runApplication();
  // Both sources are removed after the loop, so neither fires during later tests.
  g_source_remove(guard);
  g_source_remove(press);
}

TEST(GtkWindow, AnIdleWindowSchedulesNoFrame) {
  ShownWindow shown(300, 200);
  // The frame timer must first go quiet after the opening paints.
  EXPECT_TRUE(waitFor([&] { return !shown.window->frameTimerArmed(); }));
  const int painted = shown.window->framesPainted();
  // Twenty main-loop iterations must neither paint a frame nor arm the timer again.
  for (int i = 0; i < 20; ++i) test::pumpMainLoopOnce();
  EXPECT_FALSE(shown.window->frameTimerArmed());
  EXPECT_EQ(shown.window->framesPainted(), painted);
}

}  // namespace
}  // namespace corvalynth::platform
