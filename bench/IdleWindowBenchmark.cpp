// An idle window on a private X server: nothing invalid, no animation. Shows
// it, lets the main loop run for five seconds and reports the frames painted
// in that time and the processor time used (from /proc/self/stat), as a
// share of one core.
#include <glib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "foundation/ApplicationLoop.h"
#include "platform/gtk/UIWindowGtk.h"
#include "tests/support/MainLoop.h"
#include "tests/support/VirtualDisplay.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"

namespace {

// User plus system time of this process, in clock ticks.
long processorTicks() {
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

}  // namespace

int main() {
  using namespace corvalynth;
  test::VirtualDisplay display;
  boost::shared_ptr<ui::UI> ui(new ui::UI);
  ui->getRoot()->setFixedSize(1425, 675);
  boost::shared_ptr<platform::UIWindowGtk> window(new platform::UIWindowGtk);
  window->create(platform::UIWindow::Normal, platform::UIWindow::Resizable, nullptr, ui);
  test::pumpMainLoopUntil([&] { return window->framesPainted() > 0 && !window->frameTimerArmed(); });

  const int framesBefore = window->framesPainted();
  const long ticksBefore = processorTicks();
  const auto start = std::chrono::steady_clock::now();
  // The program's own loop, which sleeps until a source is due.
  g_timeout_add_seconds(5, [](gpointer) -> gboolean {
    stopApplication();
    return G_SOURCE_REMOVE;
  }, nullptr);
  runApplication();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double used = static_cast<double>(processorTicks() - ticksBefore) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::cout << "idle window: " << window->framesPainted() - framesBefore << " frames in " << seconds << " s, "
            << 100.0 * used / seconds << " % of one core" << std::endl;
  window->close();
  return 0;
}
