// The window's controls: where each stands at the design size, what it says
// (caption, mnemonic, tooltip, accessible name), the order Tab visits them,
// and where they go when the window grows. The handlers are in FmMain.cpp.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>

#include "app/Application.h"
#include "app/Artwork.h"
#include "app/FmMain.h"
#include "app/QtText.h"
#include "app/QueueModel.h"
#include "job/EncoderChoices.h"
#include "job/Loudness.h"
#include "job/StatusText.h"
#include "job/TagFormat.h"
#include "id3/ID3V1.h"

namespace app {
namespace {

// A queued file's name says most at both ends: the folder or sheet it
// belongs to, and the file or track ("Album.cue #03") it is.
class ElideMiddleDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->textElideMode = Qt::ElideMiddle;
  }
};

// The design was drawn for a desktop font whose lines are 14 pixels high (9
// points at 96 dpi); a smaller font keeps the design as it is.
double FontScale(const QFont& font) { return std::max(1.0, QFontMetrics(font).height() / 14.0); }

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

QCheckBox* MakeCheck(QWidget* parent, const char* name, int left, int top, int width, int height,
                     const char* text, const char* hint) {
  auto* check = Make<QCheckBox>(parent, name, left, top, width, height);
  check->setText(QString::fromLatin1(text));
  check->setToolTip(QString::fromLatin1(hint));
  return check;
}

QComboBox* MakeList(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* list = Make<QComboBox>(parent, name, left, top, width, height);
  list->setEditable(false);
  return list;
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, int left, int top, int width,
                            int height, const QIcon& picture, int pictureSize = 16) {
  auto* button = Make<QToolButton>(parent, name, left, top, width, height);
  button->setAutoRaise(true);
  // Reachable by Tab like every other control.
  button->setFocusPolicy(Qt::StrongFocus);
  button->setIcon(picture);
  button->setIconSize(QSize(pictureSize, pictureSize));
  return button;
}

// The list of standard genres, without the numbers ID3v1 gives them.
QStringList StandardGenres() {
  QStringList genres;
  for (std::string_view g : id3::ID3V1Genres) genres << ToQ(g.substr(g.find(") ") + 2));
  return genres;
}

}  // namespace

template <class Sender, class Signal>
void TFmMain::ConnectHandler(Sender* sender, Signal signal, void (TFmMain::*handler)()) {
  connect(sender, signal, this, [this, handler] { Application::Guarded([&] { (this->*handler)(); }); });
}

void TFmMain::CreateControls() {
  setObjectName(QStringLiteral("FmMain"));
  setWindowTitle(QString::fromLatin1(kCaption));
  setWindowIcon(ProgramIcon());
  // The design size is the smallest: at it the window looks as it always
  // has, and a larger window gives the room to the queue and the cover.
  FScale = FontScale(font());
  setMinimumSize(Px(423), Px(239));
  resize(Px(423), Px(239));
  move(417, 275);
  // The desktop's font and size, as the user set them.
  setAutoFillBackground(true);

  PanelBottom = Make<QFrame>(this, "PanelBottom", 0, 198, 423, 41);
  PanelBottom->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  EncodeBtn = Make<QPushButton>(PanelBottom, "EncodeBtn", 118, 8, 90, 25);
  EncodeBtn->setText(QStringLiteral("Encode"));
  EncodeBtn->setIcon(GlyphIcon(Glyph::Ok));
  EncodeBtn->setDefault(true);
  CancelBtn = Make<QPushButton>(PanelBottom, "CancelBtn", 214, 8, 90, 25);
  CancelBtn->setText(QStringLiteral("Cancel"));
  CancelBtn->setIcon(GlyphIcon(Glyph::Cancel));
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
  sbWavOpen = MakeToolButton(TabEncode, "sbWavOpen", 388, 20, 23, 22, GlyphIcon(Glyph::Folder));
  sbWavOpen->setToolTip(QStringLiteral("Open wave-file to encode (Ctrl+O)"));
  sbMP3Save = MakeToolButton(TabEncode, "sbMP3Save", 388, 44, 23, 22, GlyphIcon(Glyph::Disk));
  sbMP3Save->setToolTip(QStringLiteral("Save encoded MP3 as... (Ctrl+S)"));
  Image1 = Make<QLabel>(TabEncode, "Image1", 105, 80, 204, 36);
  ShowLogo(Image1);
  Image1->installEventFilter(this);
  LabelStatus = Make<QLabel>(TabEncode, "LabelStatus", 0, 132, 413, 13);
  LabelStatus->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  LabelStatus->setText(QLatin1String(job::kStatusReady));
  // A queue of several files shows in place of the logo, with its buttons
  // above the boxes.
  LabelQueue = Make<QLabel>(TabEncode, "LabelQueue", 52, 2, 225, 15);
  LabelQueue->hide();
  // The platform style's own icons: drawn sharp at any scale.
  const auto queueButton = [&](const char* name, int left, QStyle::StandardPixmap picture, const char* tip) {
    auto* b = MakeToolButton(TabEncode, name, left, 0, 22, 19, style()->standardIcon(picture), 14);
    b->setToolTip(QString::fromLatin1(tip));
    return b;
  };
  sbAddFiles = queueButton("sbAddFiles", 279, QStyle::SP_FileIcon, "Add files to the queue");
  sbAddFolder = queueButton("sbAddFolder", 301, QStyle::SP_DirIcon, "Add a folder to the queue");
  sbRemove = queueButton("sbRemove", 323, QStyle::SP_TrashIcon, "Remove the selected files from the queue (Delete)");
  sbClearQueue = queueButton("sbClearQueue", 345, QStyle::SP_DialogResetButton, "Clear the queue (Escape)");
  sbOpenOutput = queueButton("sbOpenOutput", 367, QStyle::SP_DirOpenIcon, "Open the folder the MP3s went to");
  sbOpenOutput->setEnabled(false);
  TableQueue = Make<QTableView>(TabEncode, "TableQueue", 4, 70, 407, 60);
  FQueueModel = new QueueModel(FQueue, this);
  FQueueModel->SelectedRows = [this] { return SelectedQueueRows(); };
  FQueueModel->OnChanged = [this] { ShowQueue(); };
  // The status line has room for the forms a date takes, not the whole rule.
  FQueueModel->OnRefused = [this](job::QueueColumn column, const std::string&) {
    if (column == job::QueueColumn::Year)
      ShowStatus(QStringLiteral("Not taken: the Year column takes ") + QString::fromLatin1(job::kDateForms));
  };
  TableQueue->setModel(FQueueModel);
  // The cover preview follows the selected row.
  connect(TableQueue->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { Application::Guarded([this] { ShowTagPicture(); }); });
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
  // The tag columns share the room; the number and track fit their text and
  // the status keeps a width of its own (its whole text is in the tooltip).
  QHeaderView* header = TableQueue->horizontalHeader();
  header->setSectionResizeMode(QHeaderView::Stretch);
  for (job::QueueColumn c : {job::QueueColumn::Number, job::QueueColumn::Track, job::QueueColumn::Disc,
                             job::QueueColumn::Year})
    header->setSectionResizeMode(static_cast<int>(c), QHeaderView::ResizeToContents);
  header->setSectionResizeMode(static_cast<int>(job::QueueColumn::Status), QHeaderView::Interactive);
  header->resizeSection(static_cast<int>(job::QueueColumn::Status), header->fontMetrics().horizontalAdvance(QStringLiteral("not started")) + 16);
  header->setStretchLastSection(false);
  TableQueue->setItemDelegateForColumn(static_cast<int>(job::QueueColumn::File), new ElideMiddleDelegate(TableQueue));
  TableQueue->setWordWrap(false);
  // Tab leaves the table for the next control, as in other item views;
  // the arrow keys move between cells.
  TableQueue->setTabKeyNavigation(false);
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
  // Four rows of long boxes, a row of the short ones (year, track, disc) with
  // the genre list across the page, then composer and comment beside the
  // cover's buttons; LayoutTagsPage places them by the captions' widths.
  EditTitle = MakeEdit(TabTags, "EditTitle", 68, 4, 201, 21, "The title; not included when empty");
  EditArtist = MakeEdit(TabTags, "EditArtist", 68, 26, 201, 21, "The performing artist; not included when empty");
  EditAlbum = MakeEdit(TabTags, "EditAlbum", 68, 48, 201, 21, "The album; not included when empty");
  EditAlbumArtist = MakeEdit(TabTags, "EditAlbumArtist", 68, 70, 201, 21,
                             "The album's artist, the same for every file; not included when empty");
  EditYear = MakeEdit(TabTags, "EditYear", 68, 92, 44, 21, "The year of the recording; not included when empty");
  EditTrack = MakeEdit(TabTags, "EditTrack", 156, 92, 44, 21,
                       "The track number of one file (\"3\" or \"3/12\"); a queue numbers its own files");
  EditDisc = MakeEdit(TabTags, "EditDisc", 232, 92, 36, 21,
                      "The disc number of one file (\"1\" or \"1/2\"); a queue takes each file's disc from "
                      "folders named CD1, CD2...");
  ComboBoxGenre = Make<QComboBox>(TabTags, "ComboBoxGenre", 308, 92, 101, 21);
  ComboBoxGenre->setEditable(true);
  ComboBoxGenre->setInsertPolicy(QComboBox::NoInsert);
  ComboBoxGenre->addItems(StandardGenres());
  ComboBoxGenre->setCurrentIndex(-1);
  // The box is narrow; its list shows the names whole.
  ComboBoxGenre->view()->setMinimumWidth(ComboBoxGenre->view()->sizeHintForColumn(0) +
                                         ComboBoxGenre->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8);
  ComboBoxGenre->setToolTip(QStringLiteral("The genre: pick a standard one or type your own; not included when empty"));
  EditGenre = ComboBoxGenre->lineEdit();
  EditGenre->setObjectName(QStringLiteral("EditGenre"));
  EditGenre->setToolTip(ComboBoxGenre->toolTip());
  EditComposer = MakeEdit(TabTags, "EditComposer", 68, 114, 201, 21, "The composer; not included when empty");
  EditComment = MakeEdit(TabTags, "EditComment", 68, 136, 201, 21, "A comment; not included when empty");
  // At the left edge, as on the Encode page.
  Label6 = MakeLabel(TabTags, "Label6", 4, 8, 20, 13, "&Title", EditTitle);
  Label8 = MakeLabel(TabTags, "Label8", 4, 30, 23, 13, "&Artist", EditArtist);
  Label9 = MakeLabel(TabTags, "Label9", 4, 52, 29, 13, "Al&bum", EditAlbum);
  LabelAlbumArtist = MakeLabel(TabTags, "LabelAlbumArtist", 4, 74, 54, 13, "Album a&rtist", EditAlbumArtist);
  Label10 = MakeLabel(TabTags, "Label10", 4, 96, 22, 13, "&Year", EditYear);
  Label15 = MakeLabel(TabTags, "Label15", 120, 96, 30, 13, "Trac&k", EditTrack);
  LabelDisc = MakeLabel(TabTags, "LabelDisc", 206, 96, 20, 13, "&Disc", EditDisc);
  Label11 = MakeLabel(TabTags, "Label11", 274, 96, 29, 13, "&Genre", ComboBoxGenre);
  Label12 = MakeLabel(TabTags, "Label12", 4, 118, 47, 13, "C&omposer", EditComposer);
  Label13 = MakeLabel(TabTags, "Label13", 4, 140, 44, 13, "Co&mment", EditComment);
  TagImage = Make<QLabel>(TabTags, "TagImage", 308, 4, 100, 84);
  TagImage->setAlignment(Qt::AlignCenter);
  TagImage->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
  sbIncludeImage = MakeToolButton(TabTags, "sbIncludeImage", 288, 114, 121, 21, GlyphIcon(Glyph::Folder));
  sbIncludeImage->setText(QStringLiteral("C&hoose cover..."));
  sbIncludeImage->setToolTip(QStringLiteral("Choose the picture every MP3 gets as its cover"));
  sbIncludeImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  sbClearImage = MakeToolButton(TabTags, "sbClearImage", 288, 136, 121, 21, GlyphIcon(Glyph::NoEntry));
  sbClearImage->setText(QStringLiteral("C&lear cover"));
  sbClearImage->setToolTip(QStringLiteral("No cover in the MP3s"));
  sbClearImage->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  TabTags->installEventFilter(this);

  TabSettings = new QWidget;
  TabSettings->setObjectName(QStringLiteral("TabSettings"));
  PageControl->addTab(TabSettings, QStringLiteral("MP3 Settings"));
  // Two columns: the lists on the left, the frame flags, the verify pass and
  // ReplayGain on the right; the bit-rate row is below the right column, so
  // the VBR levels' long names fit.
  ComboBoxVersion = MakeList(TabSettings, "ComboBoxVersion", 96, 2, 81, 21);
  ComboBoxVersion->addItems({QStringLiteral("MPEG_I"), QStringLiteral("MPEG_II")});
  ComboBoxVersion->setToolTip(QStringLiteral("MPEG version 1 is the most common"));
  ComboBoxChan = MakeList(TabSettings, "ComboBoxChan", 96, 24, 97, 21);
  ComboBoxChan->setToolTip(QStringLiteral("How the channels are stored"));
  ComboBoxKwa = MakeList(TabSettings, "ComboBoxKwa", 96, 46, 81, 21);
  ComboBoxKwa->addItems({QStringLiteral("High"), QStringLiteral("Normal"), QStringLiteral("Low"),
                         QStringLiteral("Voice")});
  ComboBoxKwa->setToolTip(QStringLiteral("The encoder's effort: High is the best sound"));
  ComboBoxRate = MakeList(TabSettings, "ComboBoxRate", 96, 90, 130, 21);
  ComboBoxRate->addItems({QStringLiteral("Constant bit rate"), QStringLiteral("VBR quality")});
  ComboBoxRate->setToolTip(
      QStringLiteral("Constant bit rate: every frame at one rate; VBR quality: the rate follows the music"));
  // The bit-rate list and the VBR levels share a row; the rate control shows one.
  ComboBoxBit = MakeList(TabSettings, "ComboBoxBit", 96, 112, 81, 21);
  ComboBoxBit->setToolTip(QStringLiteral("The bit rate of every frame"));
  ComboBoxVbr = MakeList(TabSettings, "ComboBoxVbr", 96, 112, 230, 21);
  for (const job::VbrLevel& level : job::kVbrLevels) ComboBoxVbr->addItem(ToQ(job::VbrLabel(level.Quality)));
  ComboBoxVbr->setToolTip(QStringLiteral("The VBR quality level: V0 is the best sound and the largest file"));
  ComboBoxTagFormat = MakeList(TabSettings, "ComboBoxTagFormat", 96, 68, 170, 21);
  for (const char* name : job::kTagFormatNames) ComboBoxTagFormat->addItem(QString::fromLatin1(name));
  ComboBoxTagFormat->setToolTip(
      QStringLiteral("ID3v2.4 for current players; ID3v2.3 for older players, car stereos and Windows Explorer"));
  Label14 = MakeLabel(TabSettings, "Label14", 16, 6, 35, 13, "&Version", ComboBoxVersion);
  Label7 = MakeLabel(TabSettings, "Label7", 16, 28, 44, 13, "C&hannels", ComboBoxChan);
  Label5 = MakeLabel(TabSettings, "Label5", 16, 50, 32, 13, "&Quality", ComboBoxKwa);
  LabelRate = MakeLabel(TabSettings, "LabelRate", 16, 94, 60, 13, "Rate &control", ComboBoxRate);
  Label3 = MakeLabel(TabSettings, "Label3", 16, 116, 30, 13, "&Bitrate", ComboBoxBit);
  Label4 = MakeLabel(TabSettings, "Label4", 183, 116, 24, 13, "Kbps");
  LabelVbr = MakeLabel(TabSettings, "LabelVbr", 16, 116, 60, 13, "VBR q&uality", ComboBoxVbr);
  {
    QByteArray caption = QByteArray("&") + job::kTagFormatLabel;
    LabelTagFormat = MakeLabel(TabSettings, "LabelTagFormat", 16, 72, 60, 13, caption.constData(), ComboBoxTagFormat);
  }
  cbPrivate = MakeCheck(TabSettings, "cbPrivate", 284, 2, 97, 17, "&Private", "Sets the private bit of every frame");
  cbCRC = MakeCheck(TabSettings, "cbCRC", 284, 20, 97, 17, "C&RC check", "Protects every frame with a checksum");
  cbCopyRight = MakeCheck(TabSettings, "cbCopyRight", 284, 38, 97, 17, "Cop&yright", "Marks the audio as copyrighted");
  cbOriginal = MakeCheck(TabSettings, "cbOriginal", 284, 56, 97, 17, "&Original",
                         "Marks the audio as the original, not a copy");
  cbVerify = MakeCheck(TabSettings, "cbVerify", 284, 74, 127, 17, "V&erify each MP3",
                       "Decodes each finished MP3 and checks it is whole; one that is not is reported as failed");
  LabelGain = MakeLabel(TabSettings, "LabelGain", 240, 94, 60, 13, "Replay&Gain");
  ComboBoxGain = MakeList(TabSettings, "ComboBoxGain", LabelGain->geometry().right() + 6, 91, 0, 21);
  ComboBoxGain->addItems({QStringLiteral("Off"), QStringLiteral("Track"), QStringLiteral("Album")});
  ComboBoxGain->resize(411 - ComboBoxGain->x(), 21);
  ComboBoxGain->setToolTip(QStringLiteral(
      "Writes ReplayGain tags, so players play each track (or each album, one folder) at one loudness"));
  LabelGain->setBuddy(ComboBoxGain);
  LabelLoudness = MakeLabel(TabSettings, "LabelLoudness", 240, 116, 60, 13, "&Loudness");
  ComboBoxLoudness = MakeList(TabSettings, "ComboBoxLoudness", LabelLoudness->geometry().right() + 6, 113, 0, 21);
  for (const job::LoudnessChoice& choice : job::kLoudnessChoices) ComboBoxLoudness->addItem(QString::fromUtf8(choice.Label));
  ComboBoxLoudness->resize(411 - ComboBoxLoudness->x(), 21);
  ComboBoxLoudness->setToolTip(QStringLiteral(
      "Brings each MP3's audio to one loudness, its true peaks under -1 dBTP, as podcast apps ask"));
  LabelLoudness->setBuddy(ComboBoxLoudness);
  // The MP3s' names of a queue, from their tags; the preview beside the box
  // names the first queued file's MP3.
  EditNamePattern = MakeEdit(TabSettings, "EditNamePattern", 96, 135, 150, 21,
                             "The names of a queue's MP3s from their tags, e.g. %artist%/%album%/%track% - %title%; "
                             "empty: each MP3 named after its source");
  EditNamePattern->setPlaceholderText(QStringLiteral("as the sources"));
  LabelNamePattern = MakeLabel(TabSettings, "LabelNamePattern", 16, 139, 60, 13, "Output &names", EditNamePattern);
  LabelNamePreview = Make<QLabel>(TabSettings, "LabelNamePreview", 252, 135, 159, 21);
  LabelNamePreview->setTextFormat(Qt::PlainText);
  PanelVersion = Make<QLabel>(TabSettings, "PanelVersion", 0, 138, 415, 29);
  PanelVersion->setAlignment(Qt::AlignCenter);
  PanelVersion->setText(QStringLiteral("..."));
  TabSettings->installEventFilter(this);
  // A list starts with nothing selected until FormCreate or the settings pick.
  ComboBoxVersion->setCurrentIndex(-1);
  ComboBoxKwa->setCurrentIndex(-1);
  ComboBoxRate->setCurrentIndex(0);
  ComboBoxVbr->setCurrentIndex(job::kDefaultVbrQuality);
  ComboBoxTagFormat->setCurrentIndex(0);
  ComboBoxGain->setCurrentIndex(0);
  ComboBoxLoudness->setCurrentIndex(0);
  ComboBoxRateChange();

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
  // The queue shows the tag each file gets, so it follows the shared boxes;
  // what the user types into one wins over the sources' own values.
  for (QLineEdit* box : {EditTitle, EditArtist, EditAlbum, EditAlbumArtist, EditYear, EditTrack, EditDisc, EditGenre,
                         EditComposer, EditComment}) {
    ConnectHandler(box, &QLineEdit::textChanged, &TFmMain::TagBoxChange);
    connect(box, &QLineEdit::textEdited, this, [this, box] { Application::Guarded([&] { TagBoxEdited(box); }); });
  }
  connect(ComboBoxGenre, &QComboBox::activated, this,
          [this] { Application::Guarded([&] { TagBoxEdited(EditGenre); }); });
  ConnectHandler(EditWav, &QLineEdit::editingFinished, &TFmMain::EditWavEditingFinished);
  // The boxes a run checks before it starts, and what their values give.
  ConnectHandler(EditYear, &QLineEdit::textChanged, &TFmMain::CheckRunBoxes);
  ConnectHandler(EditNamePattern, &QLineEdit::textChanged, &TFmMain::CheckRunBoxes);
  ConnectHandler(EditMP3, &QLineEdit::textChanged, &TFmMain::ShowNamePreview);
  // activated, not currentIndexChanged: only the user's pick runs the handler;
  // the settings select the stored version without rebuilding the bit rates.
  ConnectHandler(ComboBoxVersion, &QComboBox::activated, &TFmMain::ComboBoxVersionChange);
  // Any change, the settings' too: the row shows the list the choice uses.
  ConnectHandler(ComboBoxRate, &QComboBox::currentIndexChanged, &TFmMain::ComboBoxRateChange);
  // The open and save buttons' keys, wherever the focus is.
  auto* openKey = new QShortcut(QKeySequence::Open, this);
  openKey->setObjectName(QStringLiteral("OpenShortcut"));
  ConnectHandler(openKey, &QShortcut::activated, &TFmMain::sbWavOpenClick);
  auto* saveKey = new QShortcut(QKeySequence::Save, this);
  saveKey->setObjectName(QStringLiteral("SaveShortcut"));
  ConnectHandler(saveKey, &QShortcut::activated, &TFmMain::sbMP3SaveClick);
  // Ctrl+Tab and Ctrl+Shift+Tab change the page from every control, the
  // buttons below the pages and the table included.
  for (const auto& [keys, step] : {std::pair{QKeySequence(Qt::CTRL | Qt::Key_Tab), 1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1},
                                   std::pair{QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), -1}}) {
    auto* pageKey = new QShortcut(keys, this);
    connect(pageKey, &QShortcut::activated, this, [this, step = step] {
      const int pages = PageControl->count();
      PageControl->setCurrentIndex((PageControl->currentIndex() + step + pages) % pages);
    });
  }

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
  ScaleDesign();
  FControlsMade = true;
  ShowTagPicture();
  ShowQueue();
  LayoutPages();
}

void TFmMain::ComboBoxRateChange() {
  const bool vbr = ComboBoxRate->currentIndex() == static_cast<int>(job::RateControl::Variable);
  for (QWidget* w : std::initializer_list<QWidget*>{Label3, ComboBoxBit, Label4}) w->setVisible(!vbr);
  for (QWidget* w : std::initializer_list<QWidget*>{LabelVbr, ComboBoxVbr}) w->setVisible(vbr);
}

// Tab runs as the eye reads each page: the page tabs, then top to bottom
// (a page's second column after its first), then Encode and Cancel. Controls
// on hidden pages are passed over.
void TFmMain::SetTabOrder() {
  const std::vector<QWidget*> order = {
      PageControl,   sbAddFiles,   sbAddFolder,    sbRemove,     sbClearQueue, sbOpenOutput,
      EditWav,       sbWavOpen,    EditMP3,        sbMP3Save,    TableQueue,   EditTitle,
      EditArtist,    EditAlbum,    EditAlbumArtist, EditYear,   EditTrack,    EditDisc,
      ComboBoxGenre, EditComposer, EditComment,    sbIncludeImage, sbClearImage,
      ComboBoxVersion, ComboBoxChan, ComboBoxKwa, ComboBoxTagFormat, ComboBoxRate, ComboBoxBit, ComboBoxVbr, cbPrivate, cbCRC,
      cbCopyRight,   cbOriginal,   cbVerify,       ComboBoxGain, ComboBoxLoudness, EditNamePattern, EncodeBtn,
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
      {cbOriginal, "Original"},      {cbVerify, "Verify each MP3"}, {PanelVersion, "Encoder version"}};
  for (const auto& [control, name] : named) control->setAccessibleName(QString::fromLatin1(name));
  TableQueue->setToolTip(QStringLiteral(
      "The files to encode and the tags each gets: type into a cell to change it (for every selected "
      "row); Alt+Up and Alt+Down move rows"));
  EncodeBtn->setToolTip(QStringLiteral("Encode (Enter)"));
  CancelBtn->setToolTip(QStringLiteral("Stop encoding, or the reading of files for the queue (Escape)"));
}

void TFmMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayoutPages();
}

int TFmMain::Px(int designPixels) const { return static_cast<int>(std::lround(designPixels * FScale)); }

// Every control as the design places it, at the desktop font's scale. A
// caption keeps the size it measured for itself, and the logo its drawing's.
void TFmMain::ScaleDesign() {
  if (FScale == 1.0) return;
  for (QWidget* container : {static_cast<QWidget*>(PanelBottom), TabEncode, TabTags, TabSettings}) {
    for (QWidget* c : container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      const QRect g = c->geometry();
      const auto* label = qobject_cast<const QLabel*>(c);
      if (c == Image1 || (label && !label->text().isEmpty())) c->move(Px(g.x()), Px(g.y()));
      else c->setGeometry(Px(g.x()), Px(g.y()), Px(g.width()), Px(g.height()));
    }
  }
}

void TFmMain::LayoutPages() {
  if (!FControlsMade) return;
  // The design's coordinates hold at the minimum size; dx and dy are the
  // room beyond it.
  const int dx = std::max(0, width() - minimumWidth());
  const int dy = std::max(0, height() - minimumHeight());
  const int bottom = height() - Px(41);
  PageControl->setGeometry(0, 0, width(), bottom);
  PanelBottom->setGeometry(0, bottom, width(), Px(41));
  EncodeBtn->move(Px(118) + dx / 2, Px(8));
  CancelBtn->move(Px(214) + dx / 2, Px(8));

  // The boxes start after the longer caption ("MP3 out" is as wide as the
  // design's room for it at the usual font).
  const int boxLeft = std::max(Px(52), std::max(Label1->geometry().right(), Label2->geometry().right()) + 4);
  for (QLineEdit* box : {EditWav, EditMP3})
    box->setGeometry(boxLeft, box->y(), Px(385) + dx - boxLeft, box->height());
  sbWavOpen->move(Px(388) + dx, Px(20));
  sbMP3Save->move(Px(388) + dx, Px(44));
  LabelQueue->resize(Px(225) + dx, LabelQueue->height());
  int left = Px(279) + dx;
  for (QToolButton* b : {sbAddFiles, sbAddFolder, sbRemove, sbClearQueue, sbOpenOutput}) {
    b->move(left, 0);
    left += Px(22);
  }
  Image1->move(Px(105) + dx / 2, Px(80) + dy / 2);
  // The status line is as tall as the desktop font needs.
  const int statusHeight = std::max(13, LabelStatus->fontMetrics().height());
  const int page = TabEncode->height() > 0 ? TabEncode->height() : Px(167) + dy;
  const int statusTop = std::max(Px(132), page - Px(16) - Px(3) - statusHeight);
  LabelStatus->setGeometry(0, statusTop, TabEncode->width() > 0 ? TabEncode->width() - 2 : Px(413) + dx,
                           statusHeight);
  TableQueue->setGeometry(Px(4), Px(70), Px(407) + dx, std::max(Px(40), statusTop - Px(2) - Px(70)));

  LayoutTagsPage(dx, dy);
  LayoutSettingsPage();
  ShowTagPicture();
}

// The version line stands on the page's bottom edge, as tall as its text;
// the output names row sits above it, below the lists, its preview taking
// the width the box leaves.
void TFmMain::LayoutSettingsPage() {
  if (!FControlsMade) return;
  const int pageWidth = TabSettings->width() > 0 ? TabSettings->width() : width();
  const int pageHeight = TabSettings->height() > 0 ? TabSettings->height() : Px(167);
  const int versionHeight = std::min(Px(29), PanelVersion->fontMetrics().height() + 2);
  PanelVersion->setGeometry(0, pageHeight - versionHeight, pageWidth, versionHeight);
  const int rowHeight = Px(21);
  const int top = std::max(Px(135), PanelVersion->y() - rowHeight - Px(2));
  const int right = pageWidth - Px(12);
  const int boxLeft = std::max(Px(96), LabelNamePattern->geometry().right() + 6);
  const int boxWidth = std::max(Px(120), (right - boxLeft) / 2);
  EditNamePattern->setGeometry(boxLeft, top, boxWidth, rowHeight);
  LabelNamePattern->move(Px(16), top + (rowHeight - LabelNamePattern->height()) / 2);
  const int previewLeft = EditNamePattern->geometry().right() + 7;
  LabelNamePreview->setGeometry(previewLeft, top, std::max(0, right - previewLeft), rowHeight);
  ShowNamePreview();
}

// The Tags page at the desktop's font: the boxes start after the widest
// caption of the left column, and the short boxes' row fits its captions,
// the genre list taking what is left. The cover preview takes the extra room
// of a larger window; the rows below it move down with its buttons.
void TFmMain::LayoutTagsPage(int dx, int dy) {
  const int kRowHeight = Px(21);
  const int kColumnRight = Px(269);  // the long boxes' right edge, left of the cover
  const int kPageRight = Px(409);
  const auto placeLabel = [&](QLabel* label, int left, int boxTop) {
    label->move(left, boxTop + (kRowHeight - label->height()) / 2);
  };
  int boxLeft = Px(68);
  for (QLabel* label : {Label6, Label8, Label9, LabelAlbumArtist, Label10, Label12, Label13})
    boxLeft = std::max(boxLeft, Px(4) + label->width() + 6);
  const std::pair<QLabel*, QLineEdit*> longRows[] = {
      {Label6, EditTitle}, {Label8, EditArtist}, {Label9, EditAlbum}, {LabelAlbumArtist, EditAlbumArtist}};
  int top = Px(4);
  for (const auto& [label, box] : longRows) {
    box->setGeometry(boxLeft, top, kColumnRight - boxLeft, kRowHeight);
    placeLabel(label, Px(4), top);
    top += kRowHeight + 1;
  }
  // The short boxes hold their longest usual text ("2024", "12/12", "1/2").
  top += dy;
  const QFontMetrics metrics = EditYear->fontMetrics();
  const auto boxWidth = [&](const char* sample, int least) {
    return std::max(least, metrics.horizontalAdvance(QString::fromLatin1(sample)) + 10);
  };
  EditYear->setGeometry(boxLeft, top, boxWidth("0000", Px(40)), kRowHeight);
  placeLabel(Label10, Px(4), top);
  int left = EditYear->geometry().right() + 7;
  using ShortBox = std::tuple<QLabel*, QWidget*, int>;
  for (const auto& [label, box, width] : {ShortBox{Label15, EditTrack, boxWidth("00/00", Px(40))},
                                          ShortBox{LabelDisc, EditDisc, boxWidth("0/0", Px(32))},
                                          ShortBox{Label11, ComboBoxGenre, 0}}) {
    placeLabel(label, left, top);
    left = label->geometry().right() + 4;
    const int w = box == ComboBoxGenre ? kPageRight + dx - left : width;
    box->setGeometry(left, top, w, kRowHeight);
    left += w + 6;
  }
  top += kRowHeight + 1;
  for (const auto& [label, box] : {std::pair<QLabel*, QLineEdit*>{Label12, EditComposer}, {Label13, EditComment}}) {
    box->setGeometry(boxLeft, top, kColumnRight - boxLeft, kRowHeight);
    placeLabel(label, Px(4), top);
    top += kRowHeight + 1;
  }
  TagImage->setGeometry(Px(308), Px(4), Px(100) + dx, EditYear->y() - Px(8));
  // The cover's buttons keep their right edge and grow leftwards to show
  // their captions whole.
  for (auto [button, row] : {std::pair{sbIncludeImage, EditComposer}, std::pair{sbClearImage, EditComment}}) {
    const int w = std::max(Px(121), button->sizeHint().width());
    button->setGeometry(Px(409) + dx / 2 - w, row->y(), w, kRowHeight);
  }
}

}  // namespace app
