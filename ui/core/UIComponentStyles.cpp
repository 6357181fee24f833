// Styles on UIComponent: setting, merging, inheritance and colour links.
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

void UIComponent::markStyleChanged(const void* typeKey) {
  // The type key fires watchers on that style. The collection key makes propertiesChanged push
  // styles to children and emit stylesUpdated.
  markChanged(typeKey);
  markChanged(styles.changeKey());
}

void UIComponent::setStyles(const StyleCollection& collection) {
  // When merge reports no change, nothing is marked.
  if (!styles.merge(collection)) return;
  // Every type in the incoming collection is marked, not only those that merge changed.
  for (const auto& [type, value] : collection.values()) markChanged(&value->type());
  markChanged(styles.changeKey());
}

bool UIComponent::inheritStylesFrom(const UIComponent& parentComponent) {
  return styles.inheritFrom(parentComponent.styles, [this](const std::type_info& type) { markChanged(&type); });
}

void UIComponent::propagateStyles() {
  if (children.empty() || getStyles().empty()) return;
  // Marking changes runs no handler, so the children stay as they are.
  for (const auto& child : children) {
    // Only children whose inherited styles changed are marked and recursed into. The recursion
    // descends now, without waiting for each child's update step.
    if (child->inheritStylesFrom(*this)) {
      child->markChanged(child->styles.changeKey());
      child->propagateStyles();
    }
  }
}

void UIComponent::applyLinkedColor(std::uint32_t& member, std::uint32_t value) {
  if (member == value) return;
  member = value;
  markChanged(&member);
  repaint();
}

void UIComponent::setBackgroundColor(std::uint32_t color) {
  // The setter unlinks before comparing, so the member is unlinked even when the value is
  // unchanged.
  styles.unlink(&backgroundColor);
  applyLinkedColor(backgroundColor, color);
}

void UIComponent::setBorderColor(std::uint32_t color) {
  styles.unlink(&borderColor);
  applyLinkedColor(borderColor, color);
}

void UIComponent::setPaintedFloat(float& member, float value) {
  styles.unlink(&member);
  // The float is unlinked before the comparison, so a call with an equal value still unlinks it.
  if (!differs(value, member)) return;
  member = value;
  markChanged(&member);
  repaint();
}

void UIComponent::setBorderWidth(float width) {
  setPaintedFloat(borderWidth, width);
}

void UIComponent::setShadowSize(float shadow) {
  styles.unlink(&shadowSize);
  if (!differs(shadow, shadowSize)) return;
  // The shadow size feeds the paint margin, so the old margin area is invalidated before the new
  // size is stored.
  paintMarginChanging();
  shadowSize = shadow;
  markChanged(&shadowSize);
  repaint();
}

}  // namespace corvalynth::ui
