#pragma once

#include <boost/filesystem/path.hpp>
#include <boost/shared_ptr.hpp>
#include <string>

namespace corvalynth::ui {

class ButtonBar;
class Label;
class Scroller;
class TextButton;
class UIComponent;
class VListContainer;

// The building blocks the repair and support screens share.

// A screen title: the title preset, padding 70, 65, 20, 65.
boost::shared_ptr<Label> makeTitle(const std::wstring& text);
// A word-wrapped paragraph across the width, padding 20, 65, 10, 65; its text
// may carry mark-up.
boost::shared_ptr<Label> makeParagraph(const std::wstring& text);
// A word-wrapped label across the width that shows its text as it is.
boost::shared_ptr<Label> makePlainLabel(const std::wstring& text);
// A green button of its natural width, 36 high.
boost::shared_ptr<TextButton> makeActionButton(const std::wstring& text);

// The frame of a scrolling screen: a list filling `screen` that holds a
// vertical scroller with its bar, whose content is `content`, and below it a
// button bar with one primary button "Done". Returns that button.
boost::shared_ptr<TextButton> buildScrollingFrame(UIComponent& screen, const boost::shared_ptr<UIComponent>& content);

}  // namespace corvalynth::ui
