#include "app/FmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <map>
#include <filesystem>
#include <stdexcept>

#include "app/Application.h"
#include "app/Prompts.h"
#include "app/QtText.h"
#include "app/QueueModel.h"
#include "common/Paths.h"
#include "filedrop/DropList.h"
#include "job/EncoderChoices.h"
#include "job/Loudness.h"
#include "job/StatusText.h"
#include "job/TagFormat.h"
#include "imaging/Picture.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Selecting an index the list does not have leaves nothing selected.
void SelectIndex(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}


}  // namespace

QString ChannelModeName(unsigned index) {
  static const std::array<const char*, 5> kNames = {"Stereo", "Joint Stereo", "Dual Channel",
                                                    "Mono", "Unknown"};
  return QString::fromLatin1(kNames[std::min<unsigned>(index, 4)]);
}

TFmMain::TFmMain(std::string settingsFile, QWidget* parent)
    : QWidget(parent), FSettingsFile(std::move(settingsFile)) {
  CreateControls();
  SetTabOrder();
  SetAccessibility();
  // The window's creation handler runs inside the toolkit's creation of the
  // form there, which shows what it raises in the default error box and opens
  // the window all the same.
  try {
    FormCreate();
  } catch (const std::exception& error) {
    Application::ShowException(error);
  }
}

TFmMain::~TFmMain() {
  // A job still under way (the window closed, the program ends) stops after
  // its current chunk and removes its own file; a file being tagged is
  // finished and kept (the job decides that).
  if (FJob) {
    // The single file's audio is complete: it is finished and kept.
    if (FPhase != Phase::Tagging) FJob->Cancel();
    FJob->Resume();
  }
  if (FJobThread.joinable()) FJobThread.join();
  // A plan under way stops at its next file; what it posts is dropped with
  // the window.
  if (FPlanStop) FPlanStop->store(true);
  if (FPlanThread.joinable()) FPlanThread.join();
  // The children go after the members: the table, hidden then, would size
  // its columns from a queue already gone.
  TableQueue->setModel(nullptr);
  // Closing the widgets moves the focus, and a box losing it would call a
  // handler of a window that is half gone.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
}

void TFmMain::FormCreate() {
  if (!job::EncoderLoaded()) {
    ErrorBox(this, QStringLiteral("LAME_ENC.DLL not loaded!"));
    FUsable = false;
    QCoreApplication::exit(1);
    return;
  }
  FUsable = true;
  PanelVersion->setText(QStringLiteral("LAME version: ") + ToQ(job::EncoderVersion()));
  PageControl->setCurrentIndex(0);
  EncodeBtn->setEnabled(false);
  for (unsigned i = 0; i <= 3; ++i) ComboBoxChan->addItem(ChannelModeName(i));
  ComboBoxVersionChange();
  LoadSaveSettings(true);
  FLastFolder = FInPath;
  ComboBoxVersionChange();
  if (!FInFile.empty())
    EditWav->setText(ToQ(common::WithTrailingBackslash(FInPath) + FInFile));
  if (!FOutFile.empty())
    EditMP3->setText(ToQ(common::WithTrailingBackslash(FOutPath) + FOutFile));
  if (common::IsExistingFile(FTagImagePath)) LoadTagPicture(FTagImagePath);
  else ShowTagPicture();
  if (!FQueueFolder.empty()) RestoreQueue(FQueueFolder);
}

void TFmMain::ComboBoxVersionChange() {
  const int bitIndex = ComboBoxBit->currentIndex();
  ComboBoxBit->clear();
  for (const std::uint32_t rate : job::BitratesAt(ComboBoxVersion->currentIndex()))
    ComboBoxBit->addItem(QString::number(rate));
  // The position stays, not the value: 192 under MPEG_I becomes 112.
  SelectIndex(ComboBoxBit, bitIndex);
}

void TFmMain::EditWavChange() {
  // A queue shows its folder in the box; the box's text is not a file then.
  if (!FQueue.Empty()) return;
  // "Finished!" or a failure belongs to the file that was encoded, not to the
  // one now named.
  if (FStatusShowsRun && !Running()) {
    LabelStatus->clear();
    FStatusShowsRun = false;
  }
  const std::string wav = ToStd(EditWav->text());
  // No WAV named, no MP3 to name.
  if (common::Trim(wav).empty()) {
    EditMP3->clear();
  } else if (common::Trim(ToStd(EditMP3->text())).empty()) {
    EditMP3->setText(ToQ(common::WithTrailingBackslash(common::FolderPart(wav)) +
                         common::ChangeExt(common::FileNamePart(wav), ".mp3")));
  } else {
    EditMP3->setText(ToQ(common::ChangeExt(wav, ".mp3")));
  }
  UpdateEncodeEnabled();
}

void TFmMain::EditMP3Change() { UpdateEncodeEnabled(); }

// A folder named in the box is queued as a dropped one is, once the name is
// complete (Enter, or the focus leaving the box): every keystroke of a name
// would name a folder on the way.
void TFmMain::EditWavEditingFinished() {
  if (Running() || !FQueue.Empty()) return;
  const std::string folder = common::Trim(ToStd(EditWav->text()));
  if (folder.empty() || !common::IsExistingFolder(folder)) return;
  std::vector<std::string> files;
  filedrop::ExpandFolder(folder, files);
  if (files.empty()) {
    ShowStatus(QLatin1String(job::kStatusNoAudio));
    return;
  }
  {
    const QSignalBlocker quiet(EditWav);
    EditWav->clear();
  }
  TakeFiles(files, {folder});
}

void TFmMain::TagBoxChange() {
  if (FQueue.Empty()) return;
  ShareBoxes();
  FQueueModel->Refresh();
  ShowColumns();
  ShowNamePreview();
}

void TFmMain::ShareBoxes() {
  BoxLayers boxes = TagBoxLayers();
  // A queue's files have their own titles and numbers.
  for (job::TagFields* layer : {&boxes.Remembered, &boxes.Defaults}) {
    layer->Title.clear();
    layer->Track.clear();
    layer->Disc.clear();
  }
  FQueue.SetShared(boxes.Typed);
  FQueue.SetRemembered(boxes.Remembered);
  FQueue.SetDefaults(boxes.Defaults);
}

void TFmMain::TagBoxEdited(QLineEdit* box) {
  if (!BoxTyped(box)) FTypedBoxes.push_back(box);
  TagBoxChange();
}

bool TFmMain::BoxTyped(const QLineEdit* box) const {
  return std::find(FTypedBoxes.begin(), FTypedBoxes.end(), box) != FTypedBoxes.end();
}

TFmMain::BoxLayers TFmMain::TagBoxLayers() const {
  const std::pair<QLineEdit*, std::string job::TagFields::*> boxes[] = {
      {EditTitle, &job::TagFields::Title},       {EditArtist, &job::TagFields::Artist},
      {EditAlbum, &job::TagFields::Album},       {EditYear, &job::TagFields::Year},
      {EditGenre, &job::TagFields::Genre},       {EditComposer, &job::TagFields::Composer},
      {EditComment, &job::TagFields::Comment},   {EditTrack, &job::TagFields::Track},
      {EditAlbumArtist, &job::TagFields::AlbumArtist}, {EditDisc, &job::TagFields::Disc},
  };
  BoxLayers layers;
  for (const auto& [box, field] : boxes) {
    std::string text = ToStd(box->text());
    // A number is read without the blanks around it.
    if (box == EditTrack || box == EditDisc) text = common::Trim(text);
    const bool byDefault = std::find(FDefaultBoxes.begin(), FDefaultBoxes.end(), box) != FDefaultBoxes.end();
    (BoxTyped(box) ? layers.Typed : byDefault ? layers.Defaults : layers.Remembered).*field = std::move(text);
  }
  return layers;
}

bool TFmMain::MayDiscardQueue() {
  if (!FQueueShown || !FQueue.Edited()) return true;
  return ConfirmBox(this, QStringLiteral("Discard the tags typed into the queue?"));
}

void TFmMain::ChoseIn(const std::string& path) {
  FLastFolder = common::IsExistingFolder(path) ? path : common::FolderPart(path);
}

void TFmMain::FileDrop1Drop(filedrop::TFileDrop& /*sender*/) {
  if (Running()) return;  // the running job keeps its files
  // A drop makes a new queue: what was typed into this one would be lost.
  if (!MayDiscardQueue()) return;
  TakeFiles(FileDrop1->Files(), FileDrop1->Items());
}

void TFmMain::ShowQueue() {
  const bool queue = !FQueue.Empty();
  TableQueue->setVisible(queue);
  Image1->setVisible(!queue);
  LabelQueue->setVisible(queue || !FSkipped.empty());
  const std::size_t queued = FQueue.QueuedCount();
  const std::size_t skipped = FQueue.Size() - queued + FSkipped.size();
  const auto retag = static_cast<std::size_t>(
      std::count_if(FQueue.Rows().begin(), FQueue.Rows().end(),
                    [](const job::QueueRow& r) { return r.Retag && r.State != job::RowState::Skipped; }));
  LabelQueue->setText(ToQ(job::QueueSummaryText(queued, skipped, FPassedOver, retag)));
  for (QToolButton* b : {sbRemove, sbClearQueue, sbOpenOutput}) b->setVisible(queue);
  sbAddFiles->setVisible(queue);
  // The boxes change meaning: the WAV box shows where the files came from
  // and takes no typing (its look says so); the MP3 box names an output
  // folder (empty: each MP3 beside its WAV).
  EditWav->setReadOnly(queue);
  EditWav->setBackgroundRole(queue ? QPalette::Window : QPalette::Base);
  if (queue) {
    FQueueShown = true;
    const std::string shown = FQueueRoots.size() == 1 ? FQueueRoots.front()
                                                      : common::FolderPart(FQueue.Rows().front().Wav);
    if (ToStd(EditWav->text()) != shown) {
      const QSignalBlocker quietWav(EditWav), quietMP3(EditMP3);
      EditWav->setText(ToQ(shown));
      EditMP3->clear();
    }
    EditMP3->setPlaceholderText(QStringLiteral("Output folder (empty: beside each WAV)"));
    ShowColumns();
    if (FStatusShowsRun && !Running()) LabelStatus->clear();
  } else {
    EditMP3->setPlaceholderText(QString());
  }
  // What the rows are now: the first one's name, the selected one's cover,
  // and the output names, which refuse a run only when there is a queue.
  CheckRunBoxes();
  ShowTagPicture();
  UpdateEncodeEnabled();
}

void TFmMain::ShowColumns() {
  for (const job::QueueColumn column :
       {job::QueueColumn::AlbumArtist, job::QueueColumn::Composer, job::QueueColumn::Disc}) {
    bool any = false;
    for (std::size_t r = 0; r < FQueue.Size() && !any; ++r) any = !FQueue.Text(r, column).empty();
    TableQueue->setColumnHidden(static_cast<int>(column), !any);
  }
}

void TFmMain::ClearQueue() {
  FSkipped.clear();
  if (FQueue.Empty() && !FQueueShown) return;
  FQueue.Clear();
  FQueueModel->Reset();
  FQueueRoots.clear();
  FQueueFolder.clear();
  FPassedOver = 0;
  FQueueShown = false;
  {
    const QSignalBlocker quietWav(EditWav), quietMP3(EditMP3);
    EditWav->clear();
    EditMP3->clear();
  }
  ShowQueue();
}

void TFmMain::ShowStatus(const QString& text) {
  LabelStatus->setText(text);
  FStatusShowsRun = true;
}

void TFmMain::UpdateEncodeEnabled() {
  if (Running()) return;
  if (FPlanning || !RunRefusal().empty()) {
    EncodeBtn->setEnabled(false);
    return;
  }
  if (FQueueShown) {
    EncodeBtn->setEnabled(FQueue.QueuedCount() > 0);
    return;
  }
  EncodeBtn->setEnabled(common::IsExistingFile(ToStd(EditWav->text())) && !EditMP3->text().isEmpty());
}

std::vector<std::string> TFmMain::QueuedFiles() const {
  std::vector<std::string> files;
  for (const job::QueueRow& r : FQueue.Rows())
    if (r.State != job::RowState::Skipped) files.push_back(r.Wav);
  return files;
}

std::vector<job::SkippedFile> TFmMain::SkippedFiles() const {
  std::vector<job::SkippedFile> skipped = FSkipped;
  for (const job::QueueRow& r : FQueue.Rows())
    if (r.State == job::RowState::Skipped) skipped.push_back({r.Wav, r.Reason});
  return skipped;
}

std::vector<std::size_t> TFmMain::SelectedQueueRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& i : TableQueue->selectionModel()->selectedRows())
    rows.push_back(static_cast<std::size_t>(i.row()));
  std::sort(rows.begin(), rows.end());
  return rows;
}

void TFmMain::SelectQueueRows(const std::vector<std::size_t>& rows) {
  QItemSelection selection;
  for (std::size_t r : rows)
    selection.select(FQueueModel->index(static_cast<int>(r), 0),
                     FQueueModel->index(static_cast<int>(r), FQueueModel->columnCount() - 1));
  TableQueue->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  if (!rows.empty())
    TableQueue->selectionModel()->setCurrentIndex(FQueueModel->index(static_cast<int>(rows.front()), 1),
                                                  QItemSelectionModel::NoUpdate);
}

void TFmMain::sbWavOpenClick() {
  if (Running()) return;
  LabelStatus->setText(QString());
  const std::string wav = ToStd(EditWav->text());
  // The box's folder, or the last one chosen from when the box names none.
  const std::string folder = common::FolderPart(wav).empty() || !FQueue.Empty() ? FLastFolder : common::FolderPart(wav);
  const auto chosen = OpenFileDialog(this, DialogKind::OpenWav, ToQ(folder),
                                     FQueue.Empty() ? ToQ(common::FileNamePart(wav)) : QString(),
                                     QString::fromLatin1(job::WavFileFilter()));
  if (!chosen) return;
  std::vector<std::string> files;
  for (const QString& f : SplitChosenFiles(*chosen)) files.push_back(ToStd(f));
  if (!files.empty()) ChoseIn(files.front());
  // A queue (or one being read) grows by what is chosen; otherwise the
  // choice decides.
  if (!FQueue.Empty() || FPlanning) AddToQueue(files, files);
  else TakeFiles(files, files);
}

void TFmMain::sbMP3SaveClick() {
  if (Running()) return;
  if (FQueueShown) {
    if (const auto folder = OpenFileDialog(this, DialogKind::ChooseFolder, EditMP3->text(), QString(), QString()))
      EditMP3->setText(*folder);
    return;
  }
  const std::string mp3 = ToStd(EditMP3->text());
  if (const auto chosen =
          OpenFileDialog(this, DialogKind::SaveMp3, ToQ(common::FolderPart(mp3)),
                         ToQ(common::FileNamePart(mp3)), QStringLiteral("MP3 files (*.mp3)")))
    EditMP3->setText(*chosen);
}

void TFmMain::sbAddFilesClick() {
  if (Running()) return;
  const auto chosen = OpenFileDialog(this, DialogKind::OpenWav, ToQ(FLastFolder), QString(),
                                     QString::fromLatin1(job::AudioFileFilter()));
  if (!chosen) return;
  std::vector<std::string> files;
  for (const QString& f : SplitChosenFiles(*chosen)) files.push_back(ToStd(f));
  if (!files.empty()) ChoseIn(files.front());
  AddToQueue(files, files);
}

void TFmMain::sbAddFolderClick() {
  if (Running()) return;
  const auto folder = OpenFileDialog(this, DialogKind::ChooseFolder, ToQ(FLastFolder), QString(), QString());
  if (!folder) return;
  // Next time, among its neighbours.
  FLastFolder = common::FolderPart(ToStd(*folder));
  std::vector<std::string> files;
  filedrop::ExpandFolder(ToStd(*folder), files);
  if (files.empty()) return;
  RequestPlan({PlanRequest::Kind::Add, files, {ToStd(*folder)}, true});
}

void TFmMain::sbRemoveClick() {
  if (Running()) return;
  const std::vector<std::size_t> rows = SelectedQueueRows();
  if (rows.empty()) return;
  FQueue.Remove(rows);
  FQueueModel->Reset();
  if (FQueue.Empty()) {
    ClearQueue();
    return;
  }
  SelectQueueRows({std::min(rows.front(), FQueue.Size() - 1)});
  ShowQueue();
}

void TFmMain::sbClearQueueClick() {
  if (Running()) return;
  StopPlanning();
  ClearQueue();
  LabelStatus->setText(QLatin1String(job::kStatusReady));
}

void TFmMain::sbOpenOutputClick() {
  if (FOutputFolder.empty()) return;
  if (!ShowFolder(this, ToQ(FOutputFolder)))
    ShowStatus(ToQ(job::NoFileManagerText(FOutputFolder)));
}

void TFmMain::MoveQueueRows(int step) {
  if (Running()) return;
  const std::vector<std::size_t> moved = FQueue.Move(SelectedQueueRows(), step);
  FQueueModel->Reset();
  SelectQueueRows(moved);
}

void TFmMain::Image1DblClick() {
  PlainBox(this, QStringLiteral("Hey, don't fool around with my logo!\nGot nothing better to do?"
                                "\n\nmp3encoder@example.org"));
}
job::EncoderSettings TFmMain::SnapshotEncoder() const {
  job::PagePositions page;
  page.Version = ComboBoxVersion->currentIndex();
  page.Channel = ComboBoxChan->currentIndex();
  page.Quality = ComboBoxKwa->currentIndex();
  page.Bitrate = ToStd(ComboBoxBit->currentText());
  page.Private = cbPrivate->isChecked();
  page.CRC = cbCRC->isChecked();
  page.Copyright = cbCopyRight->isChecked();
  page.Original = cbOriginal->isChecked();
  page.RateControl = ComboBoxRate->currentIndex();
  page.VbrLevel = ComboBoxVbr->currentIndex();
  page.Gain = ComboBoxGain->currentIndex();
  page.Verify = cbVerify->isChecked();
  page.Loudness = ComboBoxLoudness->currentIndex();
  return job::SettingsAt(page);
}

job::JobOrder TFmMain::SnapshotJob() const {
  job::JobOrder order;
  order.Encoder = SnapshotEncoder();
  order.Format = job::TagFormatFromIndex(ComboBoxTagFormat->currentIndex());

  job::FileTask task;
  task.Wav = ToStd(EditWav->text());
  task.Mp3 = ToStd(EditMP3->text());
  // What was typed for these files wins over the source's own tags; what the
  // boxes remembered fills only what the source leaves empty (for a file
  // without tags, every box as it reads). A queue numbers its files itself.
  BoxLayers boxes = TagBoxLayers();
  task.Tags = std::move(boxes.Typed);
  task.Remembered = std::move(boxes.Remembered);
  task.Defaults = std::move(boxes.Defaults);
  order.Files.push_back(std::move(task));
  // The picture the view holds goes in (the built-in one when the configured
  // file could not be loaded at start).
  if (!FTagImagePath.empty()) {
    order.Cover = FTagPicture.ToBitmap();
    order.CoverCopyFile = job::kCoverCopyFile;
  }
  order.EncodedBy = job::kProgramCaption;
  // The source's own tags are read; an empty box keeps their value.
  order.SourceTags = true;
  return order;
}

void TFmMain::EncodeBtnClick() {
  // Enter and the button both come here; no run starts inside another, nor
  // from the tagging step's event processing. A queue still being read is
  // not run half-read: Encode waits for the plan (and is off until then).
  if (Running() || FPlanning) return;
  // A box the run would refuse says why, and Encode is off until mended.
  if (!RunRefusal().empty()) return;
  if (FQueueShown) {
    if (FQueue.QueuedCount() == 0) return;
    job::JobOrder order = SnapshotJob();
    ShareBoxes();
    // The targets follow the output folder box as it is now; probed again,
    // since a file may have changed since it was queued.
    // The output names are made as wav2mp3 --name makes them, from the tags
    // the table shows.
    order.Files = FQueue.Settle(QueueOptions(), [&](const std::string& f) { return job::ProbeAudioFile(f, order.Encoder); });
    FQueueModel->Reset();
    ShowQueue();
    if (order.Files.empty()) {
      ErrorBox(this, QStringLiteral("None of the queued files can be encoded any more."));
      return;
    }
    order.Workers = FJobs;
    order.OneStream = FOneStream;
    // The folder every MP3 goes below: the album's, not its first disc's.
    std::vector<std::string> targets;
    for (const job::FileTask& f : order.Files) targets.push_back(f.Mp3);
    FOutputFolder = job::SharedFolder(targets);
    ++FRunsStarted;
    FStatusShowsRun = true;
    FFilesBegun = 0;
    FFilesTotal = order.Files.size();
    FQueue.RunBegun();
    FQueueModel->Refresh();
    PageControl->setCurrentIndex(0);
    StartJob(std::move(order));
    return;
  }
  FFilesTotal = 1;
  const std::string wav = ToStd(EditWav->text());
  if (const std::string refusal = job::RefusalOfOneFile(wav, SnapshotEncoder()); !refusal.empty()) {
    ErrorBox(this, ToQ(refusal));
    return;
  }
  ++FRunsStarted;
  FStatusShowsRun = true;

  job::JobOrder order = SnapshotJob();
  // A relative MP3 name lands beside the WAV; the box shows where.
  const std::string mp3 = job::Mp3PathFor(wav, order.Files.front().Mp3).string();
  order.Files.front().Mp3 = mp3;
  if (ToStd(EditMP3->text()) != mp3) EditMP3->setText(ToQ(mp3));
  FOutputFolder = common::FolderPart(mp3);
  PageControl->setCurrentIndex(0);
  StartJob(std::move(order));
}

// The job runs on a thread of its own; its events come back to the window's
// thread in the order they happened, so the window repaints, moves and shows
// its pages while the audio is encoded.
void TFmMain::StartJob(job::JobOrder order) {
  SetPhase(Phase::Encoding);
  FJob = std::make_unique<job::EncodeJob>(std::move(order));
  const auto post = [this](auto handler) {
    QMetaObject::invokeMethod(this, [this, handler] { Application::Guarded(handler); }, Qt::QueuedConnection);
  };
  FJob->OnBeginProcess = [this, post] { post([this] { LameCoderBeginProcess(); }); };
  FJob->OnProgress = [this, post](std::uint16_t percent) { post([this, percent] { LameCoderProgress(percent); }); };
  FJob->OnEndProcess = [this, post] { post([this] { LameCoderEndProcess(); }); };
  FJob->OnFileBegin = [this, post](std::size_t index) { post([this, index] { QueueFileBegin(index); }); };
  if (FQueueShown) {
    FJob->OnFileProgress = [this, post](std::size_t index, std::uint16_t percent) {
      post([this, index, percent] { QueueFileProgress(index, percent); });
    };
    FJob->OnFileEnd = [this, post](std::size_t index, const job::FileResult& result) {
      post([this, index, result] { QueueFileEnd(index, result); });
    };
  }
  FRunClock.start();
  job::EncodeJob* running = FJob.get();
  FJobThread = std::thread([this, running, post] {
    auto summary = std::make_shared<job::Summary>(running->Run());
    post([this, summary] { JobEnded(*summary); });
  });
}

void TFmMain::JobEnded(const job::Summary& summary) {
  if (FJobThread.joinable()) FJobThread.join();
  FJob.reset();
  const bool cancelled = FPhase == Phase::Stopping;
  SetPhase(Phase::Idle);
  sbOpenOutput->setEnabled(summary.Count(job::Outcome::Finished) > 0);
  if (FQueueShown) {
    FQueue.RunEnded(summary);
    FQueueModel->Refresh();
    ProBar->hide();
    CancelBtn->setEnabled(false);
    // Failures stay listed in the table; the status line and one box sum
    // the run up.
    const QString outcome = ToQ(job::OutcomeText(summary));
    LabelStatus->setText(outcome);
    LabelQueue->setText(outcome);
    if (const std::string failures = job::FailureText(summary); !failures.empty())
      CaptionedErrorBox(this, QString::fromLatin1(kCaption), outcome + QStringLiteral("\n\n") + ToQ(failures));
    return;
  }
  switch (summary.State) {
    case job::Outcome::Finished:
      ProBar->hide();
      CancelBtn->setEnabled(false);
      // With the run's note (the cover's side copy), if it has one.
      LabelStatus->setText(ToQ(job::OutcomeText(summary)));
      break;
    case job::Outcome::Cancelled:
      break;  // the cancel has said so
    case job::Outcome::Failed:
      if (cancelled) break;
      ShowRunFailure(job::JobError(summary.Files.front().Error));
      break;
  }
}

// While a job runs, the controls that would change it are off; the pages
// can still be looked at, and Cancel (or Escape) stops it.
void TFmMain::SetPhase(Phase phase) {
  const bool wasIdle = FPhase == Phase::Idle;
  FPhase = phase;
  const bool idle = phase == Phase::Idle;
  if (wasIdle == idle) return;
  for (QWidget* control : std::initializer_list<QWidget*>{
           EditWav, EditMP3, sbWavOpen, sbMP3Save, EditTitle, EditArtist, EditAlbum, EditYear, EditTrack,
           EditAlbumArtist, EditDisc, ComboBoxGenre, EditComposer, EditComment, sbIncludeImage, sbClearImage, ComboBoxVersion, ComboBoxChan,
           ComboBoxKwa, ComboBoxBit, cbPrivate, cbCRC, cbCopyRight, cbOriginal, ComboBoxRate, ComboBoxVbr,
           ComboBoxTagFormat, ComboBoxGain, ComboBoxLoudness, cbVerify, EditNamePattern, sbAddFiles, sbAddFolder, sbRemove,
           sbClearQueue})
    control->setEnabled(idle);
  FQueueModel->SetEditable(idle);
  if (!idle) {
    EncodeBtn->setEnabled(false);
    sbOpenOutput->setEnabled(false);
  } else {
    UpdateEncodeEnabled();
  }
}

void TFmMain::ShowRunFailure(const std::exception& error) {
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QLatin1String(job::kStatusFailed));
  CaptionedErrorBox(this, QString::fromLatin1(kCaption), Application::ExceptionText(ToQ(error.what())));
}

void TFmMain::LameCoderBeginProcess() {
  // A cancel that came first has already said so.
  if (FPhase != Phase::Encoding) return;
  ProBar->show();
  CancelBtn->setEnabled(true);
  LabelStatus->setText(QLatin1String(job::kStatusEncoding));
}

void TFmMain::LameCoderProgress(std::uint16_t percentComplete) {
  ProBar->setValue(percentComplete);
  if (FFilesTotal > 1 && FPhase == Phase::Encoding) {
    LabelStatus->setText(ToQ(job::ProgressText(FFilesBegun, FFilesTotal, FRunClock.elapsed(), percentComplete)));
  }
}

void TFmMain::QueueFileBegin(std::size_t index) {
  ++FFilesBegun;
  if (!FQueueShown) return;
  FQueue.FileBegun(index);
  FQueueModel->Refresh();
  if (FFilesTotal > 1 && FPhase == Phase::Encoding)
    LabelStatus->setText(ToQ(job::ProgressText(FFilesBegun, FFilesTotal, -1, 0)));
}

void TFmMain::QueueFileProgress(std::size_t index, std::uint16_t percent) {
  FQueue.FileProgress(index, percent);
  const int row = static_cast<int>(FQueue.RowOfTask(index));
  const QModelIndex status = FQueueModel->index(row, static_cast<int>(job::QueueColumn::Status));
  emit FQueueModel->dataChanged(status, status);
}

void TFmMain::QueueFileEnd(std::size_t index, const job::FileResult& result) {
  FQueue.FileEnded(index, result);
  FQueueModel->Refresh();
}

void TFmMain::CancelBtnClick() {
  // Reading files for the queue is stopped at once: nothing is lost, the
  // queue stays as it was.
  if (FPlanning) {
    StopPlanning();
    ShowStatus(QLatin1String(job::kStatusCancelled));
    return;
  }
  if (FPhase != Phase::Encoding || !FJob) return;
  // Nothing finishes or replaces a file while the question is open.
  FJob->Pause();
  const bool stop = ConfirmBox(this, QStringLiteral("Stop encoding?"));
  // The run may have ended while the question was open: then there is
  // nothing left to stop.
  if (FPhase != Phase::Encoding || !FJob) return;
  if (stop) CancelRun();
  else FJob->Resume();
}

void TFmMain::CancelRun() {
  if (FJob) FJob->Cancel();
  SetPhase(Phase::Stopping);
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QLatin1String(job::kStatusCancelled));
}

void TFmMain::closeEvent(QCloseEvent* event) {
  try {
    FormClose();
    event->accept();
  } catch (const std::exception& error) {
    // The window never refuses to close: the user may leave the settings
    // unsaved, having been told where the file is.
    event->setAccepted(ConfirmBox(
        this, Application::ExceptionText(ToQ(error.what())) +
                  QStringLiteral("\n\nClose without saving the settings?")));
  }
  if (event->isAccepted()) StopPlanning();
}

void TFmMain::FormClose() {
  // Closing during the encoding stops it as a confirmed Cancel would, so the
  // run removes its own file when it returns. A file being tagged is past
  // that: the job finishes it and keeps it.
  if (FPhase == Phase::Encoding) CancelRun();
  LoadSaveSettings(false);
}

void TFmMain::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if ((FPhase == Phase::Encoding && CancelBtn->isEnabled()) || FPlanning)
      Application::Guarded([this] { CancelBtnClick(); });
    else if (FPhase == Phase::Idle && FQueueShown)
      Application::Guarded([this] {
        if (MayDiscardQueue()) sbClearQueueClick();
      });
    event->accept();
    return;
  }
  // Encode is the window's default button: Enter that no control took presses
  // it, as the platform's dialogs do. An open list keeps its own Enter.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      event->modifiers() == Qt::NoModifier) {
    if (EncodeBtn->isEnabled()) EncodeBtn->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

bool TFmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Image1 && event->type() == QEvent::MouseButtonDblClick) {
    Application::Guarded([this] { Image1DblClick(); });
    return true;
  }
  if (watched == TableQueue && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Delete && key->modifiers() == Qt::NoModifier) {
      Application::Guarded([this] { sbRemoveClick(); });
      return true;
    }
    if ((key->key() == Qt::Key_Up || key->key() == Qt::Key_Down) && key->modifiers() == Qt::AltModifier) {
      const int step = key->key() == Qt::Key_Up ? -1 : 1;
      Application::Guarded([this, step] { MoveQueueRows(step); });
      return true;
    }
  }
  // The progress bar and the version panel stand on their page's bottom edge.
  if (event->type() == QEvent::Resize) {
    if (watched == TabEncode) {
      ProBar->setGeometry(0, TabEncode->height() - 16, TabEncode->width(), 16);
      LayoutPages();
    } else if (watched == TabSettings) {
      LayoutSettingsPage();
    }
  }
  return QWidget::eventFilter(watched, event);
}
// The preview shows what goes into the MP3s: the configured picture at its
// own aspect ratio, or "No cover" when none is configured; for a selected
// queue row, what that row's MP3 gets.
void TFmMain::ShowTagPicture() {
  if (!FControlsMade) return;
  // A selected queue row shows the cover its own MP3 gets.
  if (ShowRowCover()) return;
  TagImage->setToolTip(QString());
  if (FTagImagePath.empty() || FTagPicture.Empty()) {
    TagImage->setPixmap(QPixmap());
    TagImage->setText(QStringLiteral("No cover"));
    return;
  }
  ShowPictureInView(FTagPicture);
}

void TFmMain::LoadTagPicture(const std::string& path) {
  FTagPicture = imaging::LoadPicture(fs::path(path));
  ShowTagPicture();
}

// A picture of another kind becomes an empty bitmap; a bitmap stays.
void TFmMain::TagPictureToBitmap() {
  if (FTagPicture.Kind() == imaging::PictureKind::Bitmap) return;
  FTagPicture = imaging::Picture(imaging::PictureKind::Bitmap, imaging::Bitmap());
  ShowTagPicture();
}

void TFmMain::sbIncludeImageClick() {
  const auto chosen = OpenFileDialog(this, DialogKind::OpenPicture, QString(), ToQ(FTagImagePath),
                                     QStringLiteral("Image files (*.bmp *.jpg *.gif)"));
  if (!chosen) return;
  FTagImagePath = ToStd(*chosen);
  TagPictureToBitmap();
  LoadTagPicture(FTagImagePath);
}

void TFmMain::sbClearImageClick() {
  TagPictureToBitmap();
  FTagImagePath.clear();
  ShowTagPicture();
}

void TFmMain::LameCoderEndProcess() {
  if (FPhase != Phase::Encoding) return;
  // A queue goes on with other files; its bar and Cancel stay.
  if (FQueueShown) return;
  // The single file's audio is complete: too late to cancel, and closing
  // the window now keeps the MP3.
  SetPhase(Phase::Tagging);
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QLatin1String(job::kStatusTagging));
}

}  // namespace app
