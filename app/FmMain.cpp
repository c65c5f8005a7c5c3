#include "app/FmMain.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QThread>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "app/Application.h"
#include "app/Prompts.h"
#include "app/QtText.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "imaging/Picture.h"
#include "input/AudioProbe.h"

namespace app {
namespace {

namespace fs = std::filesystem;

constexpr char kStatusCancelled[] = "Cancelled";

QIcon TwoStateIcon(const QString& name) {
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/app/%1.png").arg(name)), QIcon::Normal);
  icon.addPixmap(QPixmap(QStringLiteral(":/app/%1_grey.png").arg(name)), QIcon::Disabled);
  return icon;
}

template <class W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromLatin1(name));
  w->setGeometry(left, top, width, height);
  return w;
}

// Labels size themselves to their caption, keeping their top-left corner, so a
// caption is never cut whatever the desktop font measures.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* text) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setText(QString::fromLatin1(text));
  const QSize hint = label->sizeHint();
  label->resize(std::max(width, hint.width()), std::max(height, hint.height()));
  return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, int height,
                    const char* hint) {
  auto* edit = Make<QLineEdit>(parent, name, left, top, width, height);
  edit->setToolTip(QString::fromLatin1(hint));
  return edit;
}

QComboBox* MakeList(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* list = Make<QComboBox>(parent, name, left, top, width, height);
  list->setEditable(false);
  return list;
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, int left, int top, int width,
                            int height, const QString& picture) {
  auto* button = Make<QToolButton>(parent, name, left, top, width, height);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::NoFocus);
  button->setIcon(TwoStateIcon(picture));
  button->setIconSize(QSize(16, 16));
  return button;
}

// Selecting an index the list does not have leaves nothing selected.
void SelectIndex(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// One encode per core, as the queue's default.
unsigned DefaultJobs() { return std::max(1, QThread::idealThreadCount()); }

bool IsExistingFile(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec);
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
  // its current chunk and removes its own file.
  if (FJob) FJob->Cancel();
  if (FJobThread.joinable()) FJobThread.join();
}

template <class Sender, class Signal>
void TFmMain::ConnectHandler(Sender* sender, Signal signal, void (TFmMain::*handler)()) {
  connect(sender, signal, this, [this, handler] { Application::Guarded([&] { (this->*handler)(); }); });
}

void TFmMain::CreateControls() {
  setObjectName(QStringLiteral("FmMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QIcon(QStringLiteral(":/app/icon.png")));
  // A fixed dialog-style window: a close button, no resizing, no minimise or
  // maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(423, 239);
  move(417, 275);
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setPixelSize(11);
  setFont(font);
  setAutoFillBackground(true);

  PanelBottom = Make<QFrame>(this, "PanelBottom", 0, 198, 423, 41);
  PanelBottom->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  EncodeBtn = Make<QPushButton>(PanelBottom, "EncodeBtn", 118, 8, 90, 25);
  EncodeBtn->setText(QStringLiteral("Encode"));
  EncodeBtn->setIcon(TwoStateIcon(QStringLiteral("ok")));
  EncodeBtn->setDefault(true);
  CancelBtn = Make<QPushButton>(PanelBottom, "CancelBtn", 214, 8, 90, 25);
  CancelBtn->setText(QStringLiteral("Cancel"));
  CancelBtn->setIcon(TwoStateIcon(QStringLiteral("cancel")));
  CancelBtn->setIconSize(QSize(18, 18));
  // Enter on a focused Cancel presses Cancel, as the platform's buttons do.
  CancelBtn->setAutoDefault(true);
  CancelBtn->setEnabled(false);

  PageControl = Make<QTabWidget>(this, "PageControl", 0, 0, 423, 198);
  PageControl->setDocumentMode(true);

  TabEncode = new QWidget;
  TabEncode->setObjectName(QStringLiteral("TabEncode"));
  PageControl->addTab(TabEncode, QStringLiteral("Encode"));
  Label1 = MakeLabel(TabEncode, "Label1", 4, 24, 36, 13, "WAV in");
  Label2 = MakeLabel(TabEncode, "Label2", 4, 48, 40, 13, "MP3 out");
  EditWav = MakeEdit(TabEncode, "EditWav", 52, 20, 333, 21, "Wave-file to encode");
  EditMP3 = MakeEdit(TabEncode, "EditMP3", 52, 44, 333, 21, "Encode to MP3");
  sbWavOpen = MakeToolButton(TabEncode, "sbWavOpen", 388, 20, 23, 22, QStringLiteral("folder"));
  sbWavOpen->setToolTip(QStringLiteral("Open wave-file to encode"));
  sbMP3Save = MakeToolButton(TabEncode, "sbMP3Save", 388, 44, 23, 22, QStringLiteral("disk"));
  sbMP3Save->setToolTip(QStringLiteral("Save encoded MP3 as..."));
  Image1 = Make<QLabel>(TabEncode, "Image1", 105, 80, 204, 36);
  {
    // The logo's white is drawn transparent.
    QImage logo(QStringLiteral(":/app/logo.png"));
    QPixmap pixmap = QPixmap::fromImage(logo);
    pixmap.setMask(QBitmap::fromImage(logo.createMaskFromColor(qRgb(255, 255, 255))));
    Image1->setPixmap(pixmap);
    Image1->resize(pixmap.size());
  }
  Image1->installEventFilter(this);
  LabelStatus = Make<QLabel>(TabEncode, "LabelStatus", 0, 132, 413, 13);
  LabelStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  LabelStatus->setText(QStringLiteral("Drag / Drop enabled"));
  // A queue of several files shows in place of the logo.
  LabelQueue = Make<QLabel>(TabEncode, "LabelQueue", 52, 2, 333, 15);
  LabelQueue->hide();
  ListQueue = Make<QListWidget>(TabEncode, "ListQueue", 4, 70, 407, 60);
  ListQueue->setSelectionMode(QAbstractItemView::NoSelection);
  ListQueue->setFocusPolicy(Qt::NoFocus);
  ListQueue->hide();
  ProBar = Make<QProgressBar>(TabEncode, "ProBar", 0, 151, 415, 16);
  ProBar->setRange(0, 100);
  ProBar->setValue(0);
  ProBar->setTextVisible(false);
  ProBar->hide();
  TabEncode->installEventFilter(this);

  TabTags = new QWidget;
  TabTags->setObjectName(QStringLiteral("TabTags"));
  PageControl->addTab(TabTags, QStringLiteral("User Tags"));
  constexpr char kTagHint[] = "Not included when empty";
  Label6 = MakeLabel(TabTags, "Label6", 12, 8, 20, 13, "Title");
  Label8 = MakeLabel(TabTags, "Label8", 12, 30, 23, 13, "Artist");
  Label9 = MakeLabel(TabTags, "Label9", 12, 52, 29, 13, "Album");
  Label10 = MakeLabel(TabTags, "Label10", 12, 74, 22, 13, "Year");
  Label11 = MakeLabel(TabTags, "Label11", 12, 96, 29, 13, "Genre");
  Label12 = MakeLabel(TabTags, "Label12", 12, 118, 47, 13, "Composer");
  Label13 = MakeLabel(TabTags, "Label13", 12, 140, 44, 13, "Comment");
  EditTitle = MakeEdit(TabTags, "EditTitle", 68, 4, 201, 21, kTagHint);
  EditArtist = MakeEdit(TabTags, "EditArtist", 68, 26, 201, 21, kTagHint);
  EditAlbum = MakeEdit(TabTags, "EditAlbum", 68, 48, 201, 21, kTagHint);
  EditYear = MakeEdit(TabTags, "EditYear", 68, 70, 57, 21, kTagHint);
  EditGenre = MakeEdit(TabTags, "EditGenre", 68, 92, 121, 21, kTagHint);
  EditComposer = MakeEdit(TabTags, "EditComposer", 68, 114, 201, 21, kTagHint);
  EditComment = MakeEdit(TabTags, "EditComment", 68, 136, 201, 21, kTagHint);
  TagImage = Make<QLabel>(TabTags, "TagImage", 308, 4, 100, 101);
  TagImage->setScaledContents(true);
  sbIncludeImage = MakeToolButton(TabTags, "sbIncludeImage", 288, 109, 121, 22,
                                  QStringLiteral("folder"));
  sbIncludeImage->setText(QStringLiteral("Include image"));
  sbIncludeImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sbIncludeImage->hide();
  sbClearImage = MakeToolButton(TabTags, "sbClearImage", 288, 134, 121, 22,
                                QStringLiteral("noentry"));
  sbClearImage->setText(QStringLiteral("Clear image"));
  sbClearImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sbClearImage->hide();

  TabSettings = new QWidget;
  TabSettings->setObjectName(QStringLiteral("TabSettings"));
  PageControl->addTab(TabSettings, QStringLiteral("MP3 Settings"));
  Label14 = MakeLabel(TabSettings, "Label14", 16, 21, 35, 13, "Version");
  ComboBoxVersion = MakeList(TabSettings, "ComboBoxVersion", 68, 17, 81, 21);
  ComboBoxVersion->addItems({QStringLiteral("MPEG_I"), QStringLiteral("MPEG_II")});
  ComboBoxVersion->setToolTip(QStringLiteral("MPEG version 1 is the most common"));
  Label7 = MakeLabel(TabSettings, "Label7", 16, 45, 44, 13, "Channels");
  ComboBoxChan = MakeList(TabSettings, "ComboBoxChan", 68, 41, 97, 21);
  Label5 = MakeLabel(TabSettings, "Label5", 16, 69, 32, 13, "Quality");
  ComboBoxKwa = MakeList(TabSettings, "ComboBoxKwa", 68, 65, 81, 21);
  ComboBoxKwa->addItems({QStringLiteral("High"), QStringLiteral("Normal"), QStringLiteral("Low"),
                         QStringLiteral("Voice")});
  Label3 = MakeLabel(TabSettings, "Label3", 16, 93, 30, 13, "Bitrate");
  ComboBoxBit = MakeList(TabSettings, "ComboBoxBit", 68, 89, 81, 21);
  Label4 = MakeLabel(TabSettings, "Label4", 155, 93, 24, 13, "Kbps");
  cbPrivate = Make<QCheckBox>(TabSettings, "cbPrivate", 284, 20, 97, 17);
  cbPrivate->setText(QStringLiteral("Private"));
  cbCRC = Make<QCheckBox>(TabSettings, "cbCRC", 284, 40, 97, 17);
  cbCRC->setText(QStringLiteral("CRC check"));
  cbCopyRight = Make<QCheckBox>(TabSettings, "cbCopyRight", 284, 60, 97, 17);
  cbCopyRight->setText(QStringLiteral("Copyright"));
  cbOriginal = Make<QCheckBox>(TabSettings, "cbOriginal", 284, 80, 97, 17);
  cbOriginal->setText(QStringLiteral("Original"));
  PanelVersion = Make<QLabel>(TabSettings, "PanelVersion", 0, 138, 415, 29);
  PanelVersion->setAlignment(Qt::AlignCenter);
  PanelVersion->setText(QStringLiteral("..."));
  TabSettings->installEventFilter(this);
  // A list starts with nothing selected until FormCreate or the settings pick.
  ComboBoxVersion->setCurrentIndex(-1);
  ComboBoxKwa->setCurrentIndex(-1);

  ConnectHandler(EncodeBtn, &QPushButton::clicked, &TFmMain::EncodeBtnClick);
  ConnectHandler(CancelBtn, &QPushButton::clicked, &TFmMain::CancelBtnClick);
  // textChanged, not textEdited: the MP3 name must also follow when code (the
  // settings, the open dialog, a drop) sets the WAV box.
  ConnectHandler(EditWav, &QLineEdit::textChanged, &TFmMain::EditWavChange);
  ConnectHandler(EditMP3, &QLineEdit::textChanged, &TFmMain::EditMP3Change);
  ConnectHandler(sbWavOpen, &QToolButton::clicked, &TFmMain::sbWavOpenClick);
  ConnectHandler(sbMP3Save, &QToolButton::clicked, &TFmMain::sbMP3SaveClick);
  ConnectHandler(sbIncludeImage, &QToolButton::clicked, &TFmMain::sbIncludeImageClick);
  ConnectHandler(sbClearImage, &QToolButton::clicked, &TFmMain::sbClearImageClick);
  // activated, not currentIndexChanged: only the user's pick runs the handler;
  // the settings select the stored version without rebuilding the bit rates.
  ConnectHandler(ComboBoxVersion, &QComboBox::activated, &TFmMain::ComboBoxVersionChange);

  LameCoder.DefaultExt = ".mp3";
  LameCoder.CRC = 0;

  FileDrop1 = new filedrop::TFileDrop(this);
  FileDrop1->setObjectName(QStringLiteral("FileDrop1"));
  FileDrop1->SetDropControl(PageControl);  // turns EnableDrop and EnableMapDrop on
  FileDrop1->OnDrop = [this](filedrop::TFileDrop& sender) {
    Application::Guarded([&] { FileDrop1Drop(sender); });
  };

  QFile cover(QStringLiteral(":/app/cover.jpg"));
  cover.open(QIODevice::ReadOnly);
  const QByteArray coverBytes = cover.readAll();
  FTagPicture = imaging::LoadPicture(
      std::span(reinterpret_cast<const std::uint8_t*>(coverBytes.constData()),
                static_cast<std::size_t>(coverBytes.size())),
      "jpg");
  ShowTagPicture();
}

void TFmMain::SetTabOrder() {
  const std::array<QWidget*, 19> order = {
      EncodeBtn,   CancelBtn,    PageControl, EditWav,         EditMP3,     EditTitle, EditArtist,
      EditAlbum,   EditYear,     EditGenre,   EditComposer,    EditComment, ComboBoxBit,
      ComboBoxKwa, ComboBoxChan, ComboBoxVersion, cbPrivate,   cbCRC,       cbCopyRight};
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
  setTabOrder(cbCopyRight, cbOriginal);
}

void TFmMain::FormCreate() {
  if (!LameCoder.IsDLLLoaded()) {
    ErrorBox(this, QStringLiteral("LAME_ENC.DLL not loaded!"));
    FUsable = false;
    QCoreApplication::exit(1);
    return;
  }
  FUsable = true;
  PanelVersion->setText(QStringLiteral("LAME version: ") + ToQ(LameCoder.LameVerStr()));
  PageControl->setCurrentIndex(0);
  EncodeBtn->setEnabled(false);
  for (unsigned i = 0; i <= 3; ++i) ComboBoxChan->addItem(ChannelModeName(i));
  ComboBoxVersionChange();
  LoadSaveSettings(true);
  ComboBoxVersionChange();
  if (!FInFile.empty())
    EditWav->setText(ToQ(common::WithTrailingBackslash(FInPath) + FInFile));
  if (!FOutFile.empty())
    EditMP3->setText(ToQ(common::WithTrailingBackslash(FOutPath) + FOutFile));
  if (IsExistingFile(FTagImagePath)) LoadTagPicture(FTagImagePath);
}

void TFmMain::ComboBoxVersionChange() {
  const int bitIndex = ComboBoxBit->currentIndex();
  ComboBoxBit->clear();
  const bool mpeg1 = ComboBoxVersion->currentIndex() == 0;
  for (const std::uint32_t rate : mpeg1 ? encoder::MPEG1_BITRATES : encoder::MPEG2_BITRATES)
    ComboBoxBit->addItem(QString::number(rate));
  LameCoder.SetMPEGVersion(mpeg1 ? encoder::MPEG_VERSION::MPEG_I : encoder::MPEG_VERSION::MPEG_II);
  // The position stays, not the value: 192 under MPEG_I becomes 112.
  SelectIndex(ComboBoxBit, bitIndex);
}

void TFmMain::EditWavChange() {
  // "Finished!" or a failure belongs to the file that was encoded, not to the
  // one now named.
  if (FStatusShowsRun && !FRunning) {
    LabelStatus->clear();
    FStatusShowsRun = false;
  }
  const std::string wav = ToStd(EditWav->text());
  if (common::Trim(ToStd(EditMP3->text())).empty()) {
    EditMP3->setText(ToQ(common::WithTrailingBackslash(common::FolderPart(wav)) +
                         common::ChangeExt(common::FileNamePart(wav), ".mp3")));
  } else {
    EditMP3->setText(ToQ(common::ChangeExt(wav, ".mp3")));
  }
  UpdateEncodeEnabled();
}

void TFmMain::EditMP3Change() { UpdateEncodeEnabled(); }

void TFmMain::FileDrop1Drop(filedrop::TFileDrop& /*sender*/) {
  if (FRunning) return;  // the running job keeps its files
  TakeFiles(FileDrop1->Files(), FileDrop1->Items());
}

// One file, dropped or chosen, goes into the WAV box whatever it is (Encode
// refuses what is no WAV, saying why). Of several, the audio files are
// queued in their order and the rest listed as skipped; a single audio file
// among them goes into the box.
void TFmMain::TakeFiles(const std::vector<std::string>& files, const std::vector<std::string>& roots) {
  if (files.empty()) return;
  if (files.size() == 1) {
    ClearQueue();
    EditWav->setText(ToQ(files.front()));
    return;
  }
  const job::EncoderSettings settings = SnapshotEncoder();
  const job::AlbumPlan plan = job::PlanAlbum(
      files, {}, {}, [&](const std::string& f) { return job::ProbeAudioFile(f, settings); });
  if (plan.Files.size() <= 1) {
    ClearQueue();
    FSkipped = plan.Skipped;
    if (plan.Files.size() == 1) EditWav->setText(ToQ(plan.Files.front().Wav));
    else LabelStatus->setText(QStringLiteral("No audio files found"));
    FStatusShowsRun = true;
    return;
  }
  FQueueFiles.clear();
  for (const job::FileTask& t : plan.Files) FQueueFiles.push_back(t.Wav);
  FQueueRoots = roots;
  FSkipped = plan.Skipped;
  ShowQueue();
}

void TFmMain::ShowQueue() {
  const bool queue = !FQueueFiles.empty();
  ListQueue->clear();
  for (std::size_t i = 0; i < FQueueFiles.size(); ++i)
    ListQueue->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(ToQ(common::FileNamePart(FQueueFiles[i]))));
  for (const job::SkippedFile& skipped : FSkipped)
    ListQueue->addItem(QStringLiteral("skipped: %1 (%2)")
                           .arg(ToQ(common::FileNamePart(skipped.File)), ToQ(skipped.Reason)));
  ListQueue->setVisible(queue);
  Image1->setVisible(!queue);
  LabelQueue->setVisible(queue);
  LabelQueue->setText(FSkipped.empty() ? QStringLiteral("%1 files queued").arg(FQueueFiles.size())
                                       : QStringLiteral("%1 files queued, %2 skipped")
                                             .arg(FQueueFiles.size())
                                             .arg(FSkipped.size()));
  // The boxes change meaning: the WAV box shows where the files came from,
  // the MP3 box names an output folder (empty: each MP3 beside its WAV).
  EditWav->setReadOnly(queue);
  if (queue) {
    FQueueShown = true;
    EditWav->blockSignals(true);
    EditWav->setText(ToQ(FQueueRoots.size() == 1 ? FQueueRoots.front() : common::FolderPart(FQueueFiles.front())));
    EditWav->blockSignals(false);
    EditMP3->blockSignals(true);
    EditMP3->clear();
    EditMP3->blockSignals(false);
    EditMP3->setPlaceholderText(QStringLiteral("Output folder (empty: beside each WAV)"));
    if (FStatusShowsRun && !FRunning) LabelStatus->clear();
  } else {
    EditMP3->setPlaceholderText(QString());
  }
  UpdateEncodeEnabled();
}

void TFmMain::ClearQueue() {
  FSkipped.clear();
  if (FQueueFiles.empty() && !FQueueShown) return;
  FQueueFiles.clear();
  FQueueRoots.clear();
  FQueueShown = false;
  EditMP3->blockSignals(true);
  EditMP3->clear();
  EditMP3->blockSignals(false);
  ShowQueue();
}

void TFmMain::UpdateEncodeEnabled() {
  if (FRunning) return;
  if (!FQueueFiles.empty()) {
    EncodeBtn->setEnabled(true);
    return;
  }
  EncodeBtn->setEnabled(IsExistingFile(ToStd(EditWav->text())) && !EditMP3->text().isEmpty());
}

void TFmMain::sbWavOpenClick() {
  LabelStatus->setText(QString());
  const std::string wav = ToStd(EditWav->text());
  const auto chosen = OpenFileDialog(this, DialogKind::OpenWav, ToQ(common::FolderPart(wav)),
                                     ToQ(common::FileNamePart(wav)), QString::fromLatin1(input::kInputFileFilter));
  if (!chosen) return;
  std::vector<std::string> files;
  for (const QString& f : SplitChosenFiles(*chosen)) files.push_back(ToStd(f));
  TakeFiles(files, files);
}

void TFmMain::sbMP3SaveClick() {
  if (!FQueueFiles.empty()) {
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

void TFmMain::Image1DblClick() {
  PlainBox(this, QStringLiteral("Hey, don't fool around with my logo!\nGot nothing better to do?"
                                "\n\nmp3encoder@example.org"));
}

job::EncoderSettings TFmMain::SnapshotEncoder() const {
  job::EncoderSettings e;
  e.Version = ComboBoxVersion->currentIndex() == 0 ? encoder::MPEG_VERSION::MPEG_I : encoder::MPEG_VERSION::MPEG_II;
  static constexpr std::array<encoder::TLameMode, 4> kModes = {
      encoder::TLameMode::STEREO, encoder::TLameMode::JSTEREO, encoder::TLameMode::DUALCHANNEL,
      encoder::TLameMode::MONO};
  // A list with nothing selected keeps what the encoder had.
  e.Mode = LameCoder.Mode;
  if (const int chan = ComboBoxChan->currentIndex(); chan >= 0 && chan < 4) e.Mode = kModes[chan];
  // The page lists High, Normal, Low, Voice; the presets go by name, not by
  // the list's order.
  static constexpr std::array<encoder::MPEG_QUALITY, 4> kQualities = {
      encoder::MPEG_QUALITY::HIGH_QUALITY, encoder::MPEG_QUALITY::NORMAL_QUALITY,
      encoder::MPEG_QUALITY::LOW_QUALITY, encoder::MPEG_QUALITY::VOICE_QUALITY};
  e.Quality = LameCoder.Quality;
  if (const int kwa = ComboBoxKwa->currentIndex(); kwa >= 0 && kwa < 4) e.Quality = kQualities[kwa];
  bool isNumber = false;
  const unsigned bitrate = ComboBoxBit->currentText().toUInt(&isNumber, 10);
  e.Bitrate = isNumber ? bitrate : 192;
  const auto flag = [](const QCheckBox* box) { return box->isChecked() ? 0xFFFFFFFFu : 0u; };
  e.Private = flag(cbPrivate);
  e.CRC = flag(cbCRC);
  e.Copyright = flag(cbCopyRight);
  e.Original = flag(cbOriginal);
  return e;
}

job::JobOrder TFmMain::SnapshotJob() const {
  job::JobOrder order;
  order.Encoder = SnapshotEncoder();

  job::FileTask task;
  task.Wav = ToStd(EditWav->text());
  task.Mp3 = ToStd(EditMP3->text());
  job::TagFields& t = task.Tags;
  t.Title = ToStd(EditTitle->text());
  t.Artist = ToStd(EditArtist->text());
  t.Album = ToStd(EditAlbum->text());
  t.Year = ToStd(EditYear->text());
  t.Genre = ToStd(EditGenre->text());
  t.Composer = ToStd(EditComposer->text());
  t.Comment = ToStd(EditComment->text());
  order.Files.push_back(std::move(task));
  // The picture the view holds goes in (the built-in one when the configured
  // file could not be loaded at start).
  if (!FTagImagePath.empty()) {
    order.Cover = FTagPicture.ToBitmap();
    order.CoverCopyFile = "APIC.jpg";
  }
  order.EncodedBy = kCaption;
  // The source's own tags under the boxes: an empty box keeps its value.
  order.SourceTags = true;
  return order;
}

job::AlbumPlan TFmMain::PlanQueue(const job::JobOrder& snapshot) const {
  job::AlbumOptions options;
  options.OutputFolder = common::Trim(ToStd(EditMP3->text()));
  options.Roots = FQueueRoots;
  // Probed again: a file may have changed since it was queued.
  job::AlbumPlan plan = job::PlanAlbum(FQueueFiles, options, snapshot.Files.front().Tags, [&](const std::string& f) {
    return job::ProbeAudioFile(f, snapshot.Encoder);
  });
  return plan;
}

void TFmMain::EncodeBtnClick() {
  // Enter and the button both come here; no run starts inside another, nor
  // from the tagging step's event processing.
  if (FRunning) return;
  if (!FQueueFiles.empty()) {
    job::JobOrder order = SnapshotJob();
    job::AlbumPlan plan = PlanQueue(order);
    order.Files = std::move(plan.Files);
    order.Workers = FJobs;
    if (order.Files.empty()) {
      ErrorBox(this, QStringLiteral("None of the queued files can be encoded any more."));
      return;
    }
    ++FRunsStarted;
    FStatusShowsRun = true;
    FFilesBegun = 0;
    FFilesTotal = order.Files.size();
    LameCoder.SetMPEGVersion(order.Encoder.Version);
    PageControl->setCurrentIndex(0);
    StartJob(std::move(order));
    return;
  }
  FFilesTotal = 1;
  const std::string wav = ToStd(EditWav->text());
  // The encoder's own probe, so the window never passes a file its run
  // refuses.
  const input::AudioInfo info = input::ProbeAudio(wav, job::RawShapeFor(SnapshotEncoder()));
  if (!info.CanEncode()) {
    ErrorBox(this, QStringLiteral("This is not a valid WAV file!\n%1\nFound %2.\n%3")
                       .arg(ToQ(wav), ToQ(info.found), ToQ(info.reason)));
    return;
  }
  ++FRunsStarted;
  FStatusShowsRun = true;

  job::JobOrder order = SnapshotJob();
  // A relative MP3 name lands beside the WAV; the box shows where.
  const std::string mp3 = job::Mp3PathFor(wav, order.Files.front().Mp3).string();
  order.Files.front().Mp3 = mp3;
  if (ToStd(EditMP3->text()) != mp3) EditMP3->setText(ToQ(mp3));
  LameCoder.SetMPEGVersion(order.Encoder.Version);
  PageControl->setCurrentIndex(0);
  StartJob(std::move(order));
}

// The job runs on a thread of its own; its events come back to the window's
// thread in the order they happened, so the window repaints, moves and shows
// its pages while the audio is encoded.
void TFmMain::StartJob(job::JobOrder order) {
  SetRunning(true);
  FJob = std::make_unique<job::EncodeJob>(std::move(order));
  const auto post = [this](auto handler) {
    QMetaObject::invokeMethod(this, [this, handler] { Application::Guarded(handler); }, Qt::QueuedConnection);
  };
  FJob->OnBeginProcess = [this, post] { post([this] { LameCoderBeginProcess(); }); };
  FJob->OnProgress = [this, post](std::uint16_t percent) { post([this, percent] { LameCoderProgress(percent); }); };
  FJob->OnEndProcess = [this, post] { post([this] { LameCoderEndProcess(); }); };
  FJob->OnFileBegin = [this, post](std::size_t index) { post([this, index] { QueueFileBegin(index); }); };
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
  SetRunning(false);
  switch (summary.State) {
    case job::Outcome::Finished:
      ProBar->hide();
      CancelBtn->setEnabled(false);
      LabelStatus->setText(QStringLiteral("Finished!"));
      break;
    case job::Outcome::Cancelled:
      break;  // the cancel has said so
    case job::Outcome::Failed: {
      if (summary.Files.size() == 1) {
        ShowRunFailure(job::JobError(summary.Files.front().Error));
        break;
      }
      // Of a queue, the files that went through stay; the box lists the others.
      QStringList failed;
      for (const job::FileResult& f : summary.Files)
        if (f.State == job::Outcome::Failed) failed << ToQ(f.Error);
      ProBar->hide();
      CancelBtn->setEnabled(false);
      LabelStatus->setText(QStringLiteral("Finished: %1 converted, %2 failed")
                               .arg(summary.Count(job::Outcome::Finished))
                               .arg(failed.size()));
      CaptionedErrorBox(this, QString::fromLatin1(kCaption), failed.join(QLatin1Char('\n')));
      break;
    }
  }
}

// While a job runs, the controls that would change it are off; the pages
// can still be looked at, and Cancel (or Escape) stops it.
void TFmMain::SetRunning(bool running) {
  FRunning = running;
  for (QWidget* control : std::initializer_list<QWidget*>{
           EditWav, EditMP3, sbWavOpen, sbMP3Save, EditTitle, EditArtist, EditAlbum, EditYear, EditGenre,
           EditComposer, EditComment, sbIncludeImage, sbClearImage, ComboBoxVersion, ComboBoxChan, ComboBoxKwa,
           ComboBoxBit, cbPrivate, cbCRC, cbCopyRight, cbOriginal})
    control->setEnabled(!running);
  if (running) {
    EncodeBtn->setEnabled(false);
  } else {
    UpdateEncodeEnabled();
  }
}

void TFmMain::ShowRunFailure(const std::exception& error) {
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QStringLiteral("Encoding failed"));
  CaptionedErrorBox(this, QString::fromLatin1(kCaption), Application::ExceptionText(ToQ(error.what())));
}

void TFmMain::LameCoderBeginProcess() {
  // A cancel that came first has already said so.
  if (FJob && FJob->CancelRequested()) return;
  ProBar->show();
  CancelBtn->setEnabled(true);
  LabelStatus->setText(QStringLiteral("Encoding..."));
}

void TFmMain::LameCoderProgress(std::uint16_t percentComplete) {
  ProBar->setValue(percentComplete);
  if (FFilesTotal > 1 && !(FJob && FJob->CancelRequested())) {
    QString status = QStringLiteral("Encoding file %1 of %2").arg(FFilesBegun).arg(FFilesTotal);
    // The time left, once there is enough behind to tell.
    if (percentComplete >= 2 && percentComplete < 100) {
      const qint64 left = FRunClock.elapsed() * (100 - percentComplete) / percentComplete / 1000;
      status += QStringLiteral(", %1:%2 left").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
    }
    LabelStatus->setText(status + QStringLiteral("..."));
  }
}

void TFmMain::QueueFileBegin(std::size_t) {
  ++FFilesBegun;
  if (FFilesTotal > 1 && !(FJob && FJob->CancelRequested()))
    LabelStatus->setText(QStringLiteral("Encoding file %1 of %2...").arg(FFilesBegun).arg(FFilesTotal));
}

void TFmMain::CancelBtnClick() {
  if (!ConfirmBox(this, QStringLiteral("Stop encoding?"))) return;
  CancelRun();
}

void TFmMain::CancelRun() {
  if (FJob) FJob->Cancel();
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QLatin1String(kStatusCancelled));
}

void TFmMain::closeEvent(QCloseEvent* event) {
  // The window stays open unless the settings are written.
  event->ignore();
  Application::Guarded([&] {
    FormClose();
    event->accept();
  });
}

void TFmMain::FormClose() {
  // Closing during the encoding stops it as a confirmed Cancel would, so the
  // run removes its own file when it returns.
  if (FRunning && CancelBtn->isEnabled()) CancelRun();
  LoadSaveSettings(false);
}

void TFmMain::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    if (FRunning && CancelBtn->isEnabled()) Application::Guarded([this] { CancelBtnClick(); });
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
  // The progress bar and the version panel stand on their page's bottom edge.
  if (event->type() == QEvent::Resize) {
    if (watched == TabEncode)
      ProBar->setGeometry(0, TabEncode->height() - 16, TabEncode->width(), 16);
    else if (watched == TabSettings)
      PanelVersion->setGeometry(0, TabSettings->height() - 29, TabSettings->width(), 29);
  }
  return QWidget::eventFilter(watched, event);
}

// The controls the settings file remembers, in the order a new file lists
// them; loading and saving both go by this table, so a key cannot be saved
// under one name and read under another.
std::vector<TFmMain::SettingKey> TFmMain::SettingKeys() const {
  const std::string thisYear = ToStd(QDate::currentDate().toString(QStringLiteral("yyyy")));
  return {
      {"Encoder", "MpegVersion", &TFmMain::ComboBoxVersion, "0"},
      {"Encoder", "BitRate", &TFmMain::ComboBoxBit, "3"},
      {"Encoder", "Channel", &TFmMain::ComboBoxChan, "0"},
      {"Encoder", "Quality", &TFmMain::ComboBoxKwa, "0"},
      {"Encoder", "Private", &TFmMain::cbPrivate, "0"},
      {"Encoder", "CRC", &TFmMain::cbCRC, "0"},
      {"Encoder", "Copyright", &TFmMain::cbCopyRight, "0"},
      {"Encoder", "Original", &TFmMain::cbOriginal, "0"},
      {"User", "Title", &TFmMain::EditTitle, ""},
      {"User", "Artist", &TFmMain::EditArtist, ""},
      {"User", "Album", &TFmMain::EditAlbum, ""},
      {"User", "Year", &TFmMain::EditYear, thisYear},
      {"User", "Genre", &TFmMain::EditGenre, ""},
      {"User", "Composer", &TFmMain::EditComposer, ""},
      {"User", "Comment", &TFmMain::EditComment, kCaption},
  };
}

void TFmMain::LoadSaveSettings(bool load) {
  const auto keys = SettingKeys();
  if (load) {
    FJobs = DefaultJobs();
    // Reading never reports: what was applied before a failure stays, the
    // rest keeps the window's design values.
    try {
      const common::IniFile ini{fs::path(FSettingsFile)};
      move(ini.ReadInteger("Window", "Left", x()), y());
      move(x(), ini.ReadInteger("Window", "Top", y()));
      for (const SettingKey& k : keys) {
        std::visit(
            [&](auto member) {
              auto* control = this->*member;
              using Control = std::remove_pointer_t<decltype(control)>;
              if constexpr (std::is_same_v<Control, QComboBox>) {
                SelectIndex(control, ini.ReadInteger(k.section, k.key, std::stoi(k.defaultValue)));
              } else if constexpr (std::is_same_v<Control, QCheckBox>) {
                control->setChecked(ini.ReadBool(k.section, k.key, k.defaultValue != "0"));
              } else {
                control->setText(ToQ(ini.ReadString(k.section, k.key, k.defaultValue)));
              }
            },
            k.control);
      }
      FInPath = ini.ReadString("Files", "InPath", "");
      FOutPath = ini.ReadString("Files", "OutPath", "");
      FInFile = ini.ReadString("Files", "InFile", "");
      FOutFile = ini.ReadString("Files", "OutFile", "");
      FTagImagePath = ini.ReadString("User", "TagImage", "");
      // Not written back: a choice made in the file, one encode per core
      // when absent.
      const int jobs = ini.ReadInteger("Encoder", "Jobs", 0);
      FJobs = jobs > 0 ? static_cast<unsigned>(jobs) : DefaultJobs();
    } catch (const std::exception&) {
    }
    return;
  }

  try {
    common::IniFile ini{fs::path(FSettingsFile)};
    ini.WriteInteger("Window", "Left", x());
    ini.WriteInteger("Window", "Top", y());
    const auto write = [&](const SettingKey& k) {
      std::visit(
          [&](auto member) {
            const auto* control = this->*member;
            using Control = std::remove_cv_t<std::remove_pointer_t<decltype(control)>>;
            if constexpr (std::is_same_v<Control, QComboBox>) {
              ini.WriteInteger(k.section, k.key, control->currentIndex());
            } else if constexpr (std::is_same_v<Control, QCheckBox>) {
              ini.WriteBool(k.section, k.key, control->isChecked());
            } else {
              ini.WriteString(k.section, k.key, ToStd(control->text()));
            }
          },
          k.control);
    };
    for (const SettingKey& k : keys)
      if (std::string_view(k.section) == "Encoder") write(k);
    const std::string wav = ToStd(EditWav->text());
    const std::string mp3 = ToStd(EditMP3->text());
    ini.WriteString("Files", "InPath", common::FolderPart(wav));
    ini.WriteString("Files", "OutPath", common::FolderPart(mp3));
    ini.WriteString("Files", "InFile", common::FileNamePart(wav));
    ini.WriteString("Files", "OutFile", common::FileNamePart(mp3));
    for (const SettingKey& k : keys)
      if (std::string_view(k.section) != "Encoder") write(k);
    ini.WriteString("User", "TagImage", FTagImagePath);
    ini.UpdateFile();
  } catch (const std::exception&) {
    // Whatever the reason (a read-only folder, an unreadable file), the user
    // learns which file could not be written.
    throw std::runtime_error("Unable to write to " + FSettingsFile);
  }
}

void TFmMain::ShowTagPicture() {
  if (FTagPicture.Empty()) {
    TagImage->setPixmap(QPixmap());
    return;
  }
  const imaging::PackedRgb rgb = imaging::PackRgb888(FTagPicture.Pixels());
  // QImage only borrows the rows; the pixmap made from it owns its copy.
  const QImage image(rgb.Data.data(), rgb.Width, rgb.Height, static_cast<qsizetype>(rgb.Stride),
                     QImage::Format_RGB888);
  TagImage->setPixmap(QPixmap::fromImage(image));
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
}

void TFmMain::LameCoderEndProcess() {
  if (FJob && FJob->CancelRequested()) return;
  // A queue goes on with other files; its bar and Cancel stay.
  if (FFilesTotal > 1) return;
  ProBar->hide();
  CancelBtn->setEnabled(false);
  LabelStatus->setText(QStringLiteral("Submitting tags..."));
}

}  // namespace app
