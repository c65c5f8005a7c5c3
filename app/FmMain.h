// The program's only window: the WAV and MP3 boxes, the tag fields, the MP3
// settings, the Encode and Cancel buttons, and the settings file that
// remembers all of it.
//
//   app::TFmMain window(app::SettingsFilePath());
//   window.show();                    // when window.Usable()
//
// The window keeps its working state in its controls and, for an album, in
// the queue below it (job/Queue.h), which its table presents. Encode takes a
// snapshot into a job (job/EncodeJob.h), which encodes, tags and puts the
// MP3s in place; the window shows the job's events and, when a run fails,
// returns to idle and names the failure. Whether a run is encoding, tagging
// or stopping is kept in one variable that every handler asks. Other errors a
// handler throws reach Application::notify().
#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "filedrop/FileDrop.h"
#include "imaging/Picture.h"
#include "job/Album.h"
#include "job/EncodeJob.h"
#include "job/Program.h"
#include "job/Queue.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTableView;
class QToolButton;

namespace app {

class QueueModel;

// Where a run stands: nothing under way; audio being encoded (Cancel asks);
// the single file's tag being written (too late to cancel); a cancel
// confirmed and the job winding down.
enum class Phase { Idle, Encoding, Tagging, Stopping };

// "Stereo", "Joint Stereo", "Dual Channel", "Mono" by the channel list's
// position (job::PagePositions); "Unknown" for any larger index.
QString ChannelModeName(unsigned index);

class TFmMain : public QWidget {
 public:
  static constexpr const char* kCaption = job::kProgramCaption;

  // Builds the window and runs FormCreate with the given settings file (the
  // program passes SettingsFilePath(); tests a file of their own).
  explicit TFmMain(std::string settingsFile, QWidget* parent = nullptr);
  ~TFmMain() override;

  // False when the encoder library is missing: the window has told the user
  // and asked the application to end.
  bool Usable() const { return FUsable; }
  // True from the start of an Encode command to its end, tagging included.
  bool Running() const { return FPhase != Phase::Idle; }
  Phase RunPhase() const { return FPhase; }
  // True while files a drop, an Add or the start brought are being read on
  // the planning thread; the queue shows them once all are read, and Encode
  // stays off until then.
  bool Planning() const { return FPlanning; }
  // Called on the planning thread before each file is probed (tests hold
  // the planning there); set it before the files come.
  std::function<void(const std::string& file)> OnPlanProbe;
  // The files queued by a drop or a choice of several, in the table's order;
  // empty when the WAV box names the one file to encode.
  std::vector<std::string> QueuedFiles() const;
  // The files that drop or choice brought which are not queued, with why.
  std::vector<job::SkippedFile> SkippedFiles() const;
  const job::QueueState& Queue() const { return FQueue; }
  // The job under way, if any (tests pause and inspect it).
  job::EncodeJob* Job() const { return FJob.get(); }
  // Files encoded at once in a queue (the settings' Encoder/Jobs).
  unsigned Jobs() const { return FJobs; }
  // How many runs Encode has started since the window opened.
  int RunsStarted() const { return FRunsStarted; }
  // What the next Encode would do, taken from the controls.
  job::JobOrder SnapshotJob() const;
  job::EncoderSettings SnapshotEncoder() const;
  const std::string& SettingsFile() const { return FSettingsFile; }
  const std::string& TagImagePath() const { return FTagImagePath; }
  // The picture TagImage holds: the configured one, or the built-in cover.
  const imaging::Picture& TagPicture() const { return FTagPicture; }

  // Handlers, named after their control and event.
  void FormCreate();
  void ComboBoxVersionChange();
  // Shows the bit-rate list or the VBR levels, as the rate control says.
  void ComboBoxRateChange();
  void EditWavChange();
  void EditMP3Change();
  void sbWavOpenClick();
  void sbMP3SaveClick();
  void Image1DblClick();
  void EncodeBtnClick();
  void CancelBtnClick();
  void LameCoderBeginProcess();
  void LameCoderProgress(std::uint16_t percentComplete);
  void LameCoderEndProcess();
  void sbIncludeImageClick();
  void sbClearImageClick();
  void FileDrop1Drop(filedrop::TFileDrop& sender);
  void sbAddFilesClick();
  void sbAddFolderClick();
  void sbRemoveClick();
  void sbClearQueueClick();
  void sbOpenOutputClick();
  // Alt+Up (-1) and Alt+Down (+1) on the table.
  void MoveQueueRows(int step);
  void TagBoxChange();
  // The user typed into a tag box (or picked a genre).
  void TagBoxEdited(QLineEdit* box);
  // Enter in the WAV box, or leaving it: a folder named there is queued.
  void EditWavEditingFinished();
  // Whether the user typed into the box since the files in the window came
  // (a drop, a choice, a folder queued): its text then wins over a source's
  // own value; otherwise it was remembered and fills only what the source
  // leaves empty.
  bool BoxTyped(const QLineEdit* box) const;
  // The folder the dialogs open in: the last one a dialog chose from.
  const std::string& LastFolder() const { return FLastFolder; }

  // The Year box and the output names box, checked as they change: a box a
  // run would refuse is marked and says why, and Encode is off.
  void CheckRunBoxes();
  // The first queued file's MP3 under the output names box, beside it.
  void ShowNamePreview();
  // Why Encode is off because of what a box holds ("Year: ..."), or "".
  std::string RunRefusal() const;
  // The options a queue's run is planned with: the output folder, the
  // folders the files came from, the output names.
  job::AlbumOptions QueueOptions() const;

  // Reads the settings file into the window (true) or writes the window into
  // it (false). Reading never fails; writing throws "Unable to write to <file>".
  void LoadSaveSettings(bool load);

  // Controls, reachable by their names (also set as objectName).
  QFrame* PanelBottom;
  QPushButton* EncodeBtn;
  QPushButton* CancelBtn;
  QTabWidget* PageControl;
  QWidget* TabEncode;
  QLabel* Label1;
  QLabel* Label2;
  QLineEdit* EditWav;
  QLineEdit* EditMP3;
  QToolButton* sbWavOpen;
  QToolButton* sbMP3Save;
  QLabel* Image1;
  QLabel* LabelStatus;
  QLabel* LabelQueue;
  QTableView* TableQueue;
  QToolButton* sbAddFiles;
  QToolButton* sbAddFolder;
  QToolButton* sbRemove;
  QToolButton* sbClearQueue;
  QToolButton* sbOpenOutput;
  QProgressBar* ProBar;
  QWidget* TabTags;
  QLabel* Label6;
  QLabel* Label8;
  QLabel* Label9;
  QLabel* Label10;
  QLabel* Label11;
  QLabel* Label12;
  QLabel* Label13;
  QLabel* Label15;
  QLabel* LabelAlbumArtist;
  QLabel* LabelDisc;
  QLineEdit* EditTitle;
  QLineEdit* EditArtist;
  QLineEdit* EditAlbum;
  QLineEdit* EditYear;
  // An editable list of the standard genres; EditGenre is its text box.
  QComboBox* ComboBoxGenre;
  QLineEdit* EditGenre;
  QLineEdit* EditComposer;
  QLineEdit* EditComment;
  QLineEdit* EditTrack;
  QLineEdit* EditAlbumArtist;
  QLineEdit* EditDisc;
  QLabel* TagImage;
  QToolButton* sbIncludeImage;
  QToolButton* sbClearImage;
  QWidget* TabSettings;
  QLabel* Label14;
  QComboBox* ComboBoxVersion;
  QLabel* Label7;
  QComboBox* ComboBoxChan;
  QLabel* Label5;
  QComboBox* ComboBoxKwa;
  QLabel* Label3;
  QComboBox* ComboBoxBit;
  QLabel* Label4;
  QCheckBox* cbPrivate;
  QCheckBox* cbCRC;
  QCheckBox* cbCopyRight;
  QCheckBox* cbOriginal;
  // Constant bit rate (the Bitrate list) or VBR at a quality level; the row
  // below Rate control shows the list the choice uses.
  QLabel* LabelRate;
  QComboBox* ComboBoxRate;
  QLabel* LabelVbr;
  QComboBox* ComboBoxVbr;
  QLabel* LabelTagFormat;
  QComboBox* ComboBoxTagFormat;
  QLabel* LabelGain;
  QComboBox* ComboBoxGain;
  // Loudness applied to the audio: off, or a target (job/Loudness.h).
  QLabel* LabelLoudness;
  QComboBox* ComboBoxLoudness;
  QCheckBox* cbVerify;
  QLabel* LabelNamePattern;
  QLineEdit* EditNamePattern;
  QLabel* LabelNamePreview;
  QLabel* PanelVersion;

  // Files dropped anywhere on the three pages; owned by the window.
  filedrop::TFileDrop* FileDrop1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct SettingKey {
    const char* section;
    const char* key;
    std::variant<QComboBox* TFmMain::*, QCheckBox* TFmMain::*, QLineEdit* TFmMain::*> control;
    std::string defaultValue;  // as the file would hold it
  };
  std::vector<SettingKey> SettingKeys() const;

  // Connects a signal to a handler that runs through Application::Guarded.
  template <class Sender, class Signal>
  void ConnectHandler(Sender* sender, Signal signal, void (TFmMain::*handler)());
  void CreateControls();
  void SetTabOrder();
  void SetAccessibility();
  // Places the pages' controls for the window's size: the minimum is the
  // design, and extra room goes to the queue and the cover preview.
  void LayoutPages();
  void LayoutTagsPage(int dx, int dy);
  void UpdateEncodeEnabled();
  void LayoutSettingsPage();
  void ShowTagPicture();
  // The cover the first selected queue row gets from its source or folder;
  // false when no row is selected or the box's picture goes in.
  bool ShowRowCover();
  // Shows a picture in TagImage at its own aspect ratio.
  void ShowPictureInView(const imaging::Picture& picture);
  void LoadTagPicture(const std::string& path);
  void TagPictureToBitmap();
  void FormClose();
  // Stops the run as a confirmed Cancel does: Cancel, Escape and closing the
  // window all end here.
  void CancelRun();
  void StartJob(job::JobOrder order);
  void JobEnded(const job::Summary& summary);
  void SetPhase(Phase phase);
  // Takes the files a drop or the open dialog brought: one file goes into
  // the WAV box; several are probed, and the audio files among them queued.
  void TakeFiles(const std::vector<std::string>& files, const std::vector<std::string>& roots);
  // Adds files to the queue (a queue of one when the box named a WAV).
  void AddToQueue(const std::vector<std::string>& files, const std::vector<std::string>& roots);
  // Files to read for the queue, in the order the user brought them: one
  // plan runs at a time, the others wait their turn, so the outcome is what
  // reading each at once would have given.
  struct PlanRequest {
    enum class Kind { Take, Add, Restore } What;
    std::vector<std::string> Files;
    std::vector<std::string> Roots;
    // An added folder: the one the next start restores if the queue was
    // empty when its plan began.
    bool AddsFolder = false;
  };
  void RequestPlan(PlanRequest request);
  // Starts the waiting plans in turn until one needs the planning thread.
  void StartNextPlan();
  // False when the request was done at once (one file, a folder gone).
  bool StartPlan(PlanRequest request);
  void PlanLanded(unsigned number, std::shared_ptr<job::QueueAddition> addition, std::exception_ptr error);
  // Drops the plan under way and those waiting; the queue stays as it was.
  void StopPlanning();
  void ShowQueue();
  // The columns of fields no row gets (album artist, composer, disc) are
  // hidden.
  void ShowColumns();
  void ClearQueue();
  // True when the queue has no typed cells, or the user agrees to lose them.
  bool MayDiscardQueue();
  // The tag boxes as typed for the files in the window, as the settings
  // file remembered them, and as their defaults (the current year, the
  // comment) when the file had none.
  struct BoxLayers {
    job::TagFields Typed;
    job::TagFields Remembered;
    job::TagFields Defaults;
  };
  BoxLayers TagBoxLayers() const;
  // Hands the boxes' layers to the queue.
  void ShareBoxes();
  // New files came: every box now holds a remembered value.
  void ForgetTyping() { FTypedBoxes.clear(); }
  // Remembers the folder of a dialog's choice for the next dialog.
  void ChoseIn(const std::string& path);
  // A status of a run or a plan, which a new WAV name clears.
  void ShowStatus(const QString& text);
  // The queue folder the settings remember, planned again from disk.
  void RestoreQueue(const std::string& folder);
  std::vector<std::size_t> SelectedQueueRows() const;
  void SelectQueueRows(const std::vector<std::size_t>& rows);
  void QueueFileBegin(std::size_t index);
  void QueueFileEnd(std::size_t index, const job::FileResult& result);
  void QueueFileProgress(std::size_t index, std::uint16_t percent);
  void ShowRunFailure(const std::exception& error);

  std::string FSettingsFile;
  std::string FTagImagePath;
  std::string FInPath;
  std::string FInFile;
  std::string FOutPath;
  std::string FOutFile;
  std::string FLastFolder;
  std::vector<const QLineEdit*> FTypedBoxes;
  // Boxes the settings file gave no value, which show their default.
  std::vector<const QLineEdit*> FDefaultBoxes;
  imaging::Picture FTagPicture;
  // The selected row's cover as last shown, by the file it came from.
  std::string FRowCoverKey;
  imaging::Picture FRowCover;
  std::string FRowCoverProblem;
  // The refusal the status line was given, which it drops once mended.
  QString FRefusalShown;
  bool FUsable = false;
  // The pages are laid out and painted only once every control exists.
  bool FControlsMade = false;
  // The design's pixels are for the usual desktop font; a larger one scales
  // the whole design by this, so every caption keeps its room.
  double FScale = 1.0;
  int Px(int designPixels) const;
  void ScaleDesign();
  Phase FPhase = Phase::Idle;
  int FRunsStarted = 0;
  // The status line shows a run's outcome, which a new WAV name clears.
  bool FStatusShowsRun = false;
  job::QueueState FQueue;
  QueueModel* FQueueModel = nullptr;
  std::vector<std::string> FQueueRoots;
  // Files a drop brought of which none is audio: listed on the status line.
  std::vector<job::SkippedFile> FSkipped;
  // Other files the queue's folder walks met (pictures, cue sheets...).
  std::size_t FPassedOver = 0;
  bool FQueueShown = false;
  // The queue's folder remembered from the last session, and whether it is
  // gone (Encode then stays off and the status line says why).
  std::string FQueueFolder;
  // Where the last run wrote, for the output-folder button.
  std::string FOutputFolder;
  unsigned FJobs = 1;
  bool FOneStream = false;  // Encoder/Jobs is 1: no file is cut into regions
  // The queue under way: files begun, their count, and time since its start.
  std::size_t FFilesBegun = 0;
  std::size_t FFilesTotal = 0;
  QElapsedTimer FRunClock;
  std::unique_ptr<job::EncodeJob> FJob;
  std::thread FJobThread;
  // The plan under way (FPlanNumber tells a stopped one's late result from
  // it), what it was asked, and the plans waiting their turn. The planning
  // thread touches no control and no queue: it reads files and posts what it
  // read back to the window's thread.
  bool FPlanning = false;
  unsigned FPlanNumber = 0;
  PlanRequest FPlanAsked;
  std::vector<std::string> FPlanRoots;
  std::string FPlanBoxWav;
  bool FPlanRemembers = false;
  std::deque<PlanRequest> FPlansWaiting;
  std::shared_ptr<std::atomic<bool>> FPlanStop;
  std::thread FPlanThread;
};

}  // namespace app
