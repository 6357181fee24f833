// Label: the source text and its mark-up, hover state, links and the tool
// tip that shows a cut text in full.
#include "ui/widgets/Label.h"

#include <algorithm>

#include "foundation/settings/TextLocale.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UI.h"

namespace corvalynth::ui {

namespace {

// The pointer's one-unit square meets the rectangle.
bool underPointer(const gfx::Rect& r, gfx::Point p) {
  // Tests whether the half-open square [p.x, p.x+1) × [p.y, p.y+1) overlaps the rectangle, so the
  // right and bottom edges are excluded. For a rect with left 10 and right 20: p.x 19.5 gives 19.5
  // < min(20, 20.5) and is inside, while p.x 20 gives 20 < 20 and is outside.
  return std::max(r.left, p.x) < std::min(r.right, p.x + 1) && std::max(r.top, p.y) < std::min(r.bottom, p.y + 1);
}

// How long the pointer must rest after the last move, or after arming, before onFrame opens the
// tip.
constexpr std::int64_t kToolTipDelayMs = 500;

// A change of any of these styles changes where the text goes.
bool textMetricsChanged(const ChangeSet& changed) {
  // `changed` holds property addresses and style keys alike, so the styles are looked up by their
  // keys.
  const void* keys[] = {styleKey<styles::TextLineHeight>(), styleKey<styles::TextLeading>(),
                        styleKey<styles::TextCapLine>(),    styleKey<styles::TextBaseLine>(),
                        styleKey<styles::TextTypeFace>(),   styleKey<styles::TextWeight>(),
                        styleKey<styles::TextItalic>(),     styleKey<styles::TextSize>()};
  return std::any_of(std::begin(keys), std::end(keys), [&](const void* key) { return changed.contains(key); });
}

}  // namespace

// The mouse stays disabled until parseText finds a link; the overflow margin of 2 leaves room for
// drawing just outside the bounds.
Label::Label() {
  setOverflowMargin(2);
  const boost::shared_ptr<UIComponent> owner = self();
  getMouseEventSlot(MouseEvent::Move, 0).then(owner, this, &Label::onMouseMove);
  getMouseEventSlot(MouseEvent::Leave, 0).then(owner, this, &Label::onMouseLeave);
  const boost::weak_ptr<UIComponent> weakSelf = owner;
  // The tool tip target is this label, held weakly; onFrame keeps the tip open only while the UI's
  // hovered component is that same object.
  getMouseEventSlot(MouseEvent::Enter, 0).connect(owner, [this, weakSelf](MouseEvent&) { armToolTip(weakSelf); });
  getMouseEventSlot(MouseEvent::Down, 0).then(owner, this, &Label::onMouseButton);
  getMouseEventSlot(MouseEvent::Up, 0).then(owner, this, &Label::onMouseButton);
  frame.then(owner, this, &Label::onFrame);
  // Leaving the UI closes an open tip, just as destruction does.
  removedFromUI.then(owner, [this] { hideToolTip(); });
  setCached(true);
  setMouseEnabled(false);
}

Label::~Label() {
  hideToolTip();
}

void Label::setText(const std::wstring& value) { writeProperty(*this, text, value); }

// Example: "a[b" becomes "a[|[]b". parseParagraph then finds '|' at 2 and ']' at 4, reads the
// empty tag as plain, and emits the "[" between them, so the display text is "a[b" again.
std::wstring Label::literalMarkup(std::wstring_view text) {
  std::wstring source;
  // Each '[' adds three characters beyond this reservation.
  source.reserve(text.size());
  for (const wchar_t character : text) {
    if (character == L'[') {
      source += L"[|[]";
    } else {
      source += character;
    }
  }
  return source;
}

void Label::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // Text case is applied to displayText while parsing, not while drawing, so a change of TextCase
  // needs a new parse.
  if (changed.contains(&text) || changed.contains(&markupEnabled) || changed.contains(styleKey<styles::TextCase>())) {
    parseText();
  }
  // parseText has already laid out and repainted; this second layout covers the size, width limit,
  // alignment and metric changes that layoutText reads.
  if (changed.contains(&alignment) || textMetricsChanged(changed) || changed.contains(sizeKey) ||
      changed.contains(&horizontalSizing) || changed.contains(&maxSize)) {
    layoutText();
    repaint();
  } else if (stylesChanged(changed)) {
    // Colours, underlines, the cursor: the same layout, drawn anew. (The
    // cursor changes while hovering links, which must keep the hover and
    // press state of the current layout.)
    repaint();
  }
  // The measured size depends on the alignment.
  if (changed.contains(&alignment)) requestParentLayout();
}

// --- text and mark-up ---

void Label::parseText() {
  // The parse rebuilds displayText from nothing; any held link press refers to a layout that is
  // about to go.
  displayText.clear();
  pressedPiece.reset();
  paragraphs.clear();

  // Each paragraph except the last keeps its line feed. For "ab\ncd" this gives (0, 3) "ab\n" and
  // (3, 2) "cd". Empty text, or text ending in '\n', still gives one last empty paragraph.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n') {
      parseParagraph(start, i + 1 - start);
      start = i + 1;
    }
  }
  parseParagraph(start, text.size() - start);

  // 1 means upper case, 2 lower case, and any other value leaves the text as it is. Link
  // identifiers live in Run.link, so they are never recased.
  const std::int32_t textCase = getStyles().valueOf<styles::TextCase>();
  if (textCase == 1 || textCase == 2) {
    for (wchar_t& c : displayText) c = textCase == 1 ? toUpper(c) : toLower(c);
  }

  const bool anyLink = std::any_of(paragraphs.begin(), paragraphs.end(), [](const Line& p) {
    return std::any_of(p.runs.begin(), p.runs.end(), [](const Run& r) { return !r.link.empty(); });
  });
  // Pointer events are turned on only once a link exists; without links the label takes no mouse
  // input.
  if (anyLink) setMouseEnabled(true);

  layoutText();
  repaint();
}

// `start` is the position in displayText, which runs behind `from` in the source text by the
// mark-up removed so far.
void Label::emitRun(Line& paragraph, const Run& attributes, std::size_t from, std::size_t to) {
  Run run;
  run.underline = attributes.underline;
  run.bold = attributes.bold;
  run.link = attributes.link;
  run.start = displayText.size();
  run.length = to - from;
  paragraph.count += to - from;
  displayText.append(text, from, to - from);
  paragraph.runs.push_back(std::move(run));
}

void Label::parseParagraph(std::size_t start, std::size_t length) {
  Line paragraph;
  paragraph.start = displayText.size();
  const std::size_t end = start + length;
  const Run plain;

  if (!markupEnabled) {
    if (length > 0) emitRun(paragraph, plain, start, end);
    paragraphs.push_back(std::move(paragraph));
    return;
  }

  std::size_t segment = start;
  std::size_t i = start;
  while (i < end) {
    if (text[i] != L'[') {
      ++i;
      continue;
    }
    // Plain text before the '[' is flushed, and `segment` moves to the '['. If the element proves
    // invalid, the '[' then begins the next plain run. For example, "a[b" gives "a" and then "[b".
    if (i > segment) {
      emitRun(paragraph, plain, segment, i);
      segment = i;
    }
    // "[" tag "|" text "]", all inside this paragraph; otherwise the "[" is literal.
    const std::size_t bar = text.find(L'|', i + 1);
    if (bar == std::wstring::npos || bar >= end) {
      ++i;
      continue;
    }
    const std::size_t close = text.find(L']', bar + 1);
    if (close == std::wstring::npos || close >= end) {
      ++i;
      continue;
    }
    // The tag is the text between '[' and '|', and the run is the text between '|' and ']'. For
    // example, "[u|hi]" gives an underlined "hi".
    emitRun(paragraph, parseTag(std::wstring_view(text).substr(i + 1, bar - i - 1)), bar + 1, close);
    segment = close + 1;
    i = close + 1;
  }
  if (segment < end) emitRun(paragraph, plain, segment, end);
  paragraphs.push_back(std::move(paragraph));
}

// Unknown or empty tags give plain attributes. A bare "c=" is only 2 characters long, so it gives
// no link either.
Label::Run Label::parseTag(std::wstring_view tag) {
  Run attributes;
  if (tag == L"u") {
    attributes.underline = true;
  } else if (tag == L"b") {
    attributes.bold = true;
  } else if (tag.size() >= 3 && tag.substr(0, 2) == L"c=") {
    attributes.link = std::wstring(tag.substr(2));
  }
  return attributes;
}

// --- pointer: hover and links ---

std::optional<Label::PieceIndex> Label::linkPieceAt(gfx::Point local) const {
  // Lines and pieces are searched in layout order, so where pieces overlap the earliest one wins.
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const auto& pieces = lines[l].pieces;
    for (std::size_t p = 0; p < pieces.size(); ++p) {
      if (!pieces[p].link.empty() && underPointer(pieces[p].rect, local)) return PieceIndex{l, p};
    }
  }
  return std::nullopt;
}

void Label::onMouseMove(MouseEvent& event) {
  // Each move pushes back the tool tip's delay.
  lastMoveTime = currentTimeMs();
  const gfx::Point local = event.getLocalPosition();
  bool changed = false;
  bool overLink = false;
  for (Line& line : lines) {
    for (const Run& piece : line.pieces) {
      const bool under = underPointer(piece.rect, local);
      // Hover is stored on the line's copy of the run that the piece came from, and draw reads it
      // from there.
      Run& run = line.runs[static_cast<std::size_t>(piece.runIndex)];
      if (run.hovered != under) {
        run.hovered = under;
        changed = true;
      }
      // When several pieces lie under the pointer, the last one in layout order decides the
      // cursor.
      if (under) overLink = !piece.link.empty();
    }
  }
  // The cursor and repaint change only when some run's hover state flips.
  if (!changed) return;
  setStyle<styles::MouseCursor>(
      MouseCursor::getSystemCursor(overLink ? SystemMouseCursor::PointingHand : SystemMouseCursor::Arrow));
  repaint();
}

void Label::onMouseLeave(MouseEvent&) {
  bool any = false;
  for (Line& line : lines) {
    for (Run& run : line.runs) {
      any = any || run.hovered;
      run.hovered = false;
    }
  }
  if (any) repaint();
}

void Label::onMouseButton(MouseEvent& event) {
  // Any button press or release over the label closes the tip.
  hideToolTip();
  if (event.getButton() != 0) return;
  const std::optional<PieceIndex> hit = linkPieceAt(event.getLocalPosition());
  if (!hit) {
    // Releasing outside every link drops the pending press.
    if (event.getType() == MouseEvent::Up) pressedPiece.reset();
    return;
  }
  if (event.getType() == MouseEvent::Down) {
    pressedPiece = hit;
    event.markHandled();
    return;
  }
  if (event.getType() != MouseEvent::Up) return;
  if (!pressedPiece) return;
  event.markHandled();
  // A link fires only when press and release hit the same piece of the same layout; layoutText
  // forgets the press.
  const bool same = *pressedPiece == *hit;
  pressedPiece.reset();
  if (same) {
    const auto keepAlive = self();
    // The link is copied before the emit, so it does not refer into `lines` if a handler causes a
    // new layout.
    const std::wstring link = lines[hit->line].pieces[hit->piece].link;
    linkActivated.emit(*this, link);
  }
}

// --- the tool tip of a cut text ---

void Label::armToolTip(const boost::weak_ptr<UIComponent>& target) {
  // Only a label that is cut at the moment the pointer enters starts the wait.
  if (!truncated) return;
  toolTipTarget = target;
  lastMoveTime = currentTimeMs();
  requestAnimationFrame();
}

void Label::onFrame(UIComponent&) {
  const auto current = getUI();
  if (!current) return;
  // While the target stays hovered, frames keep being requested and the delay is checked each
  // time. For example, with the last move at 1300 ms, the tip opens on the first frame after 1800
  // ms. Once the target is no longer hovered, the tip closes and the requests stop.
  if (current->getHovered() == toolTipTarget.lock()) {
    if (!toolTip && currentTimeMs() - lastMoveTime > kToolTipDelayMs) showToolTip();
    requestAnimationFrame();
  } else {
    hideToolTip();
  }
}

void Label::showToolTip() {
  if (!truncated || toolTip) return;
  const auto current = getUI();
  if (!current) return;
  const auto& root = current->getRoot();

  // The overlay fills the root; its padding and constrained children keep the tip at least 5 units
  // inside the window. Neither it nor the tip takes mouse events, so the label under it can stay
  // the hovered component.
  auto overlay = boost::make_shared<UIComponent>();
  overlay->anchorAll(0);
  overlay->setPadding(5);
  overlay->setConstrainChildren(true);
  overlay->setMouseEnabled(false);
  overlay->setChildrenMouseEnabled(false);

  auto tip = boost::make_shared<Label>();
  // The tip shows the display text as it is: no second reading of mark-up.
  tip->markupEnabled = false;
  tip->setText(displayText);
  const gfx::Point pointer = current->getMousePosition();
  // The tip is placed 20 units above the pointer.
  tip->anchorTopLeft(pointer.x, pointer.y - 20);
  tip->setBackgroundColor(0xC0000000);
  tip->setPadding(3, 5, 3, 5);
  tip->setBorderWidth(1);
  tip->setCornerRadius(3);
  // The wrapped tip is at most 600 wide, and never wider than the root less 20.
  tip->setMaxWidth(std::min(root->getSize().width - 20, 600.0f));
  tip->setOverflowMode(Label::WordWrap);
  // The border follows the tip's text colour.
  tip->setBorderColor(StyleLink<styles::TextColor>{tip->getStyles().valueOf<styles::TextColor>()});

  overlay->addChild(tip);
  // Recording the overlay is what makes later calls to showToolTip return early.
  toolTip = overlay;
  root->addChild(overlay);
}

void Label::hideToolTip() {
  if (!toolTip) return;
  // The member is emptied before the overlay is removed, so any call that arrives during the
  // removal finds no tip.
  const auto overlay = std::move(toolTip);
  toolTip.reset();
  overlay->removeFromParent();
  toolTipTarget.reset();
}

}  // namespace corvalynth::ui
