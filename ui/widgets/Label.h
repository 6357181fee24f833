#pragma once

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/core/Property.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

// The text widget. Its source text may carry a small mark-up: "[" tag "|"
// text "]" with the tags "u" (underline), "b" (bold) and "c=" followed by a
// link identifier. The label turns it into the display text (mark-up
// removed, case applied) and paragraphs of runs, lays the runs out as lines
// of pieces (no wrap, word wrap, or a cut with an ellipsis), draws them, and
// emits `linkActivated` when the left button goes down and up on the same
// link piece. A label whose text is cut shows it in full in a tool tip when
// the pointer rests on it.
class Label : public UIComponent {
 public:
  // A stretch of the display text with the same attributes: a paragraph's
  // run, a line's copy of a run, or a piece of a line.
  struct Run {
    bool underline = false;
    bool bold = false;
    std::wstring link;        // empty: no link
    std::size_t start = 0;    // index in displayText
    std::size_t length = 0;
    gfx::Rect rect;           // pieces: where the piece lies, local coordinates
    std::int32_t runIndex = 0;  // pieces: the index of its run in the line's runs
    bool hovered = false;     // runs of a line: the pointer is over one of its pieces
    bool ellipsis = false;    // pieces: cut, an ellipsis follows
  };

  // A paragraph of the source text, or a laid-out line.
  struct Line {
    std::size_t start = 0;  // first display character
    std::size_t count = 0;  // display characters of its runs (paragraph) or consumed (line)
    std::vector<Run> runs;
    std::vector<Run> pieces;  // lines only
  };

  Label();
  ~Label() override;

  void draw(gfx::Canvas& canvas) override;
  gfx::Size measure(gfx::Size proposed) override;
  void propertiesChanged(ChangeSet& changed) override;

  // Stores the source text; it is parsed in the next update pass.
  void setText(const std::wstring& value);
  const std::wstring& getText() const { return text; }
  // The source text that shows `text` as typed where mark-up is on, for
  // texts from outside (names, notes) placed outside any element. The
  // mark-up has no escape: each "[" becomes the element "[|[]", whose empty
  // tag gives a plain "["; a "|" or "]" outside an element is plain anyway.
  static std::wstring literalMarkup(std::wstring_view text);

  // How many of the characters fit in maxWidth at the font's own size: one
  // less than the first glyph whose right edge passes it (at least 0), or all.
  static std::int32_t fitCount(const gfx::Font& font, const wchar_t* characters, std::size_t count,
                               float maxWidth);

  // Positions in displayText and points in the layout space, which starts at
  // the first line's top-left corner (no padding, no alignment shift).
  std::int32_t getLineCount() const { return static_cast<std::int32_t>(lines.size()); }
  std::int32_t getLineOfIndex(std::int32_t index) const;
  std::int32_t getLineStart(std::int32_t line) const;
  std::int32_t getLineLength(std::int32_t line) const;
  std::int32_t getIndexAtPoint(float x, float y);
  gfx::Point getPointOfIndex(std::int32_t index);

  // Starts the wait for the tool tip that shows a cut text in full; it stays
  // open while `target` is the hovered component. Nothing unless truncated.
  void armToolTip(const boost::weak_ptr<UIComponent>& target);
  void showToolTip();
  void hideToolTip();
  // The open tool tip overlay, empty when none.
  const boost::shared_ptr<UIComponent>& getToolTip() const { return toolTip; }

  // --- properties (write, markChanged with the address, repaint) ---
  std::wstring text;
  std::wstring breakCharacters = L" ";
  // Where the lines sit in the width the parent gives; with AlignNaturalWidth
  // the label takes the width of its text.
  enum Alignment : std::int32_t { AlignStart = 0, AlignCentre = 1, AlignEnd = 2, AlignNaturalWidth = 3 };
  // How a paragraph wider than the label shows: on one line running past the
  // edge, wrapped at words, or on one line cut with an ellipsis.
  enum OverflowMode : std::int32_t { NoWrap = 0, WordWrap = 1, Ellipsis = 2 };
  Alignment alignment = AlignNaturalWidth;
  OverflowMode overflowMode = NoWrap;
  bool markupEnabled = true;
  bool rotated = false;     // drawn turned by -90 degrees
  bool upsideDown = false;  // drawn turned by 180 degrees

  // Property setters: write when the value differs, mark and repaint.
  void setAlignment(Alignment value) { writeProperty(*this, alignment, value); }
  void setOverflowMode(OverflowMode value) { writeProperty(*this, overflowMode, value); }
  void setMarkupEnabled(bool value) { writeProperty(*this, markupEnabled, value); }

  EventSlot<Label&, const std::wstring&> linkActivated;
  EventSlot<Label&> textLaidOut;

  // --- the last parse and layout ---
  std::vector<Line> paragraphs;
  std::vector<Line> lines;
  std::wstring displayText;
  bool truncated = false;  // the piece laid out or drawn last carries an ellipsis
  boost::weak_ptr<UIComponent> toolTipTarget;
  float textWidth = 0;   // the widest line, rounded up
  float textHeight = 0;  // top padding plus all lines, rounded up

 private:
  // The pressed link piece by line and piece index; any layout forgets it,
  // so a release can only fire a piece of the layout it was pressed in.
  struct PieceIndex {
    std::size_t line;
    std::size_t piece;
    bool operator==(const PieceIndex&) const = default;
  };

  void parseText();
  void parseParagraph(std::size_t start, std::size_t length);
  void emitRun(Line& paragraph, const Run& attributes, std::size_t from, std::size_t to);
  static Run parseTag(std::wstring_view tag);
  void layoutText();
  void alignLine(Line& line, float width);

  // The first link piece under a local point, by index.
  std::optional<PieceIndex> linkPieceAt(gfx::Point local) const;
  void onMouseMove(MouseEvent& event);
  void onMouseLeave(MouseEvent& event);
  void onMouseButton(MouseEvent& event);
  void onFrame(UIComponent& component);

  std::optional<PieceIndex> pressedPiece;
  std::int64_t lastMoveTime = 0;
  boost::shared_ptr<UIComponent> toolTip;
};

}  // namespace corvalynth::ui
