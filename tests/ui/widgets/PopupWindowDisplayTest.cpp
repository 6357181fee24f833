// The own-window form of the pop-up host on the desktop's windows.
#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include "desktop/gtk/UIWindowGtk.h"
#include "tests/desktop/gtk/DisplayTest.h"
#include "tests/support/ScopedGlobal.h"
#include "ui/core/UI.h"
#include "ui/widgets/PopupHost.h"

namespace corvalynth::ui {
namespace {

using namespace platform::display_test;

TEST(PopupWindow, OpensABorderlessChildOfTheOwnersWindowAndClosesWithIt) {
  // Puts back whatever window maker was installed before, so later tests do not inherit the GTK
  // maker set on the next line.
  const test::ScopedRestore restoreMaker([saved = PopupHost::getWindowMaker()] { PopupHost::setWindowMaker(saved); });
  // With a maker that returns GTK windows, the host's own window exposes a native GtkWidget that
  // the checks below can query.
  PopupHost::setWindowMaker([] { return boost::make_shared<platform::UIWindowGtk>(); });
  ShownWindow owner(400, 300);

  auto content = boost::make_shared<Filled>(0xFFCC3333);
  content->setFixedSize(120, 80);
  auto host = boost::make_shared<PopupHost>(content, owner.ui, gfx::Point{20, 30}, platform::UIWindow::Borderless,
                                            platform::UIWindow::NoFlags, false);
  // Once the host is in the owner's tree, its window must exist; the next assertion stops the test
  // if it does not.
  owner.ui->getRoot()->addChild(host);
  ASSERT_TRUE(host->getWindow());
  auto* popupView = static_cast<GtkWidget*>(host->getWindow()->getNativeView());
  ASSERT_TRUE(popupView);
  // The native view need not be the window itself, so its toplevel is looked up to reach the
  // GtkWindow.
  GtkWindow* popup = GTK_WINDOW(gtk_widget_get_toplevel(popupView));
  EXPECT_EQ(gtk_window_get_transient_for(popup), GTK_WINDOW(gtk_widget_get_toplevel(owner.view())));
  EXPECT_FALSE(gtk_window_get_decorated(popup));
  // Mapping and painting finish asynchronously under GTK, so both are polled. Pixel (60, 40) is
  // the centre of the 120 by 80 content.
  EXPECT_TRUE(waitFor([&] { return gtk_widget_get_mapped(popupView) != FALSE; }));
  EXPECT_TRUE(waitFor([&] { return screenPixel(popupView, 60, 40) == 0xFFCC3333u; }));
  int width = 0;
  int height = 0;
  // The window takes the content's fixed size of 120 by 80, with no frame around it because it is
  // borderless.
  gtk_window_get_size(popup, &width, &height);
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 80);

  // A copy of the window pointer is kept so the window can still be inspected after the host has
  // closed.
  const auto window = host->getWindow();
  // Closing only the owner must close the host, destroy its window and detach the content.
  owner.window->close();
  EXPECT_TRUE(host->isClosed());
  EXPECT_FALSE(window->isCreated());
  EXPECT_FALSE(content->getParent());
}

}  // namespace
}  // namespace corvalynth::ui
