// ".vec" icon data in the SVG subset. An unreadable viewBox or group
// transform is refused with std::out_of_range; nothing else may escape.

#include <stdexcept>

#include "fuzz/FuzzSupport.h"
#include "ui/widgets/SvgIconReader.h"
#include "ui/widgets/VectorDrawingData.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string document = fuzz::bytesOf(data, size);
  try {
    const ui::VectorDrawingData drawing = ui::parseSvgIcon(document);
    for (const ui::VectorShape& shape : drawing.shapes) {
      if (shape.path.countPoints() > static_cast<int>(size) * 4 + 16) fuzz::fail("more points than the text holds");
    }
  } catch (const std::out_of_range&) {
  }
  // The pieces on their own, as the reader uses them on attribute values.
  ui::parseSvgColor(document);
  ui::parsePointList(document);
  return 0;
}
