#include "app/FmMain.h"

#include <QApplication>
#include <QBitmap>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QFrame>
#include <QHeaderView>
#include <QIcon>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>
#include <QThread>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>

#include <algorithm>
#include <array>
#include <map>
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
#include "app/QueueModel.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "encoder/AudioProbe.h"
#include "filedrop/DropList.h"
#include "id3/ID3V1.h"
#include "imaging/Picture.h"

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
// caption is never cut whatever the desktop font measures. A label names the
// box it stands for (its buddy), which its Alt mnemonic focuses.
QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, int width, int height,
                  const char* text, QWidget* buddy = nullptr) {
  auto* label = Make<QLabel>(parent, name, left, top, width, height);
  label->setText(QString::fromLatin1(text));
  if (buddy) label->setBuddy(buddy);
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
  // Reachable by Tab like every other control.
  button->setFocusPolicy(Qt::StrongFocus);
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

bool IsExistingFolder(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  return fs::is_directory(fs::path(path), ec);
}

// The list of standard genres, without the numbers ID3v1 gives them.
QStringList StandardGenres() {
  QStringList genres;
  for (std::string_view g : id3::ID3V1Genres) genres << ToQ(g.substr(g.find(") ") + 2));
  return genres;
}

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
}

template <class Sender, class Signal>
void TFmMain::ConnectHandler(Sender* sender, Signal signal, void (TFmMain::*handler)()) {
  connect(sender, signal, this, [this, handler] { Application::Guarded([&] { (this->*handler)(); }); });
}

void TFmMain::CreateControls() {
  setObjectName(QStringLiteral("FmMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(QIcon(QStringLiteral(":/app/icon.png")));
  // The design size is the smallest: at it the window looks as it always
  // has, and a larger window gives the room to the queue and the cover.
  setMinimumSize(423, 239);
  resize(423, 239);
  move(417, 275);
  // The desktop's font and size, as the user set them.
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
  EditWav = MakeEdit(TabEncode, "EditWav", 52, 20, 333, 21, "Wave-file to encode");
  EditMP3 = MakeEdit(TabEncode, "EditMP3", 52, 44, 333, 21, "Encode to MP3");
  Label1 = MakeLabel(TabEncode, "Label1", 4, 24, 36, 13, "&WAV in", EditWav);
  Label2 = MakeLabel(TabEncode, "Label2", 4, 48, 40, 13, "MP&3 out", EditMP3);
  sbWavOpen = MakeToolButton(TabEncode, "sbWavOpen", 388, 20, 23, 22, QStringLiteral("folder"));
  sbWavOpen->setToolTip(QStringLiteral("Open wave-file to encode (Ctrl+O)"));
  sbMP3Save = MakeToolButton(TabEncode, "sbMP3Save", 388, 44, 23, 22, QStringLiteral("disk"));
  sbMP3Save->setToolTip(QStringLiteral("Save encoded MP3 as... (Ctrl+S)"));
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
  // A queue of several files shows in place of the logo, with its buttons
  // above the boxes.
  LabelQueue = Make<QLabel>(TabEncode, "LabelQueue", 52, 2, 225, 15);
  LabelQueue->hide();
  const auto queueButton = [&](const char* name, int left, const char* picture, const char* tip) {
    QToolButton* b = MakeToolButton(TabEncode, name, left, 0, 22, 19, QString::fromLatin1(picture));
    b->setToolTip(QString::fromLatin1(tip));
    b->setIconSize(QSize(14, 14));
    return b;
  };
  sbAddFiles = queueButton("sbAddFiles", 279, "folder", "Add files to the queue");
  sbAddFolder = queueButton("sbAddFolder", 301, "folder", "Add a folder to the queue");
  sbAddFolder->setText(QStringLiteral("+"));
  sbAddFolder->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sbRemove = queueButton("sbRemove", 323, "noentry", "Remove the selected files from the queue (Delete)");
  sbClearQueue = queueButton("sbClearQueue", 345, "cancel", "Clear the queue (Escape)");
  sbOpenOutput = queueButton("sbOpenOutput", 367, "disk", "Open the folder the MP3s went to");
  sbOpenOutput->setEnabled(false);
  TableQueue = Make<QTableView>(TabEncode, "TableQueue", 4, 70, 407, 60);
  FQueueModel = new QueueModel(FQueue, this);
  FQueueModel->SelectedRows = [this] { return SelectedQueueRows(); };
  FQueueModel->OnChanged = [this] { ShowQueue(); };
  TableQueue->setModel(FQueueModel);
  TableQueue->setSelectionBehavior(QAbstractItemView::SelectRows);
  TableQueue->setSelectionMode(QAbstractItemView::ExtendedSelection);
  TableQueue->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                              QAbstractItemView::AnyKeyPressed);
  TableQueue->setDragDropMode(QAbstractItemView::DragDrop);
  TableQueue->setDefaultDropAction(Qt::MoveAction);
  TableQueue->setDragDropOverwriteMode(false);
  TableQueue->setDropIndicatorShown(true);
  TableQueue->verticalHeader()->hide();
  TableQueue->verticalHeader()->setDefaultSectionSize(TableQueue->fontMetrics().height() + 4);
  TableQueue->horizontalHeader()->setStretchLastSection(true);
  TableQueue->setWordWrap(false);
  TableQueue->installEventFilter(this);
  TableQueue->hide();
  ProBar = Make<QProgressBar>(TabEncode, "ProBar", 0, 151, 415, 16);
  ProBar->setRange(0, 100);
  ProBar->setValue(0);
  ProBar->setTextVisible(false);
  ProBar->hide();
  TabEncode->installEventFilter(this);

  TabTags = new QWidget;
  TabTags->setObjectName(QStringLiteral("TabTags"));
  PageControl->addTab(TabTags, QStringLiteral("User Tags"));
  EditTitle = MakeEdit(TabTags, "EditTitle", 68, 4, 201, 21, "The title; not included when empty");
  EditArtist = MakeEdit(TabTags, "EditArtist", 68, 26, 201, 21, "The performing artist; not included when empty");
  EditAlbum = MakeEdit(TabTags, "EditAlbum", 68, 48, 201, 21, "The album; not included when empty");
  EditYear = MakeEdit(TabTags, "EditYear", 68, 70, 57, 21, "The year of the recording; not included when empty");
  EditTrack = MakeEdit(TabTags, "EditTrack", 212, 70, 57, 21,
                       "The track number of one file (\"3\" or \"3/12\"); a queue numbers its own files");
  ComboBoxGenre = Make<QComboBox>(TabTags, "ComboBoxGenre", 68, 92, 121, 21);
  ComboBoxGenre->setEditable(true);
  ComboBoxGenre->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxGenre->addItems(StandardGenres());
  ComboBoxGenre->setCurrentIndex(-1);
  ComboBoxGenre->setToolTip(QStringLiteral("The genre: pick a standard one or type your own; not included when empty"));
  EditGenre = ComboBoxGenre->lineEdit();
  EditGenre->setObjectName(QStringLiteral("EditGenre"));
  EditGenre->setToolTip(ComboBoxGenre->toolTip());
  EditComposer = MakeEdit(TabTags, "EditComposer", 68, 114, 201, 21, "The composer; not included when empty");
  EditComment = MakeEdit(TabTags, "EditComment", 68, 136, 201, 21, "A comment; not included when empty");
  Label6 = MakeLabel(TabTags, "Label6", 12, 8, 20, 13, "&Title", EditTitle);
  Label8 = MakeLabel(TabTags, "Label8", 12, 30, 23, 13, "&Artist", EditArtist);
  Label9 = MakeLabel(TabTags, "Label9", 12, 52, 29, 13, "Al&bum", EditAlbum);
  Label10 = MakeLabel(TabTags, "Label10", 12, 74, 22, 13, "&Year", EditYear);
  Label15 = MakeLabel(TabTags, "Label15", 170, 74, 30, 13, "Trac&k", EditTrack);
  Label11 = MakeLabel(TabTags, "Label11", 12, 96, 29, 13, "&Genre", ComboBoxGenre);
  Label12 = MakeLabel(TabTags, "Label12", 12, 118, 47, 13, "C&omposer", EditComposer);
  Label13 = MakeLabel(TabTags, "Label13", 12, 140, 44, 13, "Co&mment", EditComment);
  TagImage = Make<QLabel>(TabTags, "TagImage", 308, 4, 100, 101);
  TagImage->setAlignment(Qt::AlignCenter);
  TagImage->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  sbIncludeImage = MakeToolButton(TabTags, "sbIncludeImage", 288, 109, 121, 22,
                                  QStringLiteral("folder"));
  sbIncludeImage->setText(QStringLiteral("C&hoose cover..."));
  sbIncludeImage->setToolTip(QStringLiteral("Choose the picture every MP3 gets as its cover"));
  sbIncludeImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sbClearImage = MakeToolButton(TabTags, "sbClearImage", 288, 134, 121, 22,
                                QStringLiteral("noentry"));
  sbClearImage->setText(QStringLiteral("C&lear cover"));
  sbClearImage->setToolTip(QStringLiteral("No cover in the MP3s"));
  sbClearImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TabTags->installEventFilter(this);

  TabSettings = new QWidget;
  TabSettings->setObjectName(QStringLiteral("TabSettings"));
  PageControl->addTab(TabSettings, QStringLiteral("MP3 Settings"));
  ComboBoxVersion = MakeList(TabSettings, "ComboBoxVersion", 68, 17, 81, 21);
  ComboBoxVersion->addItems({QStringLiteral("MPEG_I"), QStringLiteral("MPEG_II")});
  ComboBoxVersion->setToolTip(QStringLiteral("MPEG version 1 is the most common"));
  ComboBoxChan = MakeList(TabSettings, "ComboBoxChan", 68, 41, 97, 21);
  ComboBoxChan->setToolTip(QStringLiteral("How the channels are stored"));
  ComboBoxKwa = MakeList(TabSettings, "ComboBoxKwa", 68, 65, 81, 21);
  ComboBoxKwa->addItems({QStringLiteral("High"), QStringLiteral("Normal"), QStringLiteral("Low"),
                         QStringLiteral("Voice")});
  ComboBoxKwa->setToolTip(QStringLiteral("The encoder's effort: High is the best sound"));
  ComboBoxBit = MakeList(TabSettings, "ComboBoxBit", 68, 89, 81, 21);
  ComboBoxBit->setToolTip(QStringLiteral("The bit rate of every frame"));
  Label14 = MakeLabel(TabSettings, "Label14", 16, 21, 35, 13, "&Version", ComboBoxVersion);
  Label7 = MakeLabel(TabSettings, "Label7", 16, 45, 44, 13, "C&hannels", ComboBoxChan);
  Label5 = MakeLabel(TabSettings, "Label5", 16, 69, 32, 13, "&Quality", ComboBoxKwa);
  Label3 = MakeLabel(TabSettings, "Label3", 16, 93, 30, 13, "&Bitrate", ComboBoxBit);
  Label4 = MakeLabel(TabSettings, "Label4", 155, 93, 24, 13, "Kbps");
  // The choices other work adds to this page (VBR preset, tag format,
  // ReplayGain, verify) go in the free rows below Bitrate and below Original.
  cbPrivate = Make<QCheckBox>(TabSettings, "cbPrivate", 284, 20, 97, 17);
  cbPrivate->setText(QStringLiteral("&Private"));
  cbPrivate->setToolTip(QStringLiteral("Sets the private bit of every frame"));
  cbCRC = Make<QCheckBox>(TabSettings, "cbCRC", 284, 40, 97, 17);
  cbCRC->setText(QStringLiteral("C&RC check"));
  cbCRC->setToolTip(QStringLiteral("Protects every frame with a checksum"));
  cbCopyRight = Make<QCheckBox>(TabSettings, "cbCopyRight", 284, 60, 97, 17);
  cbCopyRight->setText(QStringLiteral("Cop&yright"));
  cbCopyRight->setToolTip(QStringLiteral("Marks the audio as copyrighted"));
  cbOriginal = Make<QCheckBox>(TabSettings, "cbOriginal", 284, 80, 97, 17);
  cbOriginal->setText(QStringLiteral("&Original"));
  cbOriginal->setToolTip(QStringLiteral("Marks the audio as the original, not a copy"));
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
  ConnectHandler(sbAddFiles, &QToolButton::clicked, &TFmMain::sbAddFilesClick);
  ConnectHandler(sbAddFolder, &QToolButton::clicked, &TFmMain::sbAddFolderClick);
  ConnectHandler(sbRemove, &QToolButton::clicked, &TFmMain::sbRemoveClick);
  ConnectHandler(sbClearQueue, &QToolButton::clicked, &TFmMain::sbClearQueueClick);
  ConnectHandler(sbOpenOutput, &QToolButton::clicked, &TFmMain::sbOpenOutputClick);
  // The queue shows the tag each file gets, so it follows the shared boxes.
  for (QLineEdit* box : {EditArtist, EditAlbum, EditYear, EditGenre, EditComposer, EditComment})
    ConnectHandler(box, &QLineEdit::textChanged, &TFmMain::TagBoxChange);
  // activated, not currentIndexChanged: only the user's pick runs the handler;
  // the settings select the stored version without rebuilding the bit rates.
  ConnectHandler(ComboBoxVersion, &QComboBox::activated, &TFmMain::ComboBoxVersionChange);
  // The open and save buttons' keys, wherever the focus is.
  auto* openKey = new QShortcut(QKeySequence::Open, this);
  openKey->setObjectName(QStringLiteral("OpenShortcut"));
  ConnectHandler(openKey, &QShortcut::activated, &TFmMain::sbWavOpenClick);
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  saveKey->setObjectName(QStringLiteral("SaveShortcut"));
  ConnectHandler(saveKey, &QShortcut::activated, &TFmMain::sbMP3SaveClick);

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
  FControlsMade = true;
  ShowTagPicture();
  ShowQueue();
  LayoutPages();
}

// Tab runs as the eye reads each page: the page tabs, then top to bottom
// (a page's second column after its first), then Encode and Cancel. Controls
// on hidden pages are passed over.
void TFmMain::SetTabOrder() {
  const std::vector<QWidget*> order = {
      PageControl,   sbAddFiles,   sbAddFolder,    sbRemove,     sbClearQueue, sbOpenOutput,
      EditWav,       sbWavOpen,    EditMP3,        sbMP3Save,    TableQueue,   EditTitle,
      EditArtist,    EditAlbum,    EditYear,       EditTrack,    ComboBoxGenre, EditComposer,
      EditComment,   sbIncludeImage, sbClearImage, ComboBoxVersion, ComboBoxChan, ComboBoxKwa,
      ComboBoxBit,   cbPrivate,    cbCRC,          cbCopyRight,  cbOriginal,   EncodeBtn,
      CancelBtn};
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Screen readers name each control by its label's caption (without the
// mnemonic) or, where there is none, by what it does.
void TFmMain::SetAccessibility() {
  for (QLabel* label : findChildren<QLabel*>()) {
    if (!label->buddy()) continue;
    QString name = label->text();
    name.remove(QLatin1Char('&'));
    label->buddy()->setAccessibleName(name);
    if (auto* list = qobject_cast<QComboBox*>(label->buddy()); list && list->lineEdit())
      list->lineEdit()->setAccessibleName(name);
  }
  const std::pair<QWidget*, const char*> named[] = {
      {sbWavOpen, "Open wave-file"}, {sbMP3Save, "Save MP3 as"}, {sbAddFiles, "Add files"},
      {sbAddFolder, "Add folder"},   {sbRemove, "Remove files"}, {sbClearQueue, "Clear queue"},
      {sbOpenOutput, "Open output folder"}, {TableQueue, "Queue"}, {sbIncludeImage, "Choose cover"},
      {sbClearImage, "Clear cover"}, {TagImage, "Cover preview"}, {Image1, "Logo"},
      {LabelStatus, "Status"},       {LabelQueue, "Queue summary"}, {ProBar, "Progress"},
      {EncodeBtn, "Encode"},         {CancelBtn, "Cancel"},     {PageControl, "Pages"},
      {cbPrivate, "Private"},        {cbCRC, "CRC check"},      {cbCopyRight, "Copyright"},
      {cbOriginal, "Original"},      {PanelVersion, "Encoder version"}};
  for (const auto& [control, name] : named) control->setAccessibleName(QString::fromLatin1(name));
  TableQueue->setToolTip(QStringLiteral(
      "The files to encode and the tags each gets: type into a cell to change it (for every selected "
      "row); Alt+Up and Alt+Down move rows"));
  EncodeBtn->setToolTip(QStringLiteral("Encode (Enter)"));
  CancelBtn->setToolTip(QStringLiteral("Stop encoding (Escape)"));
}

void TFmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutPages();
}

void TFmMain::LayoutPages() {
  if (!FControlsMade) return;
  // The design's coordinates hold at the minimum size; dx and dy are the
  // room beyond it.
  const int dx = std::max(0, width() - minimumWidth());
  const int dy = std::max(0, height() - minimumHeight());
  const int bottom = height() - 41;
  PageControl->setGeometry(0, 0, width(), bottom);
  PanelBottom->setGeometry(0, bottom, width(), 41);
  EncodeBtn->move(118 + dx / 2, 8);
  CancelBtn->move(214 + dx / 2, 8);

  EditWav->resize(333 + dx, EditWav->height());
  EditMP3->resize(333 + dx, EditMP3->height());
  sbWavOpen->move(388 + dx, 20);
  sbMP3Save->move(388 + dx, 44);
  LabelQueue->resize(225 + dx, LabelQueue->height());
  int left = 279 + dx;
  for (QToolButton* b : {sbAddFiles, sbAddFolder, sbRemove, sbClearQueue, sbOpenOutput}) {
    b->move(left, 0);
    left += 22;
  }
  Image1->move(105 + dx / 2, 80 + dy / 2);
  // The status line is as tall as the desktop font needs.
  const int statusHeight = std::max(13, LabelStatus->fontMetrics().height());
  const int page = TabEncode->height() > 0 ? TabEncode->height() : 167 + dy;
  const int statusTop = std::max(132, page - 16 - 3 - statusHeight);
  LabelStatus->setGeometry(0, statusTop, TabEncode->width() > 0 ? TabEncode->width() - 2 : 413 + dx,
                           statusHeight);
  TableQueue->setGeometry(4, 70, 407 + dx, std::max(40, statusTop - 2 - 70));

  // The cover preview takes the Tags page's extra room; its buttons stay
  // below it.
  TagImage->setGeometry(308, 4, 100 + dx, 101 + dy);
  sbIncludeImage->move(288 + dx / 2, 109 + dy);
  sbClearImage->move(288 + dx / 2, 134 + dy);
  ShowTagPicture();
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
  else ShowTagPicture();
  if (!FQueueFolder.empty()) RestoreQueue(FQueueFolder);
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
  // A queue shows its folder in the box; the box's text is not a file then.
  if (!FQueue.Empty()) return;
  // "Finished!" or a failure belongs to the file that was encoded, not to the
  // one now named.
  if (FStatusShowsRun && !Running()) {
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

void TFmMain::TagBoxChange() {
  if (FQueue.Empty()) return;
  FQueue.SetShared(SnapshotJob().Files.front().Tags);
  FQueueModel->Refresh();
}

void TFmMain::FileDrop1Drop(filedrop::TFileDrop& /*sender*/) {
  if (Running()) return;  // the running job keeps its files
  TakeFiles(FileDrop1->Files(), FileDrop1->Items());
}

// One file, dropped or chosen, goes into the WAV box whatever it is (Encode
// refuses what is no WAV, saying why). Several make a new queue of the audio
// files among them, the others listed as skipped; a single audio file among
// them goes into the box.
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
  FQueue.Clear();
  FQueueRoots.clear();
  FSkipped.clear();
  FPassedOver = 0;
  AddToQueue(files, roots);
  // A folder queued on its own is the one the next start restores.
  FQueueFolder = roots.size() == 1 && IsExistingFolder(roots.front()) ? roots.front() : std::string();
}

void TFmMain::AddToQueue(const std::vector<std::string>& files, const std::vector<std::string>& roots) {
  if (files.empty() || Running()) return;
  std::vector<std::string> all;
  // The WAV the box names starts the queue it grows into.
  if (FQueue.Empty()) {
    const std::string wav = common::Trim(ToStd(EditWav->text()));
    if (IsExistingFile(wav)) {
      all.push_back(wav);
      FQueueRoots.push_back(wav);
    }
  }
  all.insert(all.end(), files.begin(), files.end());
  FQueueRoots.insert(FQueueRoots.end(), roots.begin(), roots.end());
  const job::EncoderSettings settings = SnapshotEncoder();
  std::vector<std::string> ownTracks;
  // Planned without the shared boxes, so that what the plan gives a file is
  // its own; the queue adds the boxes.
  const job::AlbumPlan plan = job::PlanAlbum(all, {.Roots = FQueueRoots}, {}, [&](const std::string& f) {
    job::ProbeResult r = job::ProbeAudioFile(f, settings);
    if (!r.Track.empty()) ownTracks.push_back(f);
    return r;
  });
  FQueue.Add(plan, ownTracks);
  FPassedOver += plan.PassedOver.size();
  FQueue.SetShared(SnapshotJob().Files.front().Tags);
  FQueueModel->Reset();
  ShowQueue();
}

void TFmMain::RestoreQueue(const std::string& folder) {
  if (!IsExistingFolder(folder)) {
    FQueueShown = true;
    EditWav->blockSignals(true);
    EditWav->setText(ToQ(folder));
    EditWav->blockSignals(false);
    LabelStatus->setText(QStringLiteral("Encode is off: the queued folder %1 is gone").arg(ToQ(folder)));
    FStatusShowsRun = true;
    EncodeBtn->setEnabled(false);
    return;
  }
  std::vector<std::string> files;
  filedrop::ExpandFolder(folder, files);
  FQueue.Clear();
  FQueueRoots.clear();
  AddToQueue(files, {folder});
  if (FQueue.QueuedCount() == 0) {
    LabelStatus->setText(QStringLiteral("Encode is off: no audio files left in %1").arg(ToQ(folder)));
    FStatusShowsRun = true;
  }
}

void TFmMain::ShowQueue() {
  const bool queue = !FQueue.Empty();
  TableQueue->setVisible(queue);
  Image1->setVisible(!queue);
  LabelQueue->setVisible(queue || !FSkipped.empty());
  const std::size_t queued = FQueue.QueuedCount();
  const std::size_t skipped = FQueue.Size() - queued + FSkipped.size();
  QString summary = QStringLiteral("%1 files queued").arg(queued);
  if (skipped > 0) summary += QStringLiteral(", %1 skipped").arg(skipped);
  // Pictures, cue sheets and the like a folder holds are no one's concern.
  if (FPassedOver > 0) summary += QStringLiteral(", passed over: %1 other files").arg(FPassedOver);
  LabelQueue->setText(summary);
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
      EditWav->blockSignals(true);
      EditWav->setText(ToQ(shown));
      EditWav->blockSignals(false);
      EditMP3->blockSignals(true);
      EditMP3->clear();
      EditMP3->blockSignals(false);
    }
    EditMP3->setPlaceholderText(QStringLiteral("Output folder (empty: beside each WAV)"));
    if (FStatusShowsRun && !Running()) LabelStatus->clear();
  } else {
    EditMP3->setPlaceholderText(QString());
  }
  UpdateEncodeEnabled();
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
  EditWav->blockSignals(true);
  EditWav->clear();
  EditWav->blockSignals(false);
  EditMP3->blockSignals(true);
  EditMP3->clear();
  EditMP3->blockSignals(false);
  ShowQueue();
}

void TFmMain::UpdateEncodeEnabled() {
  if (Running()) return;
  if (FQueueShown) {
    EncodeBtn->setEnabled(FQueue.QueuedCount() > 0);
    return;
  }
  EncodeBtn->setEnabled(IsExistingFile(ToStd(EditWav->text())) && !EditMP3->text().isEmpty());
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
  const auto chosen = OpenFileDialog(this, DialogKind::OpenWav, ToQ(common::FolderPart(wav)),
                                     ToQ(common::FileNamePart(wav)), QString::fromLatin1(encoder::kInputFileFilter));
  if (!chosen) return;
  std::vector<std::string> files;
  for (const QString& f : SplitChosenFiles(*chosen)) files.push_back(ToStd(f));
  // A queue grows by what is chosen; otherwise the choice decides.
  if (!FQueue.Empty()) AddToQueue(files, files);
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
  const auto chosen = OpenFileDialog(this, DialogKind::OpenWav, QString(), QString(),
                                     QString::fromLatin1(encoder::kInputFileFilter));
  if (!chosen) return;
  std::vector<std::string> files;
  for (const QString& f : SplitChosenFiles(*chosen)) files.push_back(ToStd(f));
  AddToQueue(files, files);
}

void TFmMain::sbAddFolderClick() {
  if (Running()) return;
  const auto folder = OpenFileDialog(this, DialogKind::ChooseFolder, QString(), QString(), QString());
  if (!folder) return;
  std::vector<std::string> files;
  filedrop::ExpandFolder(ToStd(*folder), files);
  const bool wasEmpty = FQueue.Empty() && !IsExistingFile(ToStd(EditWav->text()));
  AddToQueue(files, {ToStd(*folder)});
  // A folder queued on its own is the one the next start restores.
  if (wasEmpty) FQueueFolder = ToStd(*folder);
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
  ClearQueue();
  LabelStatus->setText(QStringLiteral("Drag / Drop enabled"));
}

void TFmMain::sbOpenOutputClick() {
  if (!FOutputFolder.empty()) ShowFolder(this, ToQ(FOutputFolder));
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
  // One file's own number; a queue numbers its files itself.
  t.Track = common::Trim(ToStd(EditTrack->text()));
  order.Files.push_back(std::move(task));
  // The picture the view holds goes in (the built-in one when the configured
  // file could not be loaded at start).
  if (!FTagImagePath.empty()) {
    order.Cover = FTagPicture.ToBitmap();
    order.CoverCopyFile = "APIC.jpg";
  }
  order.EncodedBy = kCaption;
  return order;
}

void TFmMain::EncodeBtnClick() {
  // Enter and the button both come here; no run starts inside another, nor
  // from the tagging step's event processing.
  if (Running()) return;
  if (FQueueShown) {
    if (FQueue.QueuedCount() == 0) return;
    job::JobOrder order = SnapshotJob();
    FQueue.SetShared(order.Files.front().Tags);
    // The targets follow the output folder box as it is now; probed again,
    // since a file may have changed since it was queued.
    job::AlbumOptions options;
    options.OutputFolder = common::Trim(ToStd(EditMP3->text()));
    options.Roots = FQueueRoots;
    const job::AlbumPlan plan = job::PlanAlbum(QueuedFiles(), options, {}, [&](const std::string& f) {
      return job::ProbeAudioFile(f, order.Encoder);
    });
    for (const job::SkippedFile& s : plan.Skipped)
      for (std::size_t r = 0; r < FQueue.Size(); ++r)
        if (FQueue.Rows()[r].Wav == s.File) FQueue.Skip(r, s.Reason);
    std::map<std::string, const job::FileTask*> planned;
    for (const job::FileTask& t : plan.Files) planned[t.Wav] = &t;
    order.Files = FQueue.Tasks();
    for (job::FileTask& t : order.Files) {
      const job::FileTask* p = planned.at(t.Wav);
      t.Mp3 = p->Mp3;
      t.CreateFolder = p->CreateFolder;
      t.Weight = p->Weight;
    }
    FQueueModel->Reset();
    ShowQueue();
    if (order.Files.empty()) {
      ErrorBox(this, QStringLiteral("None of the queued files can be encoded any more."));
      return;
    }
    order.Workers = FJobs;
    FOutputFolder = options.OutputFolder.empty() ? common::FolderPart(order.Files.front().Mp3)
                                                 : fs::absolute(options.OutputFolder).string();
    ++FRunsStarted;
    FStatusShowsRun = true;
    FFilesBegun = 0;
    FFilesTotal = order.Files.size();
    FQueue.RunBegun();
    FQueueModel->Refresh();
    LameCoder.SetMPEGVersion(order.Encoder.Version);
    PageControl->setCurrentIndex(0);
    StartJob(std::move(order));
    return;
  }
  FFilesTotal = 1;
  const std::string wav = ToStd(EditWav->text());
  // The encoder's own probe, so the window never passes a file its run
  // refuses.
  const encoder::AudioInfo info = encoder::ProbeAudio(wav, job::RawShapeFor(SnapshotEncoder()));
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
  FOutputFolder = common::FolderPart(mp3);
  LameCoder.SetMPEGVersion(order.Encoder.Version);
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
           ComboBoxGenre, EditComposer, EditComment, sbIncludeImage, sbClearImage, ComboBoxVersion, ComboBoxChan,
           ComboBoxKwa, ComboBoxBit, cbPrivate, cbCRC, cbCopyRight, cbOriginal, sbAddFiles, sbAddFolder, sbRemove,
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
  LabelStatus->setText(QStringLiteral("Encoding failed"));
  CaptionedErrorBox(this, QString::fromLatin1(kCaption), Application::ExceptionText(ToQ(error.what())));
}

void TFmMain::LameCoderBeginProcess() {
  // A cancel that came first has already said so.
  if (FPhase != Phase::Encoding) return;
  ProBar->show();
  CancelBtn->setEnabled(true);
  LabelStatus->setText(QStringLiteral("Encoding..."));
}

void TFmMain::LameCoderProgress(std::uint16_t percentComplete) {
  ProBar->setValue(percentComplete);
  if (FFilesTotal > 1 && FPhase == Phase::Encoding) {
    QString status = QStringLiteral("Encoding file %1 of %2").arg(FFilesBegun).arg(FFilesTotal);
    if (const std::string left = job::TimeLeft(FRunClock.elapsed(), percentComplete); !left.empty())
      status += QStringLiteral(", %1 left").arg(ToQ(left));
    LabelStatus->setText(status + QStringLiteral("..."));
  }
}

void TFmMain::QueueFileBegin(std::size_t index) {
  ++FFilesBegun;
  if (!FQueueShown) return;
  FQueue.FileBegun(index);
  FQueueModel->Refresh();
  if (FFilesTotal > 1 && FPhase == Phase::Encoding)
    LabelStatus->setText(QStringLiteral("Encoding file %1 of %2...").arg(FFilesBegun).arg(FFilesTotal));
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
  LabelStatus->setText(QLatin1String(kStatusCancelled));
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
    if (FPhase == Phase::Encoding && CancelBtn->isEnabled()) Application::Guarded([this] { CancelBtnClick(); });
    else if (FPhase == Phase::Idle && FQueueShown) Application::Guarded([this] { sbClearQueueClick(); });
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
      PanelVersion->setGeometry(0, TabSettings->height() - 29, TabSettings->width(), 29);
    }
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
      FQueueFolder = ini.ReadString("Files", "QueueFolder", "");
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
    // The album folder the queue came from, planned again at the next start.
    const std::string queueFolder = FQueueShown ? FQueueFolder : std::string();
    if (!queueFolder.empty() || ini.ValueExists("Files", "QueueFolder"))
      ini.WriteString("Files", "QueueFolder", queueFolder);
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

// The preview shows what goes into the MP3s: the configured picture at its
// own aspect ratio, or "No cover" when none is configured.
void TFmMain::ShowTagPicture() {
  if (!FControlsMade) return;
  if (FTagImagePath.empty() || FTagPicture.Empty()) {
    TagImage->setPixmap(QPixmap());
    TagImage->setText(QStringLiteral("No cover"));
    return;
  }
  const imaging::PackedRgb rgb = imaging::PackRgb888(FTagPicture.Pixels());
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
  LabelStatus->setText(QStringLiteral("Submitting tags..."));
}

}  // namespace app
