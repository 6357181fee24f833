#pragma once

#include <boost/shared_ptr.hpp>
#include <cstdint>

#include "gfx/Point.h"
#include "ui/core/ModifierKeys.h"

namespace corvalynth::ui {

class UIComponent;
class MetaModePayload;

// The payload of events made outside a meta mode: no kind, no data, no tester.
const MetaModePayload& emptyMetaModePayload();

// The base of the input events. Events are made by the delivery that uses
// them and handed to every handler by reference.
class UIEvent {
 public:
  // Sets the handled flag when the event permits it; it stops the delivery.
  void markHandled() {
    if (cancelable) handled = true;
  }
  bool isHandled() const { return handled; }
  const boost::shared_ptr<UIComponent>& getTarget() const { return target; }
  const boost::shared_ptr<UIComponent>& getCurrentTarget() const { return currentTarget; }

  bool cancelable = true;
  bool handled = false;
  boost::shared_ptr<UIComponent> target;         // where the delivery started
  boost::shared_ptr<UIComponent> currentTarget;  // whose handlers run now
};

// Pointer input. Types: 0 move, 1 down, 2 up, 3 double click, 4 enter,
// 5 leave, 6 capture lost, 7 wheel. Buttons: 0 left, 1 right, 5 none.
class MouseEvent : public UIEvent {
 public:
  enum Type : std::int32_t { Move, Down, Up, DoubleClick, Enter, Leave, CaptureLost, Wheel };
  static constexpr std::int32_t kNoButton = 5;

  MouseEvent(std::int32_t eventType, std::int32_t pointer, std::int32_t pressedButton, gfx::Point where,
             gfx::Point movement, ModifierKeys held, const MetaModePayload* dragPayload, bool inverted = false);

  std::int32_t getType() const { return type; }
  std::int32_t getButton() const { return button; }
  gfx::Point getPosition() const { return position; }
  gfx::Point getLocalPosition() const { return localPosition; }
  // The movement of a move, the scroll amount of a wheel event; a positive
  // vertical amount asks to scroll towards the start of the content.
  gfx::Point getWheelDelta() const { return delta; }
  bool hasModifiers(ModifierKeys mask) const { return modifiers.hasAll(mask); }
  const MetaModePayload* getPayload() const { return payload; }

  std::int32_t type;
  std::int32_t pointerKind;  // 0 mouse, 1 tablet stylus, 2 made up by program code
  std::int32_t button;
  bool inside;
  gfx::Point position;       // UI coordinates
  gfx::Point localPosition;  // relative to the current target, written by the delivery
  gfx::Point delta;
  ModifierKeys modifiers;
  bool directionInverted;
  const MetaModePayload* payload;  // never null
};

// Keyboard input. Types: 0 modifiers changed, 1 key down, 2 key up,
// 3 character. Key codes follow the Windows virtual-key numbering.
class KeyEvent : public UIEvent {
 public:
  enum Type : std::int32_t { ModifiersChanged, KeyDown, KeyUp, Character };

  static KeyEvent modifiersChanged(ModifierKeys modifiers) { return {ModifiersChanged, modifiers, 0, 0}; }
  static KeyEvent keyDown(ModifierKeys modifiers, std::int32_t key) { return {KeyDown, modifiers, key, 0}; }
  static KeyEvent keyUp(ModifierKeys modifiers, std::int32_t key) { return {KeyUp, modifiers, key, 0}; }
  static KeyEvent character(ModifierKeys modifiers, char32_t c) { return {Character, modifiers, 0, c}; }

  std::int32_t getType() const { return type; }
  ModifierKeys getModifiers() const { return modifiers; }
  std::int32_t getKey() const { return key; }
  char32_t getCharacter() const { return character_; }
  bool hasModifiers(ModifierKeys mask) const { return modifiers.hasAll(mask); }
  bool hasModifiers(std::int32_t mask) const { return modifiers.has(mask); }

  std::int32_t type;
  ModifierKeys modifiers;
  std::int32_t key;
  char32_t character_;

 private:
  KeyEvent(std::int32_t eventType, ModifierKeys held, std::int32_t keyCode, char32_t c)
      : type(eventType), modifiers(held), key(keyCode), character_(c) {}
};

// Keyboard focus moving: reason 0 focus gained, 1 focus lost.
class FocusEvent : public UIEvent {
 public:
  enum Reason : std::int32_t { Gained, Lost };

  explicit FocusEvent(std::int32_t why) : reason(why) {}
  std::int32_t getReason() const { return reason; }
  std::int32_t getType() const { return reason; }

  std::int32_t reason;
};

}  // namespace corvalynth::ui
