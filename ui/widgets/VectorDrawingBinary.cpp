// The binary icon format: a 17-byte header (9 bytes not interpreted, then
// the width and height as little-endian floats) and a stream of one-letter
// commands with their operands. Coordinates are stored with y upwards.
#include <bit>
#include <cstring>

#include "ui/widgets/VectorDrawingData.h"

namespace corvalynth::ui {
namespace {

constexpr std::size_t headerSize = 17;

// A bounded cursor over the data: every read checks that its bytes remain.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data, std::size_t offset) : data_(data), offset_(offset) {}

  bool atEnd() const { return offset_ >= data_.size(); }
  bool has(std::size_t bytes) const { return offset_ <= data_.size() && data_.size() - offset_ >= bytes; }
  std::uint8_t byte() { return static_cast<std::uint8_t>(data_[offset_++]); }
  float number() {
    std::uint32_t bits = 0;
    for (int shift = 0; shift < 32; shift += 8) bits |= static_cast<std::uint32_t>(byte()) << shift;
    return std::bit_cast<float>(bits);
  }

 private:
  std::string_view data_;
  std::size_t offset_;
};

// Operand bytes after each command letter; 0 for letters without operands
// and for bytes that are no command.
std::size_t operandBytes(std::uint8_t letter) {
  switch (letter) {
    case 'm': case 'l': case 'L': return 8;
    case 'c': case 'C': return 24;
    case 'v': case 'V': case 'y': case 'Y': return 16;
    case 'f': return 3;
    case 's': return 7;
    case 'X': return 4;
    default: return 0;
  }
}

class BinaryIconReader {
 public:
  explicit BinaryIconReader(std::string_view data) : reader_(data, 9) {
    result_.width = reader_.number();
    result_.height = reader_.number();
  }

  VectorDrawingData read() {
    while (!reader_.atEnd()) {
      const std::uint8_t letter = reader_.byte();
      // A command cut short by the end of the data is dropped.
      if (!reader_.has(operandBytes(letter))) break;
      command(letter);
    }
    finishShape();
    return std::move(result_);
  }

 private:
  gfx::Point point() {
    const float x = reader_.number();
    const float y = reader_.number();
    return {x, result_.height - y};
  }

  gfx::Paint colorPaint(gfx::Paint::Style style) {
    const std::uint8_t r = reader_.byte();
    const std::uint8_t g = reader_.byte();
    const std::uint8_t b = reader_.byte();
    gfx::Paint paint(gfx::ColorSetARGB(0xFF, r, g, b));
    paint.setStyle(style);
    return paint;
  }

  void command(std::uint8_t letter) {
    gfx::Path& path = shape_.path;
    switch (letter) {
      case 'm':
        current_ = point();
        path.moveTo(current_);
        break;
      case 'l': case 'L':
        current_ = point();
        path.lineTo(current_);
        break;
      case 'c': case 'C': {
        const gfx::Point c1 = point();
        const gfx::Point c2 = point();
        current_ = point();
        path.cubicTo(c1.x, c1.y, c2.x, c2.y, current_.x, current_.y);
        break;
      }
      case 'v': case 'V': {
        const gfx::Point c1 = current_;
        const gfx::Point c2 = point();
        current_ = point();
        path.cubicTo(c1.x, c1.y, c2.x, c2.y, current_.x, current_.y);
        break;
      }
      case 'y': case 'Y': {
        const gfx::Point c1 = point();
        current_ = point();
        path.cubicTo(c1.x, c1.y, current_.x, current_.y, current_.x, current_.y);
        break;
      }
      case 'f':
        shape_.fill = colorPaint(gfx::Paint::kFill_Style);
        break;
      case 's':
        shape_.stroke = colorPaint(gfx::Paint::kStroke_Style);
        shape_.stroke->setStrokeWidth(reader_.number());
        break;
      case 'X':
        // Any non-zero value, NaN included, selects even-odd; either zero winding.
        path.setFillType(reader_.number() != 0 ? gfx::PathFillType::kEvenOdd : gfx::PathFillType::kWinding);
        break;
      case 'p':
        finishShape();
        break;
      default:
        break;
    }
  }

  void finishShape() {
    if (!shape_.path.isEmpty() && (shape_.fill || shape_.stroke)) result_.shapes.push_back(std::move(shape_));
    shape_ = VectorShape();
  }

  ByteReader reader_;
  VectorDrawingData result_;
  VectorShape shape_;
  // The last end point, flipped; it survives the end of a shape. Before any
  // point it is the origin.
  gfx::Point current_;
};

}  // namespace

VectorDrawingData parseBinaryIcon(std::string_view data) {
  if (data.size() < headerSize) return {};
  return BinaryIconReader(data).read();
}

VectorDrawingData parseVectorIcon(std::string_view data) {
  if (data.empty()) return {};
  if (data.front() == '<') return parseSvgIcon(data);
  return parseBinaryIcon(data);
}

}  // namespace corvalynth::ui
