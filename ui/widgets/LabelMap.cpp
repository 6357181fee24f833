/*
 * Writes a plain text map of the labels the user can see: for each one it gives the visible
 * rectangle in screen pixels and its display text, followed by one entry for each link piece. Each
 * entry is a tab-separated line of kind, left, top, width, height and text. The map is rebuilt on
 * every repaint request of the UI and written to the file only when it differs from the last
 * successful write. labelMapFromEnvironment creates it only when the environment variable names a
 * path.
 */
#include "ui/widgets/LabelMap.h"

#include <cstdlib>
#include <sstream>

#include "foundation/files/FileSystem.h"
#include "foundation/logging/Logging.h"
#include "platform/UIWindow.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/UI.h"
#include "ui/core/UIComponent.h"
#include "ui/widgets/FadeContainer.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

namespace {

// The part of a rectangle of `component` (its own coordinates) that its
// clipping ancestors leave visible, in window coordinates; empty when none.
gfx::Rect visibleInWindow(const UIComponent& component, gfx::Rect local) {
  const gfx::Point origin = component.toWindow({0, 0});
  gfx::Rect visible = local.makeOffset(origin.x, origin.y);
  for (auto ancestor = component.getParent(); ancestor; ancestor = ancestor->getParent()) {
    // A clipping ancestor that leaves no overlap hides the rectangle completely; otherwise the
    // rectangle shrinks to each clip in turn.
    if (ancestor->getClipChildren() && !visible.intersect(ancestor->getWindowBounds())) return {};
  }
  return visible;
}

// Showing, and not inside a container faded out (or fading out).
bool seen(const UIComponent& component) {
  if (!component.isShowing()) return false;
  for (auto ancestor = component.getParent(); ancestor; ancestor = ancestor->getParent()) {
    const auto* fade = dynamic_cast<const FadeContainer*>(ancestor.get());
    // A target opacity of zero or less counts as hidden, even while the fade is still running.
    if (fade && fade->getTargetOpacity() <= 0) return false;
  }
  return true;
}

std::string oneLine(const std::wstring& text) {
  std::string line = wideToUtf8(text);
  for (char& c : line) {
    // Line breaks and tabs become spaces, so each entry stays one tab-separated line.
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

// The window's mapping of UI points to screen pixels (its origin on the
// screen, then the UI's zoom), taken once per map: asking the window for
// each point costs round trips to the display server for every label of a
// long list.
struct ScreenMapping {
  gfx::Point origin;
  float unit = 1;

  ScreenMapping(const platform::UIWindow* window, float zoom) {
    // Without a window the origin stays (0, 0) and the unit stays 1, so UI points are written as
    // they are.
    if (!window) return;
    origin = window->uiToScreen({0, 0});
    unit = zoom;
  }
  gfx::Point map(gfx::Point p) const { return {origin.x + p.x * unit, origin.y + p.y * unit}; }
};

void describeRect(std::ostringstream& out, const char* kind, const ScreenMapping& screen, gfx::Rect rect,
                  const std::string& text) {
  // Fully clipped rectangles write no entry.
  if (rect.isEmpty()) return;
  const gfx::Point topLeft = screen.map({rect.left, rect.top});
  const gfx::Point bottomRight = screen.map({rect.right, rect.bottom});
  // Rounding happens after mapping. Example: origin (100, 50), zoom 2 and rect (10, 5, 30, 15)
  // give 120, 60, 40, 20.
  const gfx::IRect pixels = gfx::Rect::MakeLTRB(topLeft.x, topLeft.y, bottomRight.x, bottomRight.y).round();
  out << kind << '\t' << pixels.left << '\t' << pixels.top << '\t' << pixels.right - pixels.left << '\t'
      << pixels.bottom - pixels.top << '\t' << text << '\n';
}

void describeTree(std::ostringstream& out, const ScreenMapping& screen, const UIComponent& component) {
  // A component that is hidden or not laid out skips its whole subtree. An unseen label still has
  // its children visited.
  if (!component.isLaidOut() || !component.isVisible()) return;
  if (const auto* label = dynamic_cast<const Label*>(&component); label && seen(*label)) {
    describeRect(out, "label", screen, visibleInWindow(*label, gfx::Rect::MakeSize(label->getSize())),
                 oneLine(label->displayText));
    for (const Label::Line& line : label->lines) {
      for (const Label::Run& piece : line.pieces) {
        if (piece.link.empty()) continue;
        describeRect(out, "link", screen, visibleInWindow(*label, piece.rect), oneLine(piece.link));
      }
    }
  }
  for (const auto& child : component.getChildren()) describeTree(out, screen, *child);
}

}  // namespace

LabelMap::LabelMap(const boost::shared_ptr<UI>& ui_, std::string path_) : ui(ui_), path(std::move(path_)) {
  ui_->repaintNeeded.connect(token, [this](const gfx::Region&) { write(); });
}

std::string LabelMap::describe(UI& ui) {
  std::ostringstream out;
  const boost::shared_ptr<platform::UIWindow> window = ui.getWindow();
  describeTree(out, ScreenMapping(window.get(), ui.getZoom()), *ui.getRoot());
  return out.str();
}

void LabelMap::write() {
  const boost::shared_ptr<UI> current = ui.lock();
  // The UI is held weakly; once it is gone, nothing is written.
  if (!current) return;
  std::string map = describe(*current);
  // A failed write leaves `written` unchanged, so the next repaint tries again.
  if (map == written) return;
  boost::system::error_code error;
  writeFileReplacing(path, map, kOwnerFileMode, error);
  if (error) {
    logWarning(L"The label map could not be written: " + utf8ToWide(error.message()));
    return;
  }
  written = std::move(map);
}

boost::shared_ptr<LabelMap> labelMapFromEnvironment(const boost::shared_ptr<UI>& ui) {
  const char* path = std::getenv(kLabelMapVariable);
  // An unset or empty variable gives no map.
  if (!path || !*path) return {};
  return boost::shared_ptr<LabelMap>(new LabelMap(ui, path));
}

}  // namespace corvalynth::ui
