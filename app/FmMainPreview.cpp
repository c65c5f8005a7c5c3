// What the pages show of the run to come, before it starts: whether the Year
// box holds a date the tag can carry, the output names and the MP3 they give
// the first queued file, and the cover a selected queue row gets. The rules
// are job/'s (DateRule, CheckNamePattern, the queue's targets and covers),
// the same wav2mp3's --year and --name follow; this file only shows them.
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QVariant>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "app/FmMain.h"
#include "app/QtText.h"
#include "common/Paths.h"
#include "imaging/Picture.h"
#include "job/OutputNames.h"
#include "job/TagPolicy.h"

namespace app {
namespace {

constexpr char kRefusedProperty[] = "refused";
constexpr char kHintProperty[] = "hint";

// The pattern the box holds; blanks alone are no pattern (the usual names).
std::string PatternIn(const QLineEdit* box) {
  const std::string pattern = ToStd(box->text());
  return common::Trim(pattern).empty() ? std::string() : pattern;
}

// A box a run would refuse: its background tinted towards red, so it reads
// on a light or a dark palette, and the rule in place of its hint.
void MarkBox(QLineEdit* box, const QString& rule) {
  if (!box->property(kHintProperty).isValid()) box->setProperty(kHintProperty, box->toolTip());
  const bool refused = !rule.isEmpty();
  if (box->property(kRefusedProperty).toBool() == refused && (!refused || box->toolTip() == rule)) return;
  box->setProperty(kRefusedProperty, refused);
  QPalette palette;  // inherits all: the page's colours
  if (refused) {
    palette = box->palette();
    const QColor base = palette.color(QPalette::Base);
    const QColor red(220, 40, 40);
    constexpr double kTint = 0.3;
    palette.setColor(QPalette::Base, QColor::fromRgbF(base.redF() + (red.redF() - base.redF()) * kTint,
                                                      base.greenF() + (red.greenF() - base.greenF()) * kTint,
                                                      base.blueF() + (red.blueF() - base.blueF()) * kTint));
  }
  box->setPalette(palette);
  box->setToolTip(refused ? rule : box->property(kHintProperty).toString());
  box->setAccessibleDescription(rule);
}

// What is wrong with the pattern a queue would be named by, or "". The names
// apply to a queue's files; one file goes where the MP3 box says.
std::string PatternProblem(const QLineEdit* box, bool queue) {
  const std::string pattern = PatternIn(box);
  return queue && !pattern.empty() ? job::CheckNamePattern(pattern) : std::string();
}

}  // namespace

std::string TFmMain::RunRefusal() const {
  if (const std::string rule = job::DateRule(ToStd(EditYear->text())); !rule.empty()) return "Year: " + rule;
  if (const std::string problem = PatternProblem(EditNamePattern, FQueueShown); !problem.empty())
    return "Output names: " + problem;
  return {};
}

job::AlbumOptions TFmMain::QueueOptions() const {
  job::AlbumOptions options;
  options.OutputFolder = common::Trim(ToStd(EditMP3->text()));
  options.Roots = FQueueRoots;
  options.NamePattern = PatternIn(EditNamePattern);
  return options;
}

void TFmMain::CheckRunBoxes() {
  if (!FControlsMade) return;
  const std::string yearRule = job::DateRule(ToStd(EditYear->text()));
  MarkBox(EditYear, ToQ(yearRule));
  const std::string pattern = PatternIn(EditNamePattern);
  MarkBox(EditNamePattern, pattern.empty() ? QString() : ToQ(job::CheckNamePattern(pattern)));
  ShowNamePreview();
  // The status line says why Encode is off; what it tells of a run that
  // ended stays until the refusal changes, and it is left alone while files
  // are read or encoded.
  const QString refusal = ToQ(RunRefusal());
  const QString off = QStringLiteral("Encode is off: ");
  // A line's worth: the box's tooltip and Encode's give the whole rule.
  QString brief;
  if (!yearRule.empty())
    brief = QStringLiteral("the Year box takes ") + QString::fromLatin1(job::kDateForms);
  else if (!refusal.isEmpty())
    brief = QStringLiteral("the output names are no pattern");
  const QString line = refusal.isEmpty() ? QString() : off + brief;
  const QString status = LabelStatus->text();
  const bool shownOurs = !FRefusalShown.isEmpty() && status == FRefusalShown;
  if (line.isEmpty()) {
    if (shownOurs) LabelStatus->clear();
  } else if (!Running() && !FPlanning &&
             (line != FRefusalShown || shownOurs || status.isEmpty() || status == QStringLiteral("Drag / Drop enabled"))) {
    ShowStatus(line);
  }
  FRefusalShown = line;
  EncodeBtn->setToolTip(refusal.isEmpty() ? QStringLiteral("Encode (Enter)") : off + refusal);
  UpdateEncodeEnabled();
}

void TFmMain::ShowNamePreview() {
  if (!FControlsMade) return;
  const std::string pattern = PatternIn(EditNamePattern);
  QString text;
  QString tip;
  // The part the names make, below the output folder (or the source's).
  QString shown;
  const auto first = std::find_if(FQueue.Rows().begin(), FQueue.Rows().end(),
                                  [](const job::QueueRow& r) { return r.State != job::RowState::Skipped; });
  if (const std::string problem = pattern.empty() ? "" : job::CheckNamePattern(pattern); !problem.empty()) {
    text = QStringLiteral("Not a pattern: ") + ToQ(problem);
    tip = text;
  } else if (FQueueShown && first != FQueue.Rows().end()) {
    const auto row = static_cast<std::size_t>(first - FQueue.Rows().begin());
    const job::AlbumOptions options = QueueOptions();
    const std::string target = FQueue.TargetOf(row, options);
    const std::filesystem::path base = options.OutputFolder.empty()
                                           ? std::filesystem::path(first->Wav).parent_path()
                                           : job::AbsoluteName(options.OutputFolder);
    const std::filesystem::path below = std::filesystem::path(target).lexically_relative(base);
    text = ToQ(target);
    shown = ToQ(below.empty() || *below.begin() == ".." ? target : below.string());
    tip = QStringLiteral("The first queued file's MP3: ") + text;
  } else {
    text = QStringLiteral("for a queue of files");
    tip = QStringLiteral("Names the MP3s of a queue of files, the first of which is shown here; "
                         "one file is written where the MP3 box says");
  }
  LabelNamePreview->setToolTip(tip);
  LabelNamePreview->setAccessibleDescription(tip);
  // The file's name is the part that tells most: the start of a long path
  // gives way.
  LabelNamePreview->setText(LabelNamePreview->fontMetrics().elidedText(
      shown.isEmpty() ? text : shown, shown.isEmpty() ? Qt::ElideRight : Qt::ElideLeft,
      std::max(0, LabelNamePreview->width() - 2)));
}

void TFmMain::ShowPictureInView(const imaging::Picture& picture) {
  const imaging::PackedRgb rgb = imaging::PackRgb888(picture.Pixels());
  // QImage only borrows the rows; the pixmap made from it owns its copy.
  const QImage image(rgb.Data.data(), rgb.Width, rgb.Height, static_cast<qsizetype>(rgb.Stride),
                     QImage::Format_RGB888);
  // Scaled in device pixels, so the preview is sharp on a scaled desktop.
  const qreal ratio = TagImage->devicePixelRatioF();
  QPixmap pixmap = QPixmap::fromImage(image.scaled(TagImage->contentsRect().size() * ratio, Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation));
  pixmap.setDevicePixelRatio(ratio);
  TagImage->setPixmap(pixmap);
}

// The box's picture, when one is chosen, goes into every MP3: the view shows
// it whatever is selected. Otherwise each file gets its source's picture or
// the one in its folder, as the run chooses it.
bool TFmMain::ShowRowCover() {
  if (!FQueueShown || !FTagImagePath.empty()) return false;
  std::size_t row = FQueue.Size();
  for (std::size_t r : SelectedQueueRows())
    if (r < FQueue.Size() && FQueue.Rows()[r].State != job::RowState::Skipped) {
      row = r;
      break;
    }
  if (row == FQueue.Size()) return false;
  const job::QueueRow& r = FQueue.Rows()[row];
  const job::CoverChoice choice = FQueue.CoverOf(row);
  const std::string key =
      r.Wav + '\n' + (choice.Embedded ? "#" + std::to_string(*choice.Embedded) : choice.Beside.string());
  if (key != FRowCoverKey) {
    FRowCoverKey = key;
    FRowCover = imaging::Picture();
    FRowCoverProblem.clear();
    try {
      if (choice.Embedded && r.Pictures && *choice.Embedded < r.Pictures->size())
        FRowCover = imaging::DecodePicture(r.Pictures->at(*choice.Embedded).Data);
      else if (!choice.Beside.empty())
        FRowCover = imaging::LoadPicture(choice.Beside);
    } catch (const std::exception& error) {
      FRowCoverProblem = error.what();
    }
  }
  const QString file = ToQ(common::FileNamePart(r.Wav));
  if (FRowCover.Empty()) {
    TagImage->setPixmap(QPixmap());
    TagImage->setText(QStringLiteral("No cover"));
    TagImage->setToolTip(choice.Empty() ? file + QStringLiteral(" gets no cover")
                                        : QStringLiteral("The cover of %1 (%2) cannot be read%3")
                                              .arg(file, ToQ(choice.Where()),
                                                   FRowCoverProblem.empty() ? QString() : QStringLiteral(": ") + ToQ(FRowCoverProblem)));
    return true;
  }
  ShowPictureInView(FRowCover);
  TagImage->setToolTip(QStringLiteral("The cover of %1: %2").arg(file, ToQ(choice.Where())));
  return true;
}

}  // namespace app
