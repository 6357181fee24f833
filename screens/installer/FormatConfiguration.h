#pragma once

#include <boost/shared_ptr.hpp>

#include "repository/Configuration.h"
#include "sdk/src/common/util/EventSlot.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth::ui {

class Label;
class TextButton;

// What a screen asks the parts of its form before accepting it.
class FormValidator {
 public:
  virtual ~FormValidator() = default;
  virtual bool validate() = 0;
};

namespace detail {
// A validator over any part with a validate operation; keeps the part alive.
template <typename T>
class FormValidatorImpl : public FormValidator {
 public:
  explicit FormValidatorImpl(boost::shared_ptr<T> validated) : target(std::move(validated)) {}
  bool validate() override { return target->validate(); }

  boost::shared_ptr<T> target;
};
}  // namespace detail

// One row of the configuration screen: a check box with the format's name
// that switches the format's enabled flag in the screen's copy of the
// configuration, and beneath it, while the format is ticked, where its
// plug-ins are installed. The folder is shown, never changed.
class FormatConfiguration : public VListContainer {
 public:
  explicit FormatConfiguration(PluginFormat& format);
  ~FormatConfiguration() override;

  // A row never blocks accepting.
  bool validate() { return true; }

  EventSlot<> changed;
  EventSlot<> modified;

  const boost::shared_ptr<TextButton>& getCheckbox() const { return checkbox; }
  const boost::shared_ptr<VListContainer>& getDetails() const { return details; }
  const boost::shared_ptr<Label>& getInformation() const { return information; }

 private:
  void onCheckboxClicked();

  PluginFormat* format;
  boost::shared_ptr<TextButton> checkbox;
  boost::shared_ptr<VListContainer> details;
  boost::shared_ptr<Label> information;
};

}  // namespace corvalynth::ui
