// The SVG-subset icon reader: one forward pass over the text that keeps only
// the stack of open elements and turns each shape element into a shape at
// once. Names and keywords are compared exactly.
#include "ui/widgets/SvgIconReader.h"

#include <cfloat>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "gfx/RRect.h"
#include "sdk/src/common/util/CLocaleNumbers.h"
#include "ui/widgets/TextScanner.h"

namespace corvalynth::ui {
namespace {

bool isSpace(char c) {
  // The same six characters std::isspace accepts in the C locale.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

float toFloat(double value) {
  // Values beyond the float range saturate to an infinity instead of being converted out of range;
  // a NaN passes through to the final cast.
  if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);
}

// The leading integer as std::stoi reads it; none when there is no number
// or it is beyond the int range.
std::optional<int> leadingInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && isSpace(text[i])) ++i;
  // std::from_chars takes a leading '-' but no '+', so a plus is skipped when a digit follows, as
  // stoi accepts it: " +12px" gives 12, while "+" alone gives none.
  if (i + 1 < text.size() && text[i] == '+' && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data() + i, text.data() + text.size(), value);
  // Both a missing number and one out of the int range (errc::result_out_of_range) give none.
  if (error != std::errc()) return std::nullopt;
  return value;
}

int hexDigit(char c) {
  static constexpr std::string_view digits = "0123456789abcdef";
  const std::size_t at = digits.find(c);
  // The digit's position in the lowercase table; any other character reads as 0.
  return at == std::string_view::npos ? 0 : static_cast<int>(at);
}

std::optional<gfx::Paint> rgbColor(TextScanner& scanner) {
  // The span keeps its parentheses, so red is read after the "(" and each other field after its
  // comma, with leadingInt skipping spaces. Example: "rgb(10, 20, 30)" gives 10, 20 and 30, packed
  // as opaque ARGB; fewer than two commas gives no paint.
  const std::string_view span = scanner.extractBalanced("(", ")", true);
  if (span.empty()) return std::nullopt;
  const std::size_t firstComma = span.find(',');
  if (firstComma == std::string_view::npos) return std::nullopt;
  const std::size_t secondComma = span.find(',', firstComma + 1);
  if (secondComma == std::string_view::npos) return std::nullopt;
  const auto red = leadingInt(span.substr(1));
  const auto green = leadingInt(span.substr(firstComma + 1));
  const auto blue = leadingInt(span.substr(secondComma + 1));
  if (!red || !green || !blue) return std::nullopt;
  const std::uint32_t color = 0xFF000000u | static_cast<std::uint32_t>(*red) << 16 |
                              static_cast<std::uint32_t>(*green) << 8 | static_cast<std::uint32_t>(*blue);
  return gfx::Paint(color);
}

std::optional<gfx::Paint> hexColor(TextScanner& scanner) {
  const std::string_view digits = scanner.next(false, "_");
  std::uint32_t rgb = 0;
  // Three digits each fill a byte with the digit times 17: "#1a3" gives 0x11AA33. Six or more use
  // the first six digits, two per channel, and ignore the rest. Alpha is always opaque.
  if (digits.size() == 3) {
    for (const char c : digits) rgb = rgb << 8 | static_cast<std::uint32_t>(hexDigit(c) * 17);
  } else if (digits.size() >= 6) {
    for (const char c : digits.substr(0, 6)) rgb = rgb << 4 | static_cast<std::uint32_t>(hexDigit(c));
  } else {
    return std::nullopt;
  }
  return gfx::Paint(0xFF000000u | rgb);
}

bool isNumberCharacter(char c) {
  // repeats uses this to tell whether another coordinate set follows the previous one without a
  // new command letter.
  return c == '-' || c == ',' || c == '.' || (c >= '0' && c <= '9');
}

// Turns path data into an outline; see parsePathData.
class PathDataReader {
 public:
  // Even-odd filling, set again when a failed read resets the path.
  explicit PathDataReader(std::string_view data) : data_(data) { path_.setFillType(gfx::PathFillType::kEvenOdd); }

  gfx::Path read() {
    while (index_ < static_cast<int>(data_.size())) {
      const char letter = data_[static_cast<std::size_t>(index_)];
      if (letter == ' ' || letter == '\t' || letter == '\n' || letter == '\r') {
        ++index_;
        continue;
      }
      ++index_;
      // An unknown letter discards the whole outline read so far and stops reading.
      if (!command(letter)) {
        path_.reset();
        path_.setFillType(gfx::PathFillType::kEvenOdd);
        break;
      }
      // S and T look at previous_ to decide whether to reflect a control point.
      previous_ = letter;
    }
    return std::move(path_);
  }

 private:
  // A missing coordinate reads as 0, consuming only separators.
  float number() { return readNumber(data_, index_); }
  bool repeats() const {
    return index_ < static_cast<int>(data_.size()) && isNumberCharacter(data_[static_cast<std::size_t>(index_)]);
  }
  // The end point of the last segment: absolute H and V keep its other coordinate, and absolute S
  // and T reflect their control point about it.
  gfx::Point current() const {
    gfx::Point last;
    path_.getLastPt(&last);
    return last;
  }
  static bool oneOf(char c, std::string_view letters) { return letters.find(c) != std::string_view::npos; }

  // One command with its repetitions; false for a character that is no command.
  bool command(char letter) {
    // Lowercase letters are relative to the current point.
    const bool relative = letter >= 'a' && letter <= 'z';
    switch (letter) {
      case 'M': case 'm': {
        const float x = number();
        const float y = number();
        // Only one pair follows a move; L, C, S, Q and T loop while repeats() sees another number.
        relative ? path_.rMoveTo(x, y) : path_.moveTo(x, y);
        return true;
      }
      case 'L': case 'l':
        do {
          const float x = number();
          const float y = number();
          relative ? path_.rLineTo(x, y) : path_.lineTo(x, y);
        } while (repeats());
        return true;
      case 'H': case 'h': {
        const float x = number();
        relative ? path_.rLineTo(x, 0) : path_.lineTo(x, current().y);
        return true;
      }
      case 'V': case 'v': {
        const float y = number();
        relative ? path_.rLineTo(0, y) : path_.lineTo(current().x, y);
        return true;
      }
      case 'C': case 'c':
        do {
          const float x1 = number(), y1 = number(), x2 = number(), y2 = number(), x = number(), y = number();
          relative ? path_.rCubicTo(x1, y1, x2, y2, x, y) : path_.cubicTo(x1, y1, x2, y2, x, y);
          // reflection_ holds end minus last control point. Example: C … 8,0 10,0 stores (2,0),
          // and a following absolute S from (10,0) uses (12,0) as its first control point. The
          // difference is the same in relative coordinates, which is why a relative S starts from
          // (0,0).
          reflection_ = {x - x2, y - y2};
        } while (repeats());
        return true;
      case 'S': case 's':
        do {
          const float x2 = number(), y2 = number(), x = number(), y = number();
          const gfx::Point start = relative ? gfx::Point{0, 0} : current();
          // A previous command other than C, c, S or s gives no reflection, so the first control
          // point is the current point.
          const gfx::Point c1 = oneOf(previous_, "CcSs") ? start + reflection_ : start;
          relative ? path_.rCubicTo(c1.x, c1.y, x2, y2, x, y) : path_.cubicTo(c1.x, c1.y, x2, y2, x, y);
          reflection_ = {x - x2, y - y2};
        } while (repeats());
        return true;
      case 'Q': case 'q':
        do {
          const float x1 = number(), y1 = number(), x = number(), y = number();
          relative ? path_.rQuadTo(x1, y1, x, y) : path_.quadTo(x1, y1, x, y);
          reflection_ = {x - x1, y - y1};
        } while (repeats());
        return true;
      case 'T': case 't':
        do {
          const float x = number(), y = number();
          const gfx::Point start = relative ? gfx::Point{0, 0} : current();
          // The same rule for quadratics with Q and T; the stored vector uses the control point
          // actually drawn, so chains of T keep reflecting.
          const gfx::Point c = oneOf(previous_, "QqTt") ? start + reflection_ : start;
          relative ? path_.rQuadTo(c.x, c.y, x, y) : path_.quadTo(c.x, c.y, x, y);
          reflection_ = {x - c.x, y - c.y};
        } while (repeats());
        return true;
      case 'Z': case 'z':
        path_.close();
        return true;
      case 'A': case 'a':
        // Arcs are not drawn and consume nothing.
        return true;
      default:
        return false;
    }
  }

  std::string_view data_;
  int index_ = 0;
  gfx::Path path_;
  char previous_ = 0;
  gfx::Vector reflection_;
};

// The reader of one document; see VectorDrawing::parseXml.
class SvgDocumentReader {
 public:
  explicit SvgDocumentReader(std::string_view document) : scanner_(document) {}

  VectorDrawingData read() {
    for (;;) {
      // Comments are skipped before each element, so one anywhere between elements is ignored.
      if (skipComment()) continue;
      const std::string_view element = scanner_.extractBalanced("<", ">", true);
      // No further balanced "<…>" means the input is used up.
      if (element.empty()) break;
      // The brackets are stripped before the element is read; any element that rejects the
      // document makes the whole result empty.
      if (!handleElement(element.substr(1, element.size() - 2))) return {};
    }
    return std::move(result_);
  }

 private:
  // A comment from "<!--" to the next "-->" is skipped whole.
  bool skipComment() {
    scanner_.skipBlanks();
    if (!scanner_.rest().starts_with("<!--")) return false;
    // Searching a copy keeps the scanner in place when the closing "-->" is missing; the comment
    // is then read as an ordinary element.
    TextScanner probe = scanner_;
    if (!probe.find("-->")) return false;
    scanner_ = probe;
    return true;
  }

  // False when reading must end with an empty result.
  bool handleElement(std::string_view inner) {
    TextScanner scanner(inner);
    XmlElement element;
    // The element's text and its attribute names and values are views into the document and are
    // valid only while it is.
    element.text = inner;
    element.tag = scanner.next(false, "_");
    // A tag read as "!" or "?" (declarations and processing instructions) is ignored.
    if (element.tag == "!" || element.tag == "?") return true;
    if (element.tag == "/") {
      const std::string_view name = scanner.next(false, "_");
      // A closing tag must name the innermost open element; any other closing tag fails the whole
      // document.
      if (open_.empty() || open_.back().tag != name) return false;
      open_.pop_back();
      return true;
    }
    const bool selfClosing = readAttributes(scanner, element);
    splitStyle(element);
    if (!shapeOrSize(element)) return false;
    // Open elements stay on the stack so shapes read inside them pick up group attributes.
    if (!selfClosing) open_.push_back(std::move(element));
    return true;
  }

  // Answers whether the list ended at a "/" (a self-closing element). A
  // malformed attribute drops all of them and leaves the element open.
  static bool readAttributes(TextScanner& scanner, XmlElement& element) {
    for (;;) {
      const std::string_view name = scanner.next(false, "_-:");
      // Names may contain '-' and ':', as in stroke-width.
      if (name.empty()) return false;
      if (name == "/") return true;
      const std::string_view value =
          scanner.next(false, "_:") == "=" ? scanner.extractBalanced("\"", "\"", true) : std::string_view();
      if (value.empty()) {
        element.attributes.clear();
        return false;
      }
      element.attributes.push_back({name, value.substr(1, value.size() - 2)});
      if (scanner.next(true, "_") == "/") return true;
    }
  }

  // Appends the properties of the first style attribute as attributes.
  static void splitStyle(XmlElement& element) {
    // attribute() returns the first match, and style properties are appended after the element's
    // own attributes, so a plain attribute wins over the same property in style: fill="#000" with
    // style="fill:#fff" reads #000.
    const std::string_view style = element.attribute("style");
    if (style.empty()) return;
    TextScanner scanner(style);
    for (std::string_view name = scanner.next(false, "_-"); !name.empty(); name = scanner.next(false, "_-")) {
      // A name not followed by ':' ends the split, keeping the properties already appended.
      if (scanner.next(false, "") != ":") return;
      scanner.skipBlanks();
      const std::size_t valueStart = scanner.position();
      if (!scanner.find(";")) {
        // The last property may lack a ';' and then takes the rest of the text.
        element.attributes.push_back({name, style.substr(valueStart)});
        return;
      }
      element.attributes.push_back({name, style.substr(valueStart, scanner.tokenStart() - valueStart)});
    }
  }

  static float number(const XmlElement& element, std::string_view name) {
    return atofView(element.attribute(name));
  }

  // False when reading must end with an empty result.
  bool shapeOrSize(const XmlElement& element) {
    const std::string_view tag = element.tag;
    // Any other tag, including g, adds no shape but is still pushed as an open element unless
    // self-closing.
    if (tag == "svg") return readSize(element);
    VectorShape shape;
    if (tag == "path") {
      shape.path = parsePathData(element.attribute("d"));
    } else if (tag == "rect") {
      shape.path = rectPath(element);
    } else if (tag == "circle") {
      const float r = number(element, "r");
      // A non-positive radius leaves an empty outline, and the shape is still added.
      if (r > 0) shape.path.addCircle(number(element, "x"), number(element, "y"), r);
    } else if (tag == "polygon" || tag == "polyline") {
      shape.path = parsePointList(element.attribute("points"));
      // A polygon closes its outline; a polyline leaves it open.
      if (tag == "polygon") shape.path.close();
    } else {
      return true;
    }
    shape.fill = parseSvgColor(element.attribute("fill"));
    shape.stroke = parseSvgColor(element.attribute("stroke"));
    // Fill and stroke come from the element first; open groups only supply what is still missing,
    // and their transforms apply to the outline.
    applyGroupAttributes(open_, shape);
    result_.shapes.push_back(std::move(shape));
    return true;
  }

  static gfx::Path rectPath(const XmlElement& element) {
    const float x = number(element, "x");
    const float y = number(element, "y");
    const gfx::Rect rect = gfx::Rect::MakeXYWH(x, y, number(element, "width"), number(element, "height"));
    // Each corner radius falls back to the other when absent, so rx="4" alone gives 4 on both
    // axes; both 0 gives a sharp rectangle.
    const float rx = number(element, element.hasAttribute("rx") ? "rx" : "ry");
    const float ry = number(element, element.hasAttribute("ry") ? "ry" : "rx");
    gfx::Path path;
    if (rx == 0 && ry == 0) {
      path.addRect(rect);
    } else {
      path.addRRect(gfx::RRect::MakeRectXY(rect, rx, ry));
    }
    return path;
  }

  // The width and height from a viewBox "x y width height"; false for an
  // svg element inside another element.
  bool readSize(const XmlElement& element) {
    if (!element.hasAttribute("viewBox")) throw std::out_of_range("the svg element has no viewBox");
    const std::string_view box = element.attribute("viewBox");
    // Fields must be separated by single spaces. Example: "0 0 24 24" has spaces at 1, 3 and 6;
    // width reads from "24 24" and stops at the space, and height reads the last "24".
    const std::size_t first = box.find(' ');
    const std::size_t second = first == std::string_view::npos ? first : box.find(' ', first + 1);
    const std::size_t third = second == std::string_view::npos ? second : box.find(' ', second + 1);
    if (third == std::string_view::npos) throw std::out_of_range("the viewBox has fewer than four fields");
    result_.width = atofView(box.substr(second + 1));
    result_.height = atofView(box.substr(third + 1));
    // A viewBox is only accepted on an outermost svg element; a nested one fails the document.
    return open_.empty();
  }

  TextScanner scanner_;
  std::vector<XmlElement> open_;
  VectorDrawingData result_;
};

}  // namespace

// The first attribute with the name wins, and a missing one gives an empty view.
std::string_view XmlElement::attribute(std::string_view name) const {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == name) return attribute.value;
  }
  return {};
}

bool XmlElement::hasAttribute(std::string_view name) const {
  for (const XmlAttribute& attribute : attributes) {
    if (attribute.name == name) return true;
  }
  return false;
}

float atofView(std::string_view text) {
  // The longest text atof could read: a sign, digits, hexadecimal and
  // exponent letters, "inf" and "nan(...)". Bounded, so one long run of
  // letters does not cost a copy per number.
  constexpr std::size_t longest = 256;
  std::size_t start = 0;
  while (start < text.size() && isSpace(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && end - start < longest) {
    const char c = text[end];
    const bool numberish = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           c == '.' || c == '+' || c == '-' || c == '_' || c == '(' || c == ')';
    if (!numberish) break;
    ++end;
  }
  // The run is copied because strtodC reads a zero-terminated string; toFloat then saturates the
  // double.
  const std::string copy(text.substr(start, end - start));
  return toFloat(strtodC(copy.c_str(), nullptr));
}

float readNumber(std::string_view text, int& index) {
  const auto size = static_cast<int>(text.size());
  const auto at = [&](int i) { return text[static_cast<std::size_t>(i)]; };
  const auto skipSeparators = [&] {
    while (index < size && (isSpace(at(index)) || at(index) == ',')) ++index;
  };
  const auto skipDigits = [&] {
    while (index < size && at(index) >= '0' && at(index) <= '9') ++index;
  };
  skipSeparators();
  // The scan only finds how far the number reaches: an optional '-', digits, then an optional '.'
  // with digits; '+' is not scanned.
  const int start = index;
  if (index < size && at(index) == '-') ++index;
  skipDigits();
  if (index < size && at(index) == '.') {
    ++index;
    skipDigits();
  }
  // No number at the index gives 0 and leaves index on that character, which is how callers detect
  // the end.
  if (index == start) return 0;
  const float value = atofView(text.substr(static_cast<std::size_t>(start)));
  // Trailing separators are skipped so the next call starts at the next token. Example: " 12.5,-3"
  // reads 12.5 and leaves index on '-', then reads -3.
  skipSeparators();
  return value;
}

gfx::Path parsePathData(std::string_view data) {
  return PathDataReader(data).read();
}

gfx::Path parsePointList(std::string_view value) {
  gfx::Path path;
  path.setFillType(gfx::PathFillType::kEvenOdd);
  int index = 0;
  // The first pair becomes the start point and each later pair adds a line. Example: "0,0 10,0
  // 10,10" moves to (0,0) and draws lines to (10,0) and (10,10).
  const float x = readNumber(value, index);
  const float y = readNumber(value, index);
  path.moveTo(x, y);
  while (index < static_cast<int>(value.size())) {
    const int before = index;
    const float nextX = readNumber(value, index);
    const float nextY = readNumber(value, index);
    // A character that is no number ends the list; the points before it stay.
    if (index == before) break;
    path.lineTo(nextX, nextY);
  }
  return path;
}

std::optional<gfx::Paint> parseSvgColor(std::string_view value) {
  // Only "#" colours, rgb(…) and the name white are understood; anything else gives no paint, so
  // an enclosing group's colour can still apply.
  if (value.empty()) return std::nullopt;
  TextScanner scanner(value);
  const std::string_view first = scanner.next(false, "_");
  if (first == "#") return hexColor(scanner);
  if (first == "rgb") return rgbColor(scanner);
  if (first == "white") return gfx::Paint(0xFFFFFFFF);
  return std::nullopt;
}

void applyGroupAttributes(const std::vector<XmlElement>& openElements, VectorShape& shape) {
  // The walk runs from the innermost open element outward, so inner group transforms reach the
  // outline before outer ones, and the nearest group that sets fill or stroke supplies it.
  for (auto element = openElements.rbegin(); element != openElements.rend(); ++element) {
    if (element->tag != "g") continue;
    const std::string_view transform = element->attribute("transform");
    if (!transform.empty()) {
      // matrix(a,b,c,d,e,f): the function name is skipped unread.
      if (transform.size() <= 6) throw std::out_of_range("the group transform is too short");
      // The arguments start after the seven characters of "matrix("; each field is read from the
      // start or just after a comma, and atofView stops at that comma.
      const std::string_view arguments = transform.substr(7);
      float values[6];
      std::size_t fieldStart = 0;
      for (int i = 0; i < 6; ++i) {
        if (i > 0) {
          const std::size_t comma = arguments.find(',', fieldStart);
          if (comma == std::string_view::npos) throw std::out_of_range("the group transform has fewer than six fields");
          fieldStart = comma + 1;
        }
        values[i] = atofView(arguments.substr(fieldStart));
      }
      const auto& [a, b, c, d, e, f] = values;
      shape.path.transform(gfx::Matrix::MakeAll(a, c, e, b, d, f));
    }
    if (!shape.fill) shape.fill = parseSvgColor(element->attribute("fill"));
    if (!shape.stroke) shape.stroke = parseSvgColor(element->attribute("stroke"));
  }
}

VectorDrawingData parseSvgIcon(std::string_view document) {
  // Malformed markup gives empty data, while a missing or short viewBox or a short group transform
  // throws std::out_of_range.
  return SvgDocumentReader(document).read();
}

}  // namespace corvalynth::ui
