#pragma once

#include <array>
#include <boost/weak_ptr.hpp>
#include <cstdint>
#include <string>

#include "ui/core/ColorTable.h"
#include "ui/core/MouseCursor.h"

namespace corvalynth::ui {

class PopupHost;

// The style types shared by every component: each names its value type and
// the value used when a component has none.
namespace styles {

// A style of a plain value with a constant fallback.
template <typename V, V Fallback>
struct PlainStyle {
  using Value = V;
  static Value fallback() { return Fallback; }
};

// A style of a float value; the fallback comes from a constant (older
// compilers take no float template arguments).
template <const float& Fallback>
struct FloatStyle {
  using Value = float;
  static Value fallback() { return Fallback; }
};
inline constexpr float TextSizeFallback = 10.0f;
inline constexpr float TextBaseLineFallback = 10.0f;
inline constexpr float TextCapLineFallback = 3.0f;
inline constexpr float TextLineHeightFallback = 13.0f;
inline constexpr float TextLeadingFallback = 0.0f;

struct TextTypeFace {
  using Value = std::wstring;
  static Value fallback() { return {}; }
};
struct TextWeight : PlainStyle<std::int32_t, 1> {};  // 0 light, 1 regular, 2 bold
struct TextSize : FloatStyle<TextSizeFallback> {};
struct TextBaseLine : FloatStyle<TextBaseLineFallback> {};
struct TextCapLine : FloatStyle<TextCapLineFallback> {};
struct TextLineHeight : FloatStyle<TextLineHeightFallback> {};
struct TextLeading : FloatStyle<TextLeadingFallback> {};
struct TextItalic : PlainStyle<bool, false> {};
struct TextUnderline : PlainStyle<bool, false> {};
struct TextLinkUnderline : PlainStyle<std::int32_t, 0> {};  // 0 links underlined, 1 while hovered, else never
struct TextCase : PlainStyle<std::int32_t, 0> {};

// A colour style whose fallback is a fixed ARGB value.
template <std::uint32_t Fallback>
struct FixedColorStyle : PlainStyle<std::uint32_t, Fallback> {};
// A colour style whose fallback is the colour table's current entry.
template <ColorId Id>
struct TableColorStyle {
  using Value = std::uint32_t;
  static Value fallback() { return color(Id); }
};

struct TextColor : FixedColorStyle<0xFFFFFFFF> {};
struct TextColorHover : TableColorStyle<ColorId::handle> {};
struct TextColorLink : FixedColorStyle<0> {};  // 0: the text colour
struct SelectionBackgroundColor : TableColorStyle<ColorId::selectionBackground> {};
struct ForegroundColor : TableColorStyle<ColorId::foreground> {};
struct WindowBackgroundColor : TableColorStyle<ColorId::windowBackground> {};
struct MainBackgroundColor : TableColorStyle<ColorId::mainBackground> {};
struct PanelBackgroundColor : TableColorStyle<ColorId::panelBackground> {};
struct ControlBackgroundColor : TableColorStyle<ColorId::controlBackground> {};
struct ActiveColor : TableColorStyle<ColorId::active> {};
struct PassiveColor : TableColorStyle<ColorId::passive> {};
struct EncoderColor : TableColorStyle<ColorId::encoder> {};
struct HandleColor : TableColorStyle<ColorId::handle> {};
struct AlertColor : TableColorStyle<ColorId::alert> {};

// The button backgrounds; the text button takes them as its own style types.
struct ButtonBackgroundColor : FixedColorStyle<0> {};
struct ButtonHoveredBackgroundColor : FixedColorStyle<0> {};
struct ButtonClickedBackgroundColor : FixedColorStyle<0> {};

// A row-major 4 x 5 colour matrix over unpremultiplied channels in 0..1.
struct DisabledColorMatrix {
  using Value = ColorMatrix;
  static Value fallback() { return disabledColorMatrix(); }
};

// The cursor shown over the component, and while a meta mode runs.
struct MouseCursor {
  using Value = ui::MouseCursor;
  static Value fallback() { return ui::MouseCursor::getSystemCursor(SystemMouseCursor::Arrow); }
};
struct MetaModeMouseCursor : MouseCursor {};

struct OwningPopupHost {
  using Value = boost::weak_ptr<PopupHost>;
  static Value fallback() { return {}; }
};

// A component's wish to take part in meta modes carrying payload class P;
// the inherited form also counts when it comes from a parent.
template <typename P>
struct MetaModeFilter : PlainStyle<bool, false> {};
template <typename P>
struct InheritedMetaModeFilter : PlainStyle<bool, false> {};

}  // namespace styles
}  // namespace corvalynth::ui
