/*
 * Shared fixture for the edit box tests. It places a 200 x 20 box in a 300 x 100 headless window
 * and counts the box's four events through handlers tied to owner. It focuses the box only after a
 * first step, once the box has bounds. The helpers write the text, selection and caret directly
 * instead of going through keys.
 */
#pragma once

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "tests/support/HeadlessDriver.h"
#include "ui/core/UI.h"
#include "ui/widgets/EditBox.h"
#include "ui/widgets/Label.h"

namespace corvalynth::ui {

// A focused edit box of 200 x 20 at (10, 10) in a headless window, with its
// events counted.
class EditBoxTest : public ::testing::Test {
 protected:
  EditBoxTest() {
    box->setFixedSize(200, 20);
    box->anchorTopLeft(10, 10);
    driver.root().setBackgroundColor(0xFF000000);
    driver.root().addChild(box);
    // The handlers are tied to owner, a fixture member that lives as long as the counters they
    // increment.
    box->textChanged.then(owner, [this] { ++textChanges; });
    box->submitted.then(owner, [this] { ++submits; });
    box->escaped.then(owner, [this] { ++escapes; });
    box->tabbed.then(owner, [this] { ++tabs; });
    driver.step();
    box->focus();
    driver.step();
  }

  void setText(const std::wstring& text) {
    box->setText(text);
    driver.step();
    // Resets the counter so that a test only sees the changes made by its own keys.
    textChanges = 0;
  }
  // Writes the fields directly, with no step and no event; the box uses them on the next key or
  // paint.
  void select(int start, int end, int caret) {
    box->selectionStart = start;
    box->selectionEnd = end;
    box->caret = caret;
  }
  // Another focusable component to take the focus from the box.
  boost::shared_ptr<UIComponent> addFocusableSibling() {
    auto other = boost::make_shared<UIComponent>();
    other->setFocusable(true);
    other->setFixedSize(10, 10);
    driver.root().addChild(other);
    driver.step();
    return other;
  }
  void expectSelection(int start, int end, int caret) {
    EXPECT_EQ(box->selectionStart, start);
    EXPECT_EQ(box->selectionEnd, end);
    EXPECT_EQ(box->caret, caret);
  }

  platform::HeadlessDriver driver{300, 100};
  boost::shared_ptr<EditBox> box = boost::make_shared<EditBox>();
  boost::shared_ptr<int> owner = boost::make_shared<int>(0);
  int textChanges = 0;
  int submits = 0;
  int escapes = 0;
  int tabs = 0;
};

}  // namespace corvalynth::ui
