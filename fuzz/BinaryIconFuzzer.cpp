// ".vec" icon data in the binary form: a header and a stream of drawing
// commands, read without ever passing the end of the data.

#include <cmath>

#include "fuzz/FuzzSupport.h"
#include "ui/widgets/VectorDrawingData.h"

using namespace corvalynth;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes = fuzz::bytesOf(data, size);
  const ui::VectorDrawingData drawing = ui::parseBinaryIcon(bytes);
  if (size < 17 && (!drawing.shapes.empty() || drawing.width != 0 || drawing.height != 0)) {
    fuzz::fail("a picture from data shorter than its header");
  }
  for (const ui::VectorShape& shape : drawing.shapes) {
    if (shape.path.isEmpty()) fuzz::fail("a shape without outline");
    if (!shape.fill && !shape.stroke) fuzz::fail("a shape without fill or stroke");
    if (shape.stroke && !(shape.stroke->getStrokeWidth() >= 0)) fuzz::fail("a negative stroke width");
  }
  return 0;
}
