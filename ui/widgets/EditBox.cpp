/*
 * Implements a single- or multi-line text field over a child label that holds the text and its
 * layout. Keys, characters, clicks and drags move the caret and selection indices kept as members.
 * Every edit goes through replaceSelection, which rebuilds the label's text and emits textChanged.
 * A per-frame tick advances the caret blink and drops the selection once focus has gone elsewhere,
 * and an optional linked scroller is moved to keep the caret in view. draw paints the selection
 * rectangles and the caret line by line, in horizontal or rotated vertical layout.
 */
#include "ui/widgets/EditBox.h"

#include <algorithm>
#include <cmath>

#include "gfx/Canvas.h"
#include "platform/Clipboard.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/KeyCombo.h"
#include "ui/core/MouseCursor.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/Scroller.h"
#include "ui/widgets/TextEditing.h"

namespace corvalynth::ui {

namespace {

// The caret blinks with this period and shows in the first half of it.
constexpr std::int64_t kBlinkPeriodMs = 1000;
// Example: 1700 ms elapsed leaves 700 within the period, past 500, so the caret is hidden.
constexpr std::int64_t kBlinkOnMs = 500;

// The advance of `count` characters of `text` from `start`.
float advance(const UIComponent& component, const gfx::Font& font, const std::wstring& text, std::int32_t start,
              std::int32_t count) {
  if (count <= 0) return 0;
  // The wide string is read as 32-bit characters from index start; a count of 0 or less measures
  // nothing.
  return component.measureText(font, reinterpret_cast<const char32_t*>(text.data()) + start,
                               static_cast<std::size_t>(count));
}

}  // namespace

// Starting the tick clock now keeps the first frame's blink step small.
EditBox::EditBox() : lastTickMs(currentTimeMs()) {
  const boost::shared_ptr<UIComponent> owner = self();
  getMouseEventSlot(MouseEvent::DoubleClick, 0).then(owner, this, &EditBox::onDoubleClick);
  getKeyEventSlot(KeyEvent::KeyDown, 0).then(owner, this, &EditBox::onKey);
  getKeyEventSlot(KeyEvent::Character, 0).then(owner, this, &EditBox::onCharacter);
  getFocusEventSlot(FocusEvent::Gained, 0).then(owner, this, &EditBox::onFocus);
  getFocusEventSlot(FocusEvent::Lost, 0).then(owner, this, &EditBox::onFocus);
  addedToUI.then(owner, this, &EditBox::onAddedToUI);
  removedFromUI.then(owner, this, &EditBox::onRemovedFromUI);

  setStyle<styles::MouseCursor>(MouseCursor::getSystemCursor(SystemMouseCursor::IBeam));

  // Press, drag and release come through the drag handler; double clicks come through the mouse
  // slot above.
  dragHandler.attach(owner);
  dragHandler.pressed.then(owner, this, &EditBox::onPress);
  dragHandler.dragged.then(owner, this, &EditBox::onDrag);
  dragHandler.released.then(owner, this, &EditBox::onRelease);

  repaint();
  setFocusable(true);
  // The first frame starts the blink ticking; animationFrame asks for more only while focused in
  // an active window.
  requestAnimationFrame();
  setClipChildren(true);
  setOverflowMargin(1);

  label = boost::make_shared<Label>();
  label->anchorAll(0);
  label->markupEnabled = false;
  label->setMouseEnabled(false);
  label->alignment = Label::AlignStart;
  addChild(label);
}

EditBox::~EditBox() = default;

const std::wstring& EditBox::getText() const {
  return label->text;
}

void EditBox::setText(const std::wstring& text) {
  if (text == getText()) return;
  label->setText(text);
  // New text puts the caret after the last character with no selection; identical text changes
  // nothing and emits nothing.
  caret = selectionStart = selectionEnd = textLength();
  textChanged.emit(*this);
  revealCaret();
}

void EditBox::replaceSelection(std::wstring text) {
  // Carriage returns and tabs are stripped before the length check, so only the kept characters
  // count.
  detail::removeCarriageReturnsAndTabs(text);
  keepSelectionInText();
  const std::wstring& current = getText();
  // The edit is dropped whole, not cut short, when detail::exceedsMaxLength reports that the
  // result would pass maxLength.
  if (detail::exceedsMaxLength(static_cast<std::int64_t>(current.size()), selectionEnd - selectionStart,
                               static_cast<std::int64_t>(text.size()), maxLength)) {
    return;
  }
  std::wstring next = current;
  next.replace(static_cast<std::size_t>(selectionStart), static_cast<std::size_t>(selectionEnd - selectionStart),
               text);
  // The caret lands right after the inserted text. Example: selection 3..6 replaced by two
  // characters leaves the caret and an empty selection at 5.
  caret = selectionStart = selectionEnd = selectionStart + static_cast<std::int32_t>(text.size());
  label->setText(next);
  revealCaret();
  textChanged.emit(*this);
}

bool EditBox::setCaret(int target, bool extend) {
  // When detail::moveCaret answers false, blinking and scrolling are left alone and false is
  // returned; Left and Right rely on this answer.
  if (!detail::moveCaret({caret, selectionStart, selectionEnd}, textLength(), target, extend)) return false;
  restartBlink();
  revealCaret();
  return true;
}

void EditBox::paste() {
  replaceSelection(platform::getClipboardText());
  restartBlink();
}

void EditBox::restartBlink() {
  lastTickMs = currentTimeMs();
  // Zero elapsed time puts the caret in its visible half, so it shows at once after a move or
  // edit.
  blinkElapsedMs = 0;
  repaint();
}

void EditBox::keepSelectionInText() {
  // Owners may write the members or the label's text directly.
  const std::int32_t length = textLength();
  selectionStart = std::clamp(selectionStart, 0, length);
  // The end is clamped to at least the start, so the selection is never reversed.
  selectionEnd = std::clamp(selectionEnd, selectionStart, length);
  caret = std::clamp(caret, 0, length);
}

std::wstring EditBox::selectedText() const {
  // Expects indices within the text; the copy and cut shortcuts call keepSelectionInText first.
  return getText().substr(static_cast<std::size_t>(selectionStart),
                          static_cast<std::size_t>(selectionEnd - selectionStart));
}

void EditBox::selectRange(std::int32_t start, std::int32_t end) {
  selectionStart = start;
  // The caret goes to the end, so a later Shift move extends from there.
  selectionEnd = caret = end;
}

bool EditBox::isCaretVisible() const {
  // All three must hold; the blink phase alone does not show the caret.
  return hasFocus && windowActive && blinkElapsedMs % kBlinkPeriodMs < kBlinkOnMs;
}

float EditBox::lineStep() {
  // One line's height plus the leading between lines.
  return getStyles().valueOf<styles::TextLineHeight>() + getStyles().valueOf<styles::TextLeading>();
}

// --- keys ---

std::int32_t EditBox::homeTarget() const {
  return label->getLineStart(label->getLineOfIndex(caret));
}

std::int32_t EditBox::endTarget() const {
  const int line = label->getLineOfIndex(caret);
  return detail::lineEndPosition(label->getLineStart(line), label->getLineLength(line),
                                 line >= label->getLineCount() - 1);
}

std::int32_t EditBox::verticalTarget(int direction) {
  const gfx::Point point = label->getPointOfIndex(caret);
  // One unit below the caret's point, then a whole line step up or down, finds the index on the
  // neighbouring line near the same x.
  return label->getIndexAtPoint(point.x, point.y + 1 + static_cast<float>(direction) * lineStep());
}

void EditBox::onKey(KeyEvent& event) {
  if (!enabled) return;
  // Handlers emitted below may drop the last outside reference; this keeps the box alive until the
  // method returns.
  const boost::shared_ptr<UIComponent> keepAlive = self();
  const bool shift = event.hasModifiers(ModifierKeys::Shift);
  const bool option = event.hasModifiers(ModifierKeys::Option);
  const bool noSelection = selectionStart == selectionEnd;
  const std::int32_t key = event.getKey();
  auto skipped = [&](std::int32_t bit) { return (disabledKeys & bit) != 0; };
  bool moved = true;  // what setCaret answered for Left and Right
  switch (key) {
    case keys::Backspace:
    case keys::Delete:
      // With no selection, Backspace or Delete first extends the selection by one character so
      // replaceSelection removes it; if the caret cannot move, the selection stays empty and
      // nothing is deleted.
      if (noSelection) setCaret(caret + (key == keys::Backspace ? -1 : 1), true);
      replaceSelection({});
      restartBlink();
      break;
    case keys::Tab:
      // Disabled keys return before runShortcuts and leave the event unhandled for ancestors and
      // Tab navigation.
      if (skipped(DisableTab)) return;
      tabbed.emit(*this);
      break;
    case keys::Enter:
      if (skipped(DisableEnter)) return;
      if (multiLine) {
        replaceSelection(L"\n");
      } else {
        submitted.emit(*this);
      }
      restartBlink();
      break;
    case keys::Escape:
      if (skipped(DisableEscape)) return;
      escaped.emit(*this);
      break;
    case keys::End:
      setCaret(endTarget(), shift);
      break;
    case keys::Home:
      setCaret(homeTarget(), shift);
      break;
    case keys::Left:
    case keys::Right: {
      if (skipped(DisableLeftRight)) return;
      const int direction = key == keys::Left ? -1 : 1;
      if (option) {
        // Option jumps to the word boundary in that direction; Shift still extends the selection.
        moved = setCaret(detail::wordBoundary(getText(), caret, direction), shift);
      } else if (shift || noSelection) {
        moved = setCaret(caret + direction, shift);
      } else {
        // A plain arrow with a selection collapses it to the selection's edge in that direction.
        moved = setCaret(direction < 0 ? selectionStart : selectionEnd, false);
      }
      break;
    }
    case keys::Up:
    case keys::Down:
      if (skipped(DisableUpDown)) return;
      setCaret(verticalTarget(key == keys::Up ? -1 : 1), shift);
      break;
    default:
      break;
  }
  runShortcuts(event);
  // Only a Left or Right that could not move leaves moved false; the event then stays unhandled
  // unless consumeKeys is set, so an arrow at the text's edge can reach ancestors.
  if (moved || consumeKeys) event.markHandled();
}

void EditBox::runShortcuts(const KeyEvent& event) {
  // Checked after the switch for every key down, including keys the switch already acted on.
  if (shortcutCmdV.matches(event)) {
    paste();
  } else if (shortcutCmdC.matches(event)) {
    keepSelectionInText();
    if (selectionEnd > selectionStart) platform::setClipboardText(selectedText());
  } else if (shortcutCmdX.matches(event)) {
    keepSelectionInText();
    // Cut removes the text only when the clipboard write succeeds.
    if (selectionEnd > selectionStart && platform::setClipboardText(selectedText())) {
      replaceSelection({});
      restartBlink();
    }
  } else if (shortcutCmdA.matches(event)) {
    selectRange(0, textLength());
    restartBlink();
  }
}

void EditBox::onCharacter(KeyEvent& event) {
  if (!enabled) return;
  // Marked before the check, so control characters are consumed even though nothing is inserted.
  event.markHandled();
  const char32_t c = event.getCharacter();
  if (detail::isControlCharacter(c)) return;
  // The code point is narrowed to a single wchar_t.
  replaceSelection(std::wstring(1, static_cast<wchar_t>(c)));
  restartBlink();
}

// --- pointer ---

std::int32_t EditBox::indexUnderPointer(const MouseEvent& event) const {
  const gfx::Point local = event.getLocalPosition();
  const gfx::Size area = label->getSize();
  // Clamping to the label's area maps presses beyond the text to its nearest edge; a negative size
  // clamps to 0.
  const float x = std::clamp(local.x, 0.0f, std::max(area.width, 0.0f));
  const float y = std::clamp(local.y, 0.0f, std::max(area.height, 0.0f));
  return label->getIndexAtPoint(x, y);
}

void EditBox::onPress(DragHandler&, MouseEvent& event) {
  const std::int32_t index = indexUnderPointer(event);
  if (index >= 0) setCaret(index, event.hasModifiers(ModifierKeys(ModifierKeys::Shift)));
  // A press while the box lacks focus arms select-all for the release; a drag disarms it.
  selectAllOnRelease = !hasFocus;
  repaint();
}

void EditBox::onDrag(DragHandler&, MouseEvent& event) {
  const std::int32_t index = indexUnderPointer(event);
  if (index < 0 || index == caret) return;
  setCaret(index, true);
  selectAllOnRelease = false;
}

void EditBox::onRelease(DragHandler&, MouseEvent&) {
  // Release selects everything only when selectOnFocus is on and the press came without focus and
  // without a drag.
  if (!selectOnFocus || !selectAllOnRelease) return;
  selectRange(0, textLength());
  selectAllOnRelease = false;
  repaint();
}

void EditBox::onDoubleClick(MouseEvent& event) {
  // Only button 0 selects all on a double click; other buttons leave the event unhandled.
  if (event.getButton() != 0) return;
  selectRange(0, textLength());
  selectAllOnRelease = false;
  repaint();
  event.markHandled();
}

// --- focus and blinking ---

void EditBox::onFocus(FocusEvent& event) {
  // Both gaining and losing focus end up here; only Gained sets hasFocus.
  hasFocus = event.getType() == FocusEvent::Gained;
  requestAnimationFrame();
  restartBlink();
  // While the button is held, the press and release handlers decide the selection, so a click does
  // not select everything at once.
  if (!selectOnFocus || dragHandler.isButtonDown()) return;
  std::int32_t end = textLength();
  if (selectionStopChar != 0) {
    // The selection stops before the last occurrence of selectionStopChar. Example: "photo.png"
    // with '.' selects 0..5, that is "photo".
    const std::size_t stop = getText().rfind(static_cast<wchar_t>(selectionStopChar));
    if (stop != std::wstring::npos) end = static_cast<std::int32_t>(stop);
  }
  selectRange(0, end);
  repaint();
}

void EditBox::onAddedToUI(UIComponent&, boost::shared_ptr<UI> newUi) {
  if (!newUi) return;
  // Window activation is followed only while attached; onRemovedFromUI cuts both connections.
  newUi->focusGained.then(self(), this, &EditBox::onWindowFocusGained);
  newUi->focusLost.then(self(), this, &EditBox::onWindowFocusLost);
}

void EditBox::onRemovedFromUI(UIComponent&, boost::shared_ptr<UI> oldUi) {
  if (!oldUi) return;
  oldUi->focusGained.disconnect(self());
  oldUi->focusLost.disconnect(self());
}

void EditBox::onWindowFocusGained(UI&) {
  windowActive = true;
  restartBlink();
  requestAnimationFrame();
}

void EditBox::onWindowFocusLost(UI&) {
  windowActive = false;
  repaint();
}

void EditBox::animationFrame() {
  UIComponent::animationFrame();
  // Visibility before and after the tick is compared so that a repaint happens only at a blink
  // edge.
  const bool was = windowActive && blinkElapsedMs % kBlinkPeriodMs < kBlinkOnMs;
  const std::int64_t now = currentTimeMs();
  blinkElapsedMs += now - lastTickMs;
  lastTickMs = now;
  if (const boost::shared_ptr<UI> owner = getUI()) {
    if (owner->getFocused().get() == this) {
      // Frames keep coming only while focused in an active window; onWindowFocusGained asks again
      // after activation.
      if (windowActive) requestAnimationFrame();
    } else {
      // Focus went elsewhere: the caret moves to the end, the selection is cleared, and no further
      // frame is requested.
      hasFocus = false;
      caret = selectionStart = selectionEnd = textLength();
      repaint();
    }
  }
  const bool is = windowActive && blinkElapsedMs % kBlinkPeriodMs < kBlinkOnMs;
  if (is != was) repaint();
}

// --- changes, size and the scroller ---

void EditBox::propertiesChanged(ChangeSet& changed) {
  UIComponent::propertiesChanged(changed);
  // A change to the disabled colour matrix style also reapplies the disabled look.
  if (changed.contains(&enabled) || changed.contains(styleKey<styles::DisabledColorMatrix>())) {
    setMouseEnabled(enabled);
    setFocusable(enabled);
    applyDisabledLook(!enabled);
  }
  if (changed.contains(&fitWidthToText) || changed.contains(&columns) || changed.contains(&minLines) ||
      changed.contains(sizeKey) || changed.contains(&vertical)) {
    const float leading = getStyles().valueOf<styles::TextLeading>();
    const float step = lineStep();
    const float widthOfM = measureText(getFont(), L"M");
    const float textWidth = fitWidthToText ? label->textWidth : 0;
    const int lineCount = label->getLineCount();
    const int lines = std::max(lineCount, static_cast<int>(minLines));
    // Each line takes a step, minus the trailing leading after the last line. Example: line height
    // 20, leading 4, one line with minLines 3 gives 24 * 3 - 4 = 68.
    const float across = step * static_cast<float>(lines) - (lineCount >= 1 ? leading : 0);
    // Along the text: columns widths of "M", or the laid-out text width when fitWidthToText is set
    // and that is wider.
    const float along = std::max(static_cast<float>(columns) * widthOfM, textWidth);
    if (vertical) {
      // Vertical text swaps the two extents, lines stacking across the width.
      setContentSize(std::ceil(across), std::ceil(along));
    } else {
      setContentSize(std::ceil(along), std::ceil(across));
    }
    setOffset(label->getOffset());
  }
  if (changed.contains(&multiLine) || changed.contains(&wordWrap)) {
    // Wrapping only when both multiLine and wordWrap are set; otherwise the lines never wrap.
    label->setOverflowMode(multiLine && wordWrap ? Label::WordWrap : Label::NoWrap);
  }
  if (changed.contains(&vertical)) writeProperty(*label, label->rotated, vertical);
  if (changed.contains(&scroller)) {
    // The label lays the new text out first; the reveal waits for that.
    if (changed.contains(layoutKey) || changed.contains(boundsKey) || label->hasPendingChanges()) {
      revealCaret();
    } else {
      revealCaretInScroller();
    }
  }
}

void EditBox::revealCaretInScroller() {
  const boost::shared_ptr<Scroller> linked = scroller.lock();
  if (!linked) return;
  const gfx::Point caretPoint = label->getPointOfIndex(caret);
  const gfx::Point inContent = linked->content->fromWindow(label->toWindow(caretPoint));
  // The rectangle spans 10 units either side of the caret and one line step down, so a little
  // context beside the caret scrolls into view too.
  linked->ensureRectVisible(gfx::Rect::MakeLTRB(inContent.x - 10, inContent.y, inContent.x + 10, inContent.y + lineStep()),
                            false);
}

void EditBox::setScroller(const boost::shared_ptr<Scroller>& newScroller) {
  // Only one scroller's resize signal is followed at a time.
  if (const boost::shared_ptr<Scroller> old = scroller.lock()) old->sizeChanged.disconnect(self());
  scroller = newScroller;
  if (!newScroller) return;
  newScroller->sizeChanged.then(self(), this, &EditBox::onScrollerResized);
  onScrollerResized();
}

void EditBox::onScrollerResized() {
  const boost::shared_ptr<Scroller> linked = scroller.lock();
  if (!linked) return;
  // A resize resets the scroll to the start before revealing the caret, so the reveal starts from
  // a known offset.
  linked->scrollTo(0);
  revealCaret();
}

// --- drawing ---

void EditBox::draw(gfx::Canvas& canvas) {
  UIComponent::draw(canvas);
  const gfx::Paint textPaint = getTextPaint();
  const gfx::Font font = getFont();
  const float lineHeight = getStyles().valueOf<styles::TextLineHeight>();
  const float step = lineStep();

  gfx::Paint highlight = textPaint;
  const std::uint32_t selectionColor = getStyles().valueOf<styles::SelectionBackgroundColor>();
  // Without a selection colour style, the highlight is the text colour at alpha 48.
  if (selectionColor != 0) {
    highlight.setColor(selectionColor);
  } else {
    highlight.setAlpha(48);
  }
  gfx::Paint caretPaint = textPaint;
  caretPaint.setStrokeWidth(1);
  caretPaint.setAntiAlias(false);

  const std::wstring& text = getText();
  const bool caretShown = isCaretVisible();
  const float height = size.height;
  const float leftPadding = padding.left;
  const float bottomPadding = padding.bottom;
  // Lines start at the top padding, or the left padding when vertical, and each advances by one
  // step.
  float y = vertical ? padding.left : padding.top;
  const int lineCount = label->getLineCount();
  for (int i = 0; i < lineCount; ++i) {
    const std::int32_t ls = label->getLineStart(i);
    const std::int32_t le = ls + label->getLineLength(i);
    // A line is highlighted whenever the selection touches it, so an empty selection draws a
    // zero-width rectangle.
    if (selectionStart <= le && selectionEnd >= ls) {
      const float xa = advance(*this, font, text, ls, std::max(selectionStart, ls) - ls);
      const float xb = advance(*this, font, text, ls, std::min(selectionEnd, le) - ls);
      const gfx::Rect rect =
          vertical ? gfx::Rect::MakeLTRB(y, height - (xb + bottomPadding), y + lineHeight, height - (xa + bottomPadding))
                   : gfx::Rect::MakeLTRB(xa + leftPadding, y, xb + leftPadding, y + lineHeight);
      canvas.drawRect(rect, highlight);
    }
    // A caret at a line's end is drawn at the start of the next line, except on the last line.
    const bool caretOnLine = (ls <= caret && caret < le) || (caret == le && i == lineCount - 1);
    if (caretShown && caretOnLine) {
      const float xc = advance(*this, font, text, ls, caret - ls);
      if (vertical) {
        // The half-unit offset places the 1-wide, non-antialiased stroke.
        const float v = height - (xc + bottomPadding) - 0.5f;
        canvas.drawLine(y, v, y + lineHeight, v, caretPaint);
      } else {
        const float x = xc + leftPadding + 0.5f;
        canvas.drawLine(x, y, x, y + lineHeight, caretPaint);
      }
    }
    y += step;
  }
}

}  // namespace corvalynth::ui
