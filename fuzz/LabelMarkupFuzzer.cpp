// Label texts with mark-up: the parser, the layout in every overflow mode,
// drawing and the text-position queries. The first byte picks the overflow
// mode, mark-up on or off, the text case and the width; the second the
// alignment and the turns; the rest is the UTF-8 text.

#include <algorithm>
#include <boost/make_shared.hpp>
#include <cfloat>

#include "fuzz/FuzzSupport.h"
#include "gfx/RecordingCanvas.h"
#include "sdk/src/common/util/TextUtils.h"
#include "ui/core/UI.h"
#include "ui/widgets/Label.h"

using namespace corvalynth;

namespace {

// One running offset walks every paragraph's runs. Each run must begin where the previous one
// ended: runs of lengths 3 and 4 must start at 0 and 3 and end at 7, the display text's length.
void check(const ui::Label& label, const std::wstring& text) {
  // The runs of the paragraphs cover the display text in order.
  std::size_t next = 0;
  std::size_t paragraphs = 0;
  for (const auto& paragraph : label.paragraphs) {
    ++paragraphs;
    if (paragraph.start != next) fuzz::fail("a paragraph that does not start where the previous one ended");
    for (const auto& run : paragraph.runs) {
      if (run.start != next) fuzz::fail("runs with a gap or an overlap");
      next += run.length;
    }
  }
  if (next != label.displayText.size()) fuzz::fail("runs that do not cover the display text");
  // Splitting on line feeds gives one paragraph more than there are feeds: "a\nb" has one feed and
  // two paragraphs.
  if (paragraphs != static_cast<std::size_t>(std::count(text.begin(), text.end(), L'\n')) + 1) {
    fuzz::fail("not one paragraph per line feed and one more");
  }
  // Only the length is compared, not the characters.
  if (!label.markupEnabled && label.displayText.size() != text.size()) fuzz::fail("mark-up off changed the text");
  for (const auto& line : label.lines) {
    for (const auto& piece : line.pieces) {
      if (piece.start + piece.length > label.displayText.size()) fuzz::fail("a piece past the display text");
      if (piece.runIndex < 0 || static_cast<std::size_t>(piece.runIndex) >= line.runs.size()) {
        fuzz::fail("a piece of a run its line does not hold");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Inputs without both control bytes, or longer than 8192 bytes, are skipped.
  if (size < 2 || size > 8192) return 0;
  const std::uint8_t mode = data[0];
  const std::uint8_t shape = data[1];
  const std::wstring text = utf8ToWide(reinterpret_cast<const char*>(data + 2), size - 2);

  const boost::shared_ptr<ui::UI> ui(new ui::UI);
  auto label = boost::make_shared<ui::Label>();
  // Mode bits 0-1 give the overflow mode, bit 2 set turns mark-up off, bits 3-4 give the text case
  // and bits 5-7 a width step. Step 7 means no limit; any other step gives 8·step², so step 3
  // gives 72.
  label->overflowMode = static_cast<ui::Label::OverflowMode>(mode & 3);
  label->markupEnabled = (mode & 4) == 0;
  label->setStyle<ui::styles::TextCase>((mode >> 3) & 3);
  const int widthStep = mode >> 5;
  label->setMaxWidth(widthStep == 7 ? FLT_MAX : 8.0f * static_cast<float>(widthStep * widthStep));
  // Shape bits 0-1 give the alignment, bit 2 rotated and bit 3 upside down; the high nibble times
  // 16 is the fixed width, so 0x30 gives 48.
  label->alignment = static_cast<ui::Label::Alignment>(shape & 3);
  label->rotated = (shape & 4) != 0;
  label->upsideDown = (shape & 8) != 0;
  label->setFixedWidth(static_cast<float>(shape >> 4) * 16);
  label->setText(text);
  ui->getRoot()->addChild(label);
  // The label sits under the UI root and is updated before check reads its paragraphs and lines.
  ui->update();
  check(*label, text);

  gfx::RecordingCanvas canvas({64, 64});
  label->draw(canvas);
  const auto length = static_cast<std::int32_t>(label->displayText.size());
  // Points above the text, on it and far below it must all map to an index within 0..length.
  for (const float y : {-1.0f, 0.0f, 7.0f, 20.0f, 1e6f}) {
    const std::int32_t index = label->getIndexAtPoint(30, y);
    if (index < 0 || index > length) fuzz::fail("a text position outside the display text");
  }
  // Indexes and lines one before the start and one past the end are queried only to see that they
  // do not crash.
  for (const std::int32_t index : {-1, 0, length / 2, length, length + 1}) label->getPointOfIndex(index);
  for (std::int32_t line = -1; line <= label->getLineCount(); ++line) {
    label->getLineStart(line);
    label->getLineLength(line);
  }
  label->getLineOfIndex(length);
  return 0;
}
