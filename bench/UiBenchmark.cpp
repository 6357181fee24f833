// The installer's main list on the headless window at 1425 × 675, with 100
// plug-ins (or another count) in the release index served by the stand-in on
// 127.0.0.1:
//   - start: from the controller's creation to the first painted frame of the
//     idle main list, the first run cold, the others warm (caches of fonts,
//     images and the download cache filled);
//   - a full repaint of the window (median);
//   - the pointer moving onto one tile in the install selection: the area the
//     next frame paints against the tile's bounds, and that frame's time;
//   - frames drawn while the idle list waits for 2 s, and frames asked for
//     (served without painting when nothing is invalid);
//   - wheel scrolling down the whole list and back up, one notch at a time
//     with the pointer over the list: every frame timed, from the wheel event
//     (its update pass included) to the painted frame;
//   - the heap in use after that, when every tile has painted.
// Prints the figures; run by hand from the build folder.
//
//   ui_benchmark [--plugins <n>] [--starts <n>] [--repaints <n>] [--png <file>]
//                [--scrolledPngs <prefix>]
// With --scrolledPngs it only writes renders of the idle list scrolled to the
// top, the end and the middle ("<prefix>-top.png", "-end.png", "-middle.png").

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkSupport.h"
#include "desktop/headless/HeadlessWindow.h"
#include "gfx/Region.h"
#include "screens/installer/InstallerController.h"
#include "tests/screens/installer/ControllerFixture.h"
#include "tests/support/MainLoop.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/Label.h"

namespace corvalynth {
namespace {

using bench::Clock;
using bench::median;
using bench::seconds;

constexpr float kFrameSeconds = 0.016f;

// The core and `plugins` plug-ins: every tenth a content bank, the others in
// two formats; one stable release.
std::string catalogue(int plugins) {
  std::ostringstream json;
  json << R"({"plugins": [{"id": "core", "displayName": "Driftcell", "fileName": "Driftcell", "formats": ["driftcell"]})";
  for (int i = 1; i <= plugins; ++i) {
    const bool bank = i % 10 == 0;
    json << R"(, {"id": "plugin)" << i << R"(", "displayName": "Plugin )" << i << R"(", "fileName": "Plugin)" << i
         << R"(", "tagLine": "The tag line of plug-in )" << i << R"(.", "formats": )"
         << (bank ? R"(["bank"])" : R"(["au", "vst3"])") << "}";
  }
  json << R"(], "releases": [{"version": "1.0.0", "notes": "First release."}], "installer": {"version": "2.3.0"}})";
  return json.str();
}

double milliseconds(Clock::duration duration) {
  return seconds(duration) * 1000.0;
}

// Serves the frames the window asks for, letting the main loop run between
// them, until it asks for none (animations over) or the bound passes.
void settle(test::ControllerFixture& fixture, double boundSeconds = 3.0) {
  const auto end = Clock::now() + std::chrono::duration<double>(boundSeconds);
  while (Clock::now() < end) {
    test::pumpMainLoopOnce();
    if (!fixture.window().wantsFrame()) {
      fixture.controller().getUI()->update();
      if (!fixture.window().wantsFrame()) return;
    }
    fixture.window().serveFrame(kFrameSeconds);
  }
}

// The first label in the tree that shows the text.
boost::shared_ptr<ui::UIComponent> findLabel(const boost::shared_ptr<ui::UIComponent>& root, const std::wstring& text) {
  return ui::findInTree(root, [&](ui::UIComponent& component) {
    const auto* label = dynamic_cast<const ui::Label*>(&component);
    return label && label->displayText == text;
  });
}

std::string describe(const gfx::IRect& r) {
  std::ostringstream out;
  out << r.right - r.left << " x " << r.bottom - r.top << " at (" << r.left << ", " << r.top << ")";
  return out.str();
}

// Starts the controller and waits for the idle list's first painted frame;
// the time taken in milliseconds, or a negative value when it never came.
double startToFirstFrame(test::ControllerFixture& fixture) {
  const auto begin = Clock::now();
  fixture.start();
  const bool idle = test::pumpMainLoopUntil([&] { return fixture.controller().getMode() == ui::modes::idle; },
                                            std::chrono::seconds(30));
  if (!idle) return -1;
  const int drawn = fixture.window().framesDrawn();
  while (fixture.window().framesDrawn() == drawn) {
    fixture.controller().getUI()->update();
    if (!fixture.window().serveFrame(kFrameSeconds)) return -1;
  }
  return milliseconds(Clock::now() - begin);
}

struct HoverFigure {
  double ms = 0;
  gfx::IRect painted;
  gfx::IRect tile;
};

// Moves the pointer from the empty margin onto the tile of the plug-in and
// times the frame that follows.
HoverFigure hoverTile(test::ControllerFixture& fixture, int plugin) {
  ui::UI& ui = *fixture.controller().getUI();
  ui.mouseMove(2, 400);
  settle(fixture);
  HoverFigure figure;
  const auto label = findLabel(ui.getRoot(), L"Plugin " + std::to_wstring(plugin));
  if (!label) return figure;
  const gfx::Rect bounds = label->getWindowBounds();
  const float scale = ui.getPixelScale();
  const auto begin = Clock::now();
  ui.mouseMove(bounds.centerX() * scale, bounds.centerY() * scale);
  ui.update();
  fixture.window().serveFrame(kFrameSeconds);
  figure.ms = milliseconds(Clock::now() - begin);
  figure.painted = fixture.window().lastPainted().getBounds();
  if (const auto tile = ui.findHovered({bounds.centerX(), bounds.centerY()})) {
    const gfx::Rect tileBounds = tile->getWindowBounds();
    figure.tile = gfx::Rect::MakeLTRB(tileBounds.left * scale, tileBounds.top * scale, tileBounds.right * scale,
                                      tileBounds.bottom * scale)
                      .roundOut();
  }
  settle(fixture);
  return figure;
}

// The pointer over the list, then wheel notches down until the list stops
// moving and back up to the top, frames served every 16 ms as a display
// would: the time of every painted frame in milliseconds, the handling of the
// wheel event included in the first frame after it.
// Also the processor time of this thread per frame, which a loaded machine
// does not stretch as it does the elapsed time.
struct WheelFrames {
  std::vector<double> ms;
  std::vector<double> processorMs;
};

double threadProcessorMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

WheelFrames wheelThroughList(test::ControllerFixture& fixture) {
  ui::UI& ui = *fixture.controller().getUI();
  const auto label = findLabel(ui.getRoot(), L"Plugin 1");
  WheelFrames frames;
  if (!label) return frames;
  const float scale = ui.getPixelScale();
  const gfx::Rect bounds = label->getWindowBounds();
  ui.mouseMove(bounds.centerX() * scale, bounds.centerY() * scale);
  settle(fixture);
  const auto frameInterval = std::chrono::microseconds(16000);
  for (const float direction : {-1.0f, 1.0f}) {
    int still = 0;
    while (still < 3) {
      const int drawnBefore = fixture.window().framesDrawn();
      double eventMs = 0;
      auto begin = Clock::now();
      double processorBegin = threadProcessorMs();
      ui.mouseWheel({0, direction}, false);
      ui.update();
      eventMs = milliseconds(Clock::now() - begin);
      double eventProcessorMs = threadProcessorMs() - processorBegin;
      auto next = Clock::now();
      while (fixture.window().wantsFrame()) {
        std::this_thread::sleep_until(next);
        next += frameInterval;
        const int drawn = fixture.window().framesDrawn();
        begin = Clock::now();
        processorBegin = threadProcessorMs();
        fixture.window().serveFrame(kFrameSeconds);
        if (fixture.window().framesDrawn() != drawn) {
          frames.ms.push_back(milliseconds(Clock::now() - begin) + eventMs);
          frames.processorMs.push_back(threadProcessorMs() - processorBegin + eventProcessorMs);
          eventMs = 0;
          eventProcessorMs = 0;
        }
        test::pumpMainLoopOnce();
      }
      still = fixture.window().framesDrawn() == drawnBefore ? still + 1 : 0;
    }
  }
  return frames;
}

// One wheel notch with the pointer where it is, then the frames it asks for
// until none; whether anything was drawn.
bool wheelNotch(test::ControllerFixture& fixture, float direction) {
  const int drawnBefore = fixture.window().framesDrawn();
  fixture.controller().getUI()->mouseWheel({0, direction}, false);
  settle(fixture);
  return fixture.window().framesDrawn() != drawnBefore;
}

// Renders of the idle list with the pointer over its first tile: scrolled to
// the top, the end and the middle, as "<prefix>-top.png" and so on.
bool saveScrolledRenders(test::ControllerFixture& fixture, const std::string& prefix) {
  ui::UI& ui = *fixture.controller().getUI();
  const auto label = findLabel(ui.getRoot(), L"Plugin 1");
  if (!label) return false;
  const gfx::Rect bounds = label->getWindowBounds();
  ui.mouseMove(bounds.centerX() * ui.getPixelScale(), bounds.centerY() * ui.getPixelScale());
  settle(fixture);
  bool saved = fixture.savePng(prefix + "-top.png");
  int notches = 0;
  for (int still = 0; still < 3;) still = wheelNotch(fixture, -1) ? (++notches, 0) : still + 1;
  saved = fixture.savePng(prefix + "-end.png") && saved;
  for (int i = 0; i < notches / 2; ++i) wheelNotch(fixture, 1);
  return fixture.savePng(prefix + "-middle.png") && saved;
}

int run(int plugins, int starts, int repaints, const char* png, const char* scrolledPngs) {
  test::ControllerFixture fixture(catalogue(plugins));
  fixture.writeConfiguration();  // not a first run: straight to the list

  std::vector<double> warm;
  double cold = 0;
  for (int i = 0; i < starts; ++i) {
    if (i > 0) fixture.stop();
    const double ms = startToFirstFrame(fixture);
    if (ms < 0) {
      std::fprintf(stderr, "the main list did not come up\n");
      return 1;
    }
    if (i == 0) {
      cold = ms;
    } else {
      warm.push_back(ms);
    }
  }
  settle(fixture);
  if (scrolledPngs) return saveScrolledRenders(fixture, scrolledPngs) ? 0 : 1;
  std::printf("heap in use with %d tiles at the first frame: %zu KB\n", plugins, mallinfo2().uordblks / 1024);
  if (png && !fixture.savePng(png)) std::fprintf(stderr, "could not write %s\n", png);
  std::printf("start to the first frame of the idle list: cold %.1f ms, warm median %.1f ms (%zu runs; target <= 300)\n",
              cold, warm.empty() ? cold : median(warm), warm.size());

  ui::UI& ui = *fixture.controller().getUI();
  std::vector<double> full;
  for (int i = 0; i < repaints; ++i) {
    ui.getRoot()->repaint();
    ui.update();
    const auto begin = Clock::now();
    fixture.window().serveFrame(kFrameSeconds);
    full.push_back(milliseconds(Clock::now() - begin));
  }
  std::printf("full repaint (%s): median %.2f ms over %d frames (target <= 8)\n",
              describe(fixture.window().lastPainted().getBounds()).c_str(), median(full), repaints);

  fixture.controller().setMode(ui::modes::installSelection);
  settle(fixture);
  std::vector<double> hover;
  int inside = 0;
  for (int plugin : {2, 3, 5, 12, 21, 34}) {
    const HoverFigure figure = hoverTile(fixture, plugin);
    if (figure.tile.isEmpty()) continue;
    inside += figure.tile.contains(figure.painted) ? 1 : 0;
    hover.push_back(figure.ms);
    std::printf("  hover onto \"Plugin %d\": painted %s, tile %s, %.3f ms\n", plugin, describe(figure.painted).c_str(),
                describe(figure.tile).c_str(), figure.ms);
  }
  if (hover.empty()) {
    std::printf("hover over a tile: no tile found\n");
  } else {
    std::printf("hover over a tile: median %.3f ms, painted only inside the tile in %d of %zu (target <= 1 ms, "
                "only the tile)\n",
                median(hover), inside, hover.size());
  }

  fixture.controller().setMode(ui::modes::idle);
  settle(fixture);
  const int drawnBefore = fixture.window().framesDrawn();
  const int requestsBefore = fixture.window().frameTimersArmed;
  const auto idleEnd = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < idleEnd) {
    test::pumpMainLoopUntil([] { return false; }, std::chrono::milliseconds(16));
    if (fixture.window().wantsFrame()) fixture.window().serveFrame(kFrameSeconds);
  }
  std::printf("idle for 2 s: %d frames drawn, %d frame requests (target 0)\n",
              fixture.window().framesDrawn() - drawnBefore, fixture.window().frameTimersArmed - requestsBefore);

  WheelFrames frames = wheelThroughList(fixture);
  std::vector<double>& wheel = frames.ms;
  if (wheel.empty()) {
    std::printf("wheel scrolling of %d tiles: no tile found\n", plugins);
  } else {
    std::sort(wheel.begin(), wheel.end());
    std::vector<double>& processor = frames.processorMs;
    std::sort(processor.begin(), processor.end());
    std::printf("processor time per frame of wheel scrolling %d tiles: median %.2f ms, 95th percentile %.2f ms, "
                "most %.2f ms\n",
                plugins, median(processor), processor[processor.size() * 95 / 100], processor.back());
    std::printf("wheel scrolling of %d tiles: %zu frames, median %.2f ms, 95th percentile %.2f ms, slowest %.2f ms "
                "| target: every frame <= 6 ms\n",
                plugins, wheel.size(), median(wheel), wheel[wheel.size() * 95 / 100], wheel.back());
  }
  // Every tile has painted once by now, so its cached images count too.
  std::printf("heap in use with %d tiles after scrolling through: %zu KB\n", plugins, mallinfo2().uordblks / 1024);
  return 0;
}

}  // namespace
}  // namespace corvalynth

int main(int argc, char** argv) {
  int plugins = 100;
  int starts = 5;
  int repaints = 50;
  const char* png = nullptr;
  const char* scrolledPngs = nullptr;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--plugins") == 0) plugins = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--starts") == 0) starts = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--repaints") == 0) repaints = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--png") == 0) png = argv[i + 1];
    if (std::strcmp(argv[i], "--scrolledPngs") == 0) scrolledPngs = argv[i + 1];
  }
  setenv("CORVALYNTH_BUILD_DIR", CORVALYNTH_BUILD_DIR, 0);
  return corvalynth::run(plugins, starts, repaints, png, scrolledPngs);
}
