/*
 * Shows one release in a list: a head with the version and date, then a body rebuilt from the
 * release's notes whenever setRelease stores a new version. The notes become label lines, and
 * lines that begin with "* " are drawn as bullets. A preview release also gets a notice whose
 * support link opens a mail draft. Selection switches between the inherited colours and an alert
 * colour with its top byte replaced, with the text colour linked to the foreground colour.
 */
#include "screens/installer/ReleaseInfoItem.h"

#include <boost/make_shared.hpp>
#include <chrono>
#include <date/date.h>

#include "BuildInfo.h"
#include "foundation/process/OsHelpers.h"
#include "platform/DesktopServices.h"
#include "sdk/src/common/util/TextUtils.h"
#include "sdk/src/common/util/Version.h"
#include "server/ServerApi.h"
#include "ui/core/ColorTable.h"
#include "ui/core/Insets.h"
#include "ui/core/StyleKeys.h"
#include "ui/core/TextStylePresets.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/ListContainer.h"

namespace corvalynth::ui {

namespace {

// What a release's block shows of its notes at most.
constexpr std::size_t kMaxNoteLines = 200;
// Example: a single note line of 30,000 characters shows as its first 20,000 characters followed
// by a "…" line.
constexpr std::size_t kMaxNoteCharacters = 20'000;

// A label of a note line: left-aligned, wrapping.
boost::shared_ptr<Label> noteLabel(const std::wstring& text) {
  auto label = boost::make_shared<Label>();
  label->setAlignment(Label::AlignStart);
  label->setOverflowMode(Label::WordWrap);
  label->setText(text);
  return label;
}

}  // namespace

const std::wstring& supportAddress() {
  // Built once from kSupportAddress and shared by the notice text and the mail link.
  static const std::wstring address = kSupportAddress;
  return address;
}

std::wstring previewReportMailUrl(PackedVersion version) {
  // The subject carries the preview version and the OS version string, and is URL-encoded before
  // it joins the mailto link.
  const std::wstring subject = L"Bug Report from Corvalynth Installer - Preview Version " + formatVersion(version) +
                               L" - " + osVersionString();
  return L"mailto:" + supportAddress() + L"?subject=" + urlEncode(subject);
}

std::wstring formatReleaseDate(std::int32_t days) {
  // `days` counts days since the system clock's epoch and is formatted as a four-digit year, month
  // and day.
  return utf8ToWide(date::format("%Y-%m-%d", date::sys_days{date::days{days}}));
}

ReleaseInfoItem::ReleaseInfoItem() {
  setHorizontalSizing(SizingFill);

  auto column = boost::make_shared<VListContainer>();
  column->setHorizontalSizing(SizingFill);
  column->setPaddingBottom(20);

  auto head = boost::make_shared<UIComponent>();
  head->setHorizontalSizing(SizingFill);
  head->setPaddingBottom(10);
  versionLabel = boost::make_shared<Label>();
  versionLabel->setStyles(headingStyle());
  versionLabel->setAlignment(Label::AlignStart);
  versionLabel->setPaddingBottom(5);
  head->addChild(versionLabel);
  dateLabel = boost::make_shared<Label>();
  dateLabel->setStyles(largeEmphasisStyle());
  dateLabel->setHorizontalSizing(SizingEnd);
  dateLabel->setVerticalSizing(SizingEnd);
  dateLabel->setPadding(0, 0, 5, 10);
  head->addChild(dateLabel);
  column->addChild(head);

  body = boost::make_shared<VListContainer>();
  body->setHorizontalSizing(SizingFill);
  column->addChild(body);
  addChild(column);

  const boost::shared_ptr<UIComponent> owner = self();
  watch(&release).then(owner, this, &ReleaseInfoItem::onReleaseChanged);
  watch(&selected).then(owner, this, &ReleaseInfoItem::onSelectedChanged);
}

ReleaseInfoItem::~ReleaseInfoItem() = default;

void ReleaseInfoItem::setRelease(const Release& value) {
  // Only the version is compared: a release with the same version but other notes or another date
  // leaves the item as it is.
  if (value.version == release.version) return;
  release = value;
  markChanged(&release);
  repaint();
}

void ReleaseInfoItem::onReleaseChanged() {
  versionLabel->setText(formatVersion(release.version));
  dateLabel->setText(formatReleaseDate(release.date));
  // The body is emptied first, so each rebuild replaces the previous notice and lines.
  body->removeAllChildren();
  if (release.preview) {
    auto notice = noteLabel(
        L"This is an update preview and has not been fully tested so there may be bugs.\n"
        L"If you find any please report them to [c=support|" + supportAddress() + L"].");
    notice->setHorizontalSizing(SizingFill);
    notice->setPadding(5, 20, 5, 20);
    notice->anchorBottom(10);
    notice->setBackgroundColor<styles::AlertColor>();
    notice->linkActivated.then(self(), this, &ReleaseInfoItem::onLinkClicked);
    body->addChild(notice);
  }
  // One line per line break; a break at the very end adds no empty line.
  // Notes beyond a screenful or two end in a "…" line: laying out megabytes
  // of them would stall the window.
  const std::wstring& notes = release.notes;
  std::size_t start = 0;
  std::size_t lines = 0;
  while (start < notes.size()) {
    if (lines == kMaxNoteLines || start >= kMaxNoteCharacters) {
      addLine(L"\u2026");
      break;
    }
    // Trace: "a\nb\n" gives the lines "a" and "b", after which start reaches the size and the loop
    // ends; "a\n\nb" gives an empty middle line.
    const std::size_t end = std::min(notes.find(L'\n', start), notes.size());
    addLine(notes.substr(start, std::min(end, kMaxNoteCharacters) - start));
    ++lines;
    // A line cut at the character cap resumes at the cap itself. The next pass then finds start >=
    // kMaxNoteCharacters and ends the notes with "…".
    start = std::min(end, kMaxNoteCharacters) == end ? end + 1 : kMaxNoteCharacters;
  }
}

// The maker writes the notes: a line may use the labels' mark-up, and one
// that begins with "* " is a bullet.
void ReleaseInfoItem::addLine(const std::wstring& line) {
  // Only a line that starts with exactly "* " becomes a bullet; "*x" and " * " stay plain lines.
  if (line.rfind(L"* ", 0) != 0) {
    auto label = noteLabel(line);
    label->setHorizontalSizing(SizingFill);
    body->addChild(label);
    return;
  }
  auto bullet = boost::make_shared<UIComponent>();
  bullet->setHorizontalSizing(SizingFill);
  auto dot = boost::make_shared<UIComponent>();
  // The dot is coloured from the TextColor style, the same key that onSelectedChanged sets.
  dot->setBackgroundColor<styles::TextColor>();
  dot->setFixedSize(5, 5);
  dot->setCornerRadius(2);
  dot->anchorAll(8);
  bullet->addChild(dot);
  auto label = noteLabel(line.substr(2));
  label->anchorLeftRight(20, 0);
  bullet->addChild(label);
  body->addChild(bullet);
}

void ReleaseInfoItem::onSelectedChanged() {
  if (selected) {
    resetStyle<styles::AlertColor>();
    resetStyle<styles::TextColor>();
    return;
  }
  const std::uint32_t alert = getStyles().valueOf<styles::AlertColor>();
  // Keeps the alert colour's low three bytes and replaces its top byte with 0x20.
  setStyle<styles::AlertColor>((alert & 0x00FFFFFF) | 0x20000000);
  setStyle<styles::TextColor, styles::ForegroundColor>(StyleLink<styles::ForegroundColor>{
      getStyles().valueOf<styles::ForegroundColor>()});
}

void ReleaseInfoItem::onLinkClicked(Label&, const std::wstring& link) {
  // Only the notice's "support" link is handled; any other link in the note mark-up does nothing
  // here.
  if (link != L"support") return;
  platform::desktopServices().openUrl(previewReportMailUrl(release.version));
}

}  // namespace corvalynth::ui
