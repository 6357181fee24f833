#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "sdk/src/common/util/EventSlot.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth::ui {

class EditBox;

// A one-line field for a folder path with a folder button beside it. The
// field is an edit box in a horizontal scroller, so a long path scrolls
// sideways; the button opens the desktop's folder chooser at the current
// path and puts the chosen folder into the field.
class FolderBrowseBox : public HListContainer {
 public:
  FolderBrowseBox();
  ~FolderBrowseBox() override;

  void propertiesChanged(ChangeSet& changed) override;

  // Sets the field's text (UTF-8 path) and scrolls back to its start.
  void setPath(const std::string& path);
  const boost::shared_ptr<EditBox>& getEditBox() const { return editBox; }
  // Asks the folder chooser of the box's window for a folder.
  void browse();

  // Marks the path as not acceptable: a reddish field with a dark red border.
  bool invalid = false;
  // Whenever the field's text changes, and after a folder was chosen.
  EventSlot<FolderBrowseBox&> pathChanged;

 private:
  boost::shared_ptr<UIComponent> frame;
  boost::shared_ptr<EditBox> editBox;
};

}  // namespace corvalynth::ui
