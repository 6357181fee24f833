// Label: lines and pieces, alignment, measuring, drawing and the
// text-position queries.
#include <algorithm>
#include <cmath>

#include "gfx/Canvas.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

namespace {

// The single ellipsis character that is drawn after a cut piece; its width is kept free in
// Ellipsis mode.
const std::wstring kEllipsis = L"\u2026";

}  // namespace

// A glyph fails when the pen plus its bounds' right edge passes maxWidth, and the count returned
// also leaves out the glyph before it. Example: glyphs 10 wide with maxWidth 25 fail at glyph 2
// (20 + 10 > 25), which returns 1. A maxWidth of 0 or less returns 0.
std::int32_t Label::fitCount(const gfx::Font& font, const wchar_t* characters, std::size_t count, float maxWidth) {
  // Measured in growing chunks, so that fitting one line of a long text does
  // not measure the whole rest of it (one glyph per character).
  float pen = 0;
  std::size_t start = 0;
  // The chunks measure 64, 128, 256 and more characters. For 300 characters they cover 0–63,
  // 64–191 and 192–299.
  for (std::size_t chunk = 64; start < count; chunk *= 2) {
    const std::size_t length = std::min(chunk, count - start);
    const std::vector<gfx::GlyphID> glyphs = font.textToGlyphs(std::wstring_view(characters + start, length));
    std::vector<float> widths(glyphs.size());
    std::vector<gfx::Rect> bounds(glyphs.size());
    font.getWidths(glyphs, widths.data());
    font.getBounds(glyphs, bounds.data());
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      if (pen + bounds[i].right > maxWidth) return std::max(static_cast<std::int32_t>(start + i) - 1, 0);
      pen += widths[i];
    }
    start += length;
  }
  return static_cast<std::int32_t>(count);
}

void Label::layoutText() {
  // A new layout replaces every piece: a pending link press no longer applies.
  pressedPiece.reset();

  const StyleCollection& s = getStyles();
  const float lineHeight = s.valueOf<styles::TextLineHeight>();
  const float leading = s.valueOf<styles::TextLeading>();
  const float capLine = s.valueOf<styles::TextCapLine>();
  const float baseLine = s.valueOf<styles::TextBaseLine>();
  const gfx::Font font = getFont();
  const float ellipsisWidth = overflowMode == Ellipsis ? measureText(font, kEllipsis) : 0;
  const float y0 = rotated ? padding.left : padding.top;
  // With AlignNaturalWidth the label's own size follows the text, so lines are limited by maxSize
  // instead of the current size.
  const gfx::Size extentSize = alignment == AlignNaturalWidth ? maxSize : size;
  // `available` is measured along the text direction, which is the height when the label is
  // rotated.
  const float available = rotated ? extentSize.height - padding.top - padding.bottom
                                  : extentSize.width - padding.left - padding.right;

  lines.clear();
  float y = y0;
  float widest = 0;
  for (const Line& paragraph : paragraphs) {
    Line line;
    line.start = paragraph.start;
    float x = 0;
    bool cut = false;
    for (const Run& run : paragraph.runs) {
      // After a piece with an ellipsis, the rest of the paragraph is dropped.
      if (cut) break;
      line.runs.push_back(run);
      std::int32_t runIndex = static_cast<std::int32_t>(line.runs.size()) - 1;
      std::size_t consumed = 0;
      // do-while: a zero-length run, such as one from "[u|]", still yields one empty piece.
      do {
        Run piece;
        piece.underline = run.underline;
        piece.bold = run.bold;
        piece.link = run.link;
        piece.start = run.start + consumed;
        piece.runIndex = runIndex;
        const std::size_t remaining = run.length - consumed;
        const wchar_t* characters = displayText.data() + piece.start;

        std::size_t n = remaining;
        if (overflowMode == WordWrap) {
          n = static_cast<std::size_t>(fitCount(font, characters, remaining, available - x));
          if (n < remaining) {
            // Break after the last break character up to the first that does not fit.
            for (std::size_t j = piece.start + n; j > piece.start; --j) {
              if (breakCharacters.find(displayText[j]) != std::wstring::npos) {
                n = j - piece.start + 1;
                break;
              }
            }
          }
          // At least one character per piece keeps the loop moving, even when x has used up the
          // line or one glyph is wider than it.
          if (remaining > 0) n = std::max<std::size_t>(n, 1);
        } else if (overflowMode == Ellipsis) {
          n = static_cast<std::size_t>(fitCount(font, characters, remaining, available - x));
          if (n < remaining) {
            // Fitted again with room left for the ellipsis after the cut text.
            n = static_cast<std::size_t>(fitCount(font, characters, remaining, available - (ellipsisWidth + x)));
            piece.ellipsis = true;
          }
        }

        gfx::Rect bounds;
        const float advance = measureText(font, displayText.substr(piece.start, n), &bounds);
        // The rectangle's width is the ink bounds of the text, while x advances by the full
        // advance width.
        piece.rect = gfx::Rect::MakeLTRB(x, y, x + (bounds.right - bounds.left), y + lineHeight);
        truncated = piece.ellipsis;

        if (piece.ellipsis) {
          piece.length = n;
          line.pieces.push_back(std::move(piece));
          // An ellipsis line counts as filling the whole available extent, both for alignment and
          // for the widest line.
          x = available;
          cut = true;
          break;
        }
        const bool broken = n < remaining;
        // The y step is for the next line; this piece already has its rectangle at the old y.
        if (broken) y += lineHeight + leading;
        piece.length = broken ? n : remaining;
        // A paragraph's line feed is counted and measured, not drawn.
        if (piece.length != 0 && displayText[piece.start + piece.length - 1] == L'\n') --piece.length;
        line.pieces.push_back(std::move(piece));
        // The count includes the line feed, so the counts of all lines add up to positions in
        // displayText for getLineStart.
        line.count += n;
        x += advance;
        consumed += n;
        widest = std::max(widest, broken ? available : x);
        if (broken) {
          alignLine(line, x);
          Line next;
          // The new line starts with a copy of the same run at runIndex 0, and later runs of the
          // paragraph append to it.
          next.start = line.start + line.count;
          next.runs.push_back(run);
          lines.push_back(std::move(line));
          line = std::move(next);
          runIndex = 0;
          x = 0;
        }
      } while (consumed < run.length);
    }
    alignLine(line, x);
    lines.push_back(std::move(line));
    // The trailing leading is removed below. Example: two lines of height 16 with leading 4 and y0
    // 2 end at y 42, so the height is 38, which includes the top padding.
    y += lineHeight + leading;
    widest = std::max(widest, x);
  }

  const float width = std::ceil(widest);
  const float height = std::ceil(lines.empty() ? y : y - leading);
  // Any change in the text size makes the parent lay out again, because measure reads textWidth
  // and textHeight.
  if (width != textWidth) {
    textWidth = width;
    requestParentLayout();
  }
  if (height != textHeight) {
    textHeight = height;
    requestParentLayout();
  }
  const float v = (capLine + baseLine - lineHeight) * 0.5f;
  if (rotated) {
    setOffset(v, 0);
  } else {
    setOffset(0, v);
  }
  textLaidOut.emit(*this);
}

void Label::alignLine(Line& line, float width) {
  // Along the text: its extent and the paddings where lines start and end.
  const float extent = rotated ? size.height : size.width;
  const float lead = rotated ? padding.bottom : padding.left;
  const float trail = rotated ? padding.top : padding.right;
  float d = lead;
  // Centre places the text in the middle of the padded area. Example: extent 100, width 40, lead 4
  // and trail 6 give d = 29, with 25 free on each side. End gives d = 54. Start and NaturalWidth
  // keep d = lead.
  if (alignment == AlignCentre) d = (extent - (width + lead + trail)) * 0.5f + lead;
  if (alignment == AlignEnd) d = extent - (width + trail);
  for (Run& piece : line.pieces) {
    piece.rect.left += d;
    piece.rect.right += d;
  }
}

gfx::Size Label::measure(gfx::Size proposed) {
  const Insets& p = padding;
  if (!rotated) {
    // The height is p.bottom plus textHeight, because textHeight already includes the top padding.
    if (alignment == AlignNaturalWidth) return {std::min(p.left + p.right + textWidth, maxSize.width), p.bottom + textHeight};
    // NoWrap grows the proposed width to hold the text. The other modes keep it, so the text wraps
    // or is cut instead.
    if (overflowMode == NoWrap) proposed.width = std::max(proposed.width, p.left + p.right + textWidth);
    proposed.height = std::max(proposed.height, p.bottom + textHeight);
    return UIComponent::measure(proposed);
  }
  // When rotated the axes swap: the text's width runs along the height, and its lines stack along
  // the width.
  if (alignment == AlignNaturalWidth) return {p.right + textHeight, std::min(p.top + p.bottom + textWidth, maxSize.height)};
  proposed.width = std::max(proposed.width, p.right + textHeight);
  if (overflowMode == NoWrap) proposed.height = std::max(proposed.height, p.top + p.bottom + textWidth);
  return UIComponent::measure(proposed);
}

void Label::draw(gfx::Canvas& canvas) {
  gfx::Paint paint = getTextPaint();
  gfx::Font font = getFont();
  gfx::FontMetrics metrics;
  font.getMetrics(&metrics);
  const StyleCollection& s = getStyles();
  const bool underlineAll = s.valueOf<styles::TextUnderline>();
  const std::int32_t linkUnderline = s.valueOf<styles::TextLinkUnderline>();
  const std::uint32_t textColor = paint.getColor();
  const std::uint32_t hoverColor = s.valueOf<styles::TextColorHover>();
  // A link colour of 0 falls back to the text colour.
  const std::uint32_t linkColor = s.valueOf<styles::TextColorLink>() != 0 ? s.valueOf<styles::TextColorLink>() : textColor;
  const float baseLine = s.valueOf<styles::TextBaseLine>();
  float thickness = 1;
  if (!metrics.hasUnderlineThickness(&thickness)) thickness = 1;
  paint.setStrokeWidth(thickness);

  canvas.save();
  // Both turns can apply; the turn by 180 degrees comes before the turn by -90.
  if (upsideDown) {
    canvas.translate(size.width, size.height);
    canvas.rotate(-180);
  }
  if (rotated) {
    canvas.translate(0, size.height);
    canvas.rotate(-90);
  }
  const std::wstring_view all(displayText);
  for (const Line& line : lines) {
    for (const Run& piece : line.pieces) {
      const bool hovered = line.runs[static_cast<std::size_t>(piece.runIndex)].hovered;
      const bool isLink = !piece.link.empty();
      paint.setColor(!isLink ? textColor : hovered ? hoverColor : linkColor);
      font.setEmbolden(piece.bold);
      const float baseY = piece.rect.top + baseLine;
      canvas.drawSimpleText(all.substr(piece.start, piece.length), piece.rect.left, baseY, font, paint);
      // Drawing updates `truncated` too, so it ends as the ellipsis flag of the last piece drawn.
      truncated = piece.ellipsis;
      if (piece.ellipsis) canvas.drawSimpleText(kEllipsis, piece.rect.right, baseY, font, paint);
      // Links are always underlined when linkUnderline is 0 and only while hovered when it is 1.
      // Any other value underlines them only through the piece's own or the global underline.
      if (piece.underline || underlineAll || (isLink && (linkUnderline == 0 || (linkUnderline == 1 && hovered)))) {
        paint.setStyle(gfx::Paint::kStroke_Style);
        canvas.drawLine(piece.rect.left, baseY + 1.5f, piece.rect.right, baseY + 1.5f, paint);
        paint.setStyle(gfx::Paint::kFill_Style);
      }
    }
  }
  canvas.restore();
}

// --- text positions ---

std::int32_t Label::getLineOfIndex(std::int32_t index) const {
  if (lines.empty()) return -1;
  for (std::size_t k = 0; k + 1 < lines.size(); ++k) {
    if (static_cast<std::int64_t>(getLineStart(static_cast<std::int32_t>(k + 1))) > index) {
      return static_cast<std::int32_t>(k);
    }
  }
  return static_cast<std::int32_t>(lines.size()) - 1;
}

std::int32_t Label::getLineStart(std::int32_t line) const {
  std::size_t sum = 0;
  // Line numbers are clamped to 0 .. lines.size(), so line size() returns the total count.
  const std::size_t end = std::min<std::size_t>(static_cast<std::size_t>(std::max(line, 0)), lines.size());
  for (std::size_t k = 0; k < end; ++k) sum += lines[k].count;
  return static_cast<std::int32_t>(sum);
}

std::int32_t Label::getLineLength(std::int32_t line) const {
  if (line < 0 || static_cast<std::size_t>(line) >= lines.size()) return 0;
  return static_cast<std::int32_t>(lines[static_cast<std::size_t>(line)].count);
}

std::int32_t Label::getIndexAtPoint(float x, float y) {
  if (y < 0) return 0;
  const StyleCollection& s = getStyles();
  const float step = s.valueOf<styles::TextLineHeight>() + s.valueOf<styles::TextLeading>();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const float top = static_cast<float>(k) * step;
    // Rows start at 0 and are one line height plus leading apart. Both bounds are inclusive, so a
    // y on a boundary goes to the upper row.
    if (y < top || y > top + step) continue;
    const std::int32_t start = getLineStart(static_cast<std::int32_t>(k));
    const std::size_t count = lines[k].count;
    const std::size_t from = std::min<std::size_t>(static_cast<std::size_t>(start), displayText.size());
    const std::size_t available = std::min(count, displayText.size() - from);
    const std::int32_t g = fitCount(getFont(), displayText.data() + from, available, x + 4);
    if (g == 0) return start;
    const bool last = k + 1 == lines.size();
    // When the whole of a line that is not the last fits, the result lands before its last
    // character (its line feed or break character) and stays on that line. Example: "ab\n" at
    // start 0 gives 2.
    if (static_cast<std::size_t>(g) == count && !last) return start + g - 1;
    return start + g;
  }
  // Points below every line map to the end of the text.
  return static_cast<std::int32_t>(displayText.size());
}

gfx::Point Label::getPointOfIndex(std::int32_t index) {
  const auto length = static_cast<std::int32_t>(displayText.size());
  index = std::clamp(index, 0, length);
  const std::int32_t k = getLineOfIndex(index);
  if (k < 0) return {0, 0};
  const StyleCollection& s = getStyles();
  const float step = s.valueOf<styles::TextLineHeight>() + s.valueOf<styles::TextLeading>();
  const std::int32_t start = std::min(getLineStart(k), length);
  const std::int32_t from = std::min(start, index);
  // x is the advance from the line's start to the index, with no alignment shift. The y is the
  // line's top in layout space.
  const float x = measureText(getFont(), displayText.substr(static_cast<std::size_t>(from),
                                                           static_cast<std::size_t>(index - from)));
  return {x, static_cast<float>(k) * step};
}

}  // namespace corvalynth::ui
