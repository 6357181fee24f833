#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "repository/ReleaseIndex.h"
#include "ui/core/UIComponent.h"

namespace corvalynth::ui {

class Label;
class VListContainer;

// One block of the release notes column: the version as a heading with the
// date on the right, a notice with a mail link for a preview, then the notes
// line by line ("* " lines as bullet points). The block of the chosen release
// is drawn in the normal colours, the others dimmer; its owner sets
// `selected` (markChanged and repaint) and the release once.
class ReleaseInfoItem : public UIComponent {
 public:
  ReleaseInfoItem();
  ~ReleaseInfoItem() override;

  // Takes a release of another version (same version: nothing changes).
  void setRelease(const Release& value);

  const boost::shared_ptr<VListContainer>& getBody() const { return body; }
  const boost::shared_ptr<Label>& getVersionLabel() const { return versionLabel; }
  const boost::shared_ptr<Label>& getDateLabel() const { return dateLabel; }

  Release release;
  bool selected = false;

 private:
  void onReleaseChanged();
  void onSelectedChanged();
  void onLinkClicked(Label& label, const std::wstring& link);
  void addLine(const std::wstring& line);

  boost::shared_ptr<Label> dateLabel;
  boost::shared_ptr<Label> versionLabel;
  boost::shared_ptr<VListContainer> body;
};

// Where problem reports about preview releases go: shown as the notice's link
// and used as the mail recipient.
const std::wstring& supportAddress();
// The mail link that starts a problem report about a preview release.
std::wstring previewReportMailUrl(PackedVersion version);
// The release's day (days since 1970-01-01) as "YYYY-MM-DD".
std::wstring formatReleaseDate(std::int32_t days);

}  // namespace corvalynth::ui
