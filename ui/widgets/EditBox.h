#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/core/Property.h"
#include "ui/core/DragHandler.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;
class Scroller;

// A text entry field: caret, selection, typing, deletion, caret moves by
// character, word and line, the clipboard shortcuts, pointer selection and a
// blinking caret. The text lives in an inner label with mark-up off, which
// lays it out and draws it; the box draws the selection and the caret under
// it. Indices count 32-bit characters. Always created into a
// boost::shared_ptr; main thread only.
class EditBox : public UIComponent {
 public:
  EditBox();
  ~EditBox() override;

  void draw(gfx::Canvas& canvas) override;
  void animationFrame() override;
  void propertiesChanged(ChangeSet& changed) override;

  // The label's text; the box keeps no copy.
  const std::wstring& getText() const;
  // Puts the caret at the end with no selection; fires textChanged when the
  // text differs. The text is stored as given (maxLength does not apply).
  void setText(const std::wstring& text);
  // The one edit: the selection is replaced by the text without its carriage
  // returns and tabs, unless that would break maxLength (then nothing
  // changes). Fires textChanged.
  void replaceSelection(std::wstring text);
  // Moves the caret, extending the selection from its anchor or not; answers
  // whether caret or selection changed.
  bool setCaret(int target, bool extend);
  // Replaces the selection with the clipboard's text.
  void paste();
  // Links the box to the scroller whose content holds it, which then keeps
  // the caret in view; an empty pointer unlinks it.
  void setScroller(const boost::shared_ptr<Scroller>& newScroller);
  const boost::shared_ptr<Label>& getLabel() const { return label; }
  // Whether the caret is drawn now.
  bool isCaretVisible() const;

  // --- properties (public members: write, markChanged(&member), repaint) ---
  // Property setters: write when the value differs, mark and repaint.
  void setMultiLine(bool value) { writeProperty(*this, multiLine, value); }
  void setDisabledKeys(std::int32_t value) { writeProperty(*this, disabledKeys, value); }

  bool selectOnFocus = false;
  // With selectOnFocus: the selection ends before the last occurrence of this
  // character; 0 selects all.
  char32_t selectionStopChar = 0;
  bool multiLine = true;
  bool vertical = false;
  bool wordWrap = false;
  std::int32_t minLines = 1;
  std::int32_t columns = 1;
  // Keys the box leaves alone (bits).
  enum : std::int32_t { DisableEnter = 1, DisableTab = 2, DisableEscape = 4, DisableUpDown = 0x10, DisableLeftRight = 0x20 };
  std::int32_t disabledKeys = 0;
  bool enabled = true;
  bool fitWidthToText = false;
  // Largest text length in characters; negative: no limit.
  std::int32_t maxLength = -1;
  // Key downs are consumed also when Left or Right did not move the caret.
  bool consumeKeys = true;
  EventSlot<EditBox&> textChanged;
  // Enter in a single-line box.
  EventSlot<EditBox&> submitted;
  EventSlot<EditBox&> escaped;
  EventSlot<EditBox&> tabbed;
  std::int32_t caret = 0;
  std::int32_t selectionStart = 0;
  std::int32_t selectionEnd = 0;
  std::int64_t lastTickMs;
  std::int64_t blinkElapsedMs = 0;
  bool hasFocus = true;
  bool selectAllOnRelease = false;
  bool windowActive = true;
  // Its address is also the change key that asks for the caret to be revealed.
  boost::weak_ptr<Scroller> scroller;
  DragHandler dragHandler;
  boost::shared_ptr<Label> label;

 private:
  std::int32_t textLength() const { return static_cast<std::int32_t>(getText().size()); }
  void restartBlink();
  void revealCaret() { markChanged(&scroller); }
  void selectRange(std::int32_t start, std::int32_t end);
  std::wstring selectedText() const;
  void keepSelectionInText();
  float lineStep();
  // Caret targets of the line keys.
  std::int32_t homeTarget() const;
  std::int32_t endTarget() const;
  std::int32_t verticalTarget(int direction);
  // The character under a pointer event, or -1.
  std::int32_t indexUnderPointer(const MouseEvent& event) const;
  // Command+V, C, X and A; at most one applies.
  void runShortcuts(const KeyEvent& event);
  void revealCaretInScroller();

  void onKey(KeyEvent& event);
  void onCharacter(KeyEvent& event);
  void onPress(DragHandler& handler, MouseEvent& event);
  void onDrag(DragHandler& handler, MouseEvent& event);
  void onRelease(DragHandler& handler, MouseEvent& event);
  void onDoubleClick(MouseEvent& event);
  void onFocus(FocusEvent& event);
  void onAddedToUI(UIComponent& component, boost::shared_ptr<UI> newUi);
  void onRemovedFromUI(UIComponent& component, boost::shared_ptr<UI> oldUi);
  void onWindowFocusGained(UI& ui);
  void onWindowFocusLost(UI& ui);
  void onScrollerResized();
};

}  // namespace corvalynth::ui
