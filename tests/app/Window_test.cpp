// The window at start, its lists, the file boxes and the Encode button's rule,
// the settings file, and the default error box.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTableView>
#include <QToolButton>

#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "app/Application.h"
#include "common/Paths.h"
#include "encoder/Lame_dll.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using app::BoxKind;

// Flattens the list into its entries in display order, so one comparison covers texts, order and
// count together; a list that was not filled gives an empty QStringList.
QStringList Items(const QComboBox* list) {
  QStringList items;
  for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
  return items;
}

// Computed from the clock, because the year box defaults to the current year and a fixed text
// would fail once the year turned.
QString ThisYear() { return QDate::currentDate().toString(QStringLiteral("yyyy")); }

// The position of a rate matters as much as its value, since the settings file and the tests
// select by index: 3 is "56", 5 is "80", 10 is "192", 13 is "320".
const QStringList kMpeg1Rates = {"32",  "40",  "48",  "56",  "64",  "80",  "96",
                                 "112", "128", "160", "192", "224", "256", "320"};
// Same length as the MPEG_I list, so a position valid in one is valid in the other while the value
// differs: 3 is "32", 10 is "112", 13 is "160".
const QStringList kMpeg2Rates = {"8",  "16", "24",  "32",  "40",  "48",  "56",
                                 "64", "80", "96", "112", "128", "144", "160"};

// Adds nothing to AppTest but the suite's name. The tests steer the window through settings_,
// dialogAnswer_ and confirmAnswer_, and read back what it showed from boxes_ and dialogs_.
class WindowTest : public AppTest {};

// No settings text is written first, so the values checked here are the window's own defaults.
// Later tests lean on them, for instance on bit-rate position 3.
TEST_F(WindowTest, StartsWithDefaultsWhenThereIsNoSettingsFile) {
  auto w = OpenWindow();
  // An ASSERT, because a window that is not usable has unfilled lists and the checks below would
  // fail for a reason that has nothing to do with defaults.
  ASSERT_TRUE(w->Usable());
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(w->windowTitle(), "Morvell's MP3 Encoder");
  EXPECT_EQ(QApplication::applicationName(), "MP3 Encoder");
  EXPECT_EQ(w->size(), QSize(423, 239));
  EXPECT_EQ(w->PageControl->currentWidget(), w->TabEncode);

  EXPECT_EQ(Items(w->ComboBoxVersion), QStringList({"MPEG_I", "MPEG_II"}));
  EXPECT_EQ(w->ComboBoxVersion->currentText(), "MPEG_I");
  EXPECT_EQ(Items(w->ComboBoxBit), kMpeg1Rates);
  EXPECT_EQ(w->ComboBoxBit->currentText(), "56");
  EXPECT_EQ(Items(w->ComboBoxKwa), QStringList({"High", "Normal", "Low", "Voice"}));
  EXPECT_EQ(w->ComboBoxKwa->currentText(), "High");
  EXPECT_EQ(Items(w->ComboBoxChan),
            QStringList({"Stereo", "Joint Stereo", "Dual Channel", "Mono"}));
  EXPECT_EQ(w->ComboBoxChan->currentText(), "Stereo");
  for (const QCheckBox* box : {w->cbPrivate, w->cbCRC, w->cbCopyRight, w->cbOriginal})
    EXPECT_FALSE(box->isChecked()) << box->objectName().toStdString();

  EXPECT_EQ(w->EditYear->text(), ThisYear());
  EXPECT_EQ(w->EditComment->text(), "Morvell's MP3 Encoder");
  for (const QLineEdit* box : {w->EditTitle, w->EditArtist, w->EditAlbum, w->EditGenre,
                               w->EditComposer, w->EditWav, w->EditMP3})
    EXPECT_TRUE(box->text().isEmpty()) << box->objectName().toStdString();
  // Both names are empty at this point, so the Encode rule cannot hold yet.
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  EXPECT_FALSE(w->CancelBtn->isEnabled());
  EXPECT_FALSE(w->ProBar->isVisible());
  EXPECT_EQ(w->LabelStatus->text(), "Drag / Drop enabled");
  // The text between and after these two fixed parts depends on the library that was loaded, so
  // the full caption is not compared.
  EXPECT_TRUE(w->PanelVersion->text().startsWith("LAME version: "));
  EXPECT_TRUE(w->PanelVersion->text().contains(" - engine "));
  // The built-in cover picture is in the view, but no path is configured.
  EXPECT_EQ(w->TagPicture().Width(), 100);
  EXPECT_EQ(w->TagPicture().Height(), 101);
  EXPECT_TRUE(w->TagImagePath().empty());
  EXPECT_EQ(w->SnapshotEncoder().Version, encoder::MPEG_VERSION::MPEG_I);
  // Checked while the window is still open, because closing it is what writes the settings.
  EXPECT_FALSE(fs::exists(settings_)) << "reading must not create the file";
}

// The file gets a title beforehand so that it can prove two things: an empty title box shows it
// was not read, and unchanged text shows it was not written.
TEST_F(WindowTest, WithoutTheEncoderLibraryOneBoxAndNoSettingsFile) {
  WriteText(settings_, "[User]\nTitle=kept\n");
  const std::string before = ReadText(settings_);
  // The library's loaded state belongs to the process and not to a window, so it is dropped first
  // and then loaded again from a folder that holds nothing.
  encoder::FreeEncoderLibraries();
  const fs::path empty = dir_ / "empty";
  fs::create_directories(empty);
  encoder::LoadEncoderLibraries(empty);
  // Guards the premise: if a library were found after all, the rest would be testing an ordinary
  // start.
  ASSERT_FALSE(encoder::LameDLLLoaded);

  // Built directly instead of through OpenWindow, so the one box counted below comes from the
  // constructor itself.
  auto w = std::make_unique<app::TFmMain>(settings_.string());
  EXPECT_FALSE(w->Usable());
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes_[0].caption, "Morvell's MP3 Encoder") << "every box has the window's caption";
  EXPECT_EQ(boxes_[0].text, "LAME_ENC.DLL not loaded!");
  // Nothing else of the start ran: no lists, no settings read.
  EXPECT_EQ(w->ComboBoxChan->count(), 0);
  EXPECT_EQ(w->ComboBoxBit->count(), 0);
  EXPECT_TRUE(w->EditTitle->text().isEmpty());
  // Destroyed before the file is read again, so a write during destruction would be caught as
  // well.
  w.reset();
  EXPECT_EQ(ReadText(settings_), before);
  // The library state outlives this test, so the result of loading from the empty folder is not
  // left standing.
  encoder::FreeEncoderLibraries();
}

// Switching the MPEG version refills the bit-rate list and puts back the old index. The value may
// change with it: position 10 is 192 under MPEG_I and 112 under MPEG_II, which has no 192 at all.
TEST_F(WindowTest, VersionSwitchKeepsThePositionNotTheValue) {
  auto w = OpenWindow();
  w->PageControl->setCurrentWidget(w->TabSettings);
  w->ComboBoxBit->setCurrentIndex(10);
  ASSERT_EQ(w->ComboBoxBit->currentText(), "192");

  // The user picks MPEG_II with the keyboard, as with the mouse.
  QTest::keyClick(w->ComboBoxVersion, Qt::Key_Down);
  ASSERT_EQ(w->ComboBoxVersion->currentText(), "MPEG_II");
  EXPECT_EQ(Items(w->ComboBoxBit), kMpeg2Rates);
  EXPECT_EQ(w->ComboBoxBit->currentText(), "112");
  EXPECT_EQ(w->SnapshotEncoder().Version, encoder::MPEG_VERSION::MPEG_II);

  // "Nothing selected" is a position too and has to survive the refill. QComboBox selects entry 0
  // by itself when items go into an empty list, so -1 must be put back explicitly.
  w->ComboBoxBit->setCurrentIndex(-1);
  QTest::keyClick(w->ComboBoxVersion, Qt::Key_Up);
  ASSERT_EQ(w->ComboBoxVersion->currentText(), "MPEG_I");
  EXPECT_EQ(Items(w->ComboBoxBit), kMpeg1Rates);
  EXPECT_EQ(w->ComboBoxBit->currentIndex(), -1);
  EXPECT_EQ(w->SnapshotEncoder().Version, encoder::MPEG_VERSION::MPEG_I);
}

TEST_F(WindowTest, Mp3NameFollowsEveryKeystrokeInTheWavBox) {
  auto w = OpenWindow();
  w->EditWav->setFocus();
  // keyClicks sends one key event per character, so the MP3 name is derived again after each one.
  // The end result shows that the half-typed names on the way leave nothing behind.
  QTest::keyClicks(w->EditWav, "/music/a.tar.wav");
  EXPECT_EQ(w->EditMP3->text(), "/music/a.tar.mp3");
  QTest::keyClick(w->EditWav, Qt::Key_Backspace);
  EXPECT_EQ(w->EditMP3->text(), "/music/a.tar.mp3") << "'.wa' is still an extension";
  // The WAV box now ends in ".wax": the extension is replaced whatever it is, not just when it
  // reads ".wav".
  QTest::keyClicks(w->EditWav, "x");
  EXPECT_EQ(w->EditMP3->text(), "/music/a.tar.mp3");

  // The MP3 box never touches the WAV box.
  QTest::keyClicks(w->EditMP3, "zz");
  EXPECT_EQ(w->EditWav->text(), "/music/a.tar.wax");
}

// Two paths are covered. An empty or blank MP3 box gets folder plus name, so "song.wav" becomes
// "/song.mp3"; a filled one gets the WAV text with its extension exchanged, so the same input
// becomes "song.mp3".
TEST_F(WindowTest, Mp3NameRules) {
  struct Row {
    const char* name;
    // What the MP3 box holds when the WAV name arrives. It only decides which path is taken; none
    // of its text, such as "/x/y.mp3", shows up in the result.
    const char* mp3Before;
    const char* wav;
    const char* mp3After;
  };
  // An extension is the part after the last dot, and that dot must come after the last slash.
  // "/my.music/song" therefore has none and gains ".mp3", while "a.tar.wav" loses just ".wav".
  const Row rows[] = {
      {"empty box takes folder and name", "", "/music/song.wav", "/music/song.mp3"},
      {"empty box, no folder gives the root", "", "song.wav", "/song.mp3"},
      {"blank box counts as empty", "  ", "song.wav", "/song.mp3"},
      {"filled box: extension replaced", "/x/y.mp3", "song.wav", "song.mp3"},
      {"no extension gets one", "/x/y.mp3", "/music/song", "/music/song.mp3"},
      {"dot in a folder only", "/x/y.mp3", "/my.music/song", "/my.music/song.mp3"},
      {"two extensions", "/x/y.mp3", "/m/a.tar.wav", "/m/a.tar.mp3"},
  };
  auto w = OpenWindow();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows in a row use "song.wav", and QLineEdit emits textChanged only if the text
    // differs. Clearing first makes the later setText a real change; blocking signals keeps the
    // clearing itself from deriving a name.
    w->EditWav->blockSignals(true);
    w->EditWav->clear();
    w->EditWav->blockSignals(false);
    // Must come before the WAV text is set, because the derivation looks at the MP3 box at that
    // moment.
    w->EditMP3->setText(row.mp3Before);
    w->EditWav->setText(row.wav);
    EXPECT_EQ(w->EditMP3->text().toStdString(), row.mp3After);
  }
}

TEST_F(WindowTest, EncodeIsEnabledOnlyForAnExistingWavAndAnMp3Name) {
  WriteWav(dir_ / "in.wav", 0.1);
  // A folder with a .wav name, to show that the rule asks for a regular file and not merely for a
  // path that exists or a fitting extension.
  fs::create_directories(dir_ / "folder.wav");
  struct Row {
    const char* name;
    fs::path wav;
    // Null keeps the name derived from the WAV box, while an empty string wipes it; the two must
    // not be merged.
    const char* mp3;  // set after the WAV box
    bool enabled;
  };
  // A single blank is enough of a name for the Encode rule, although the derivation treats a blank
  // box as empty. The relative row holds only while the current folder contains an in.wav.
  const Row rows[] = {
      {"existing file, derived name", dir_ / "in.wav", nullptr, true},
      {"existing file, blank name counts", dir_ / "in.wav", " ", true},
      {"existing file, no name", dir_ / "in.wav", "", false},
      {"missing file", dir_ / "missing.wav", nullptr, false},
      {"a folder is not a file", dir_ / "folder.wav", nullptr, false},
      {"relative name against the current folder", "in.wav", "out.mp3", true},
  };
  auto w = OpenWindow();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The WAV box goes first, since setting it derives a new MP3 name that would overwrite the
    // row's own. Rows two and three repeat the WAV text, so there it is the change in the MP3 box
    // that triggers the rule.
    w->EditWav->setText(QString::fromStdString(row.wav.string()));
    if (row.mp3 != nullptr) w->EditMP3->setText(row.mp3);
    EXPECT_EQ(w->EncodeBtn->isEnabled(), row.enabled);
  }
  // A file that appears later changes nothing until a box changes.
  w->EditWav->setText(QString::fromStdString((dir_ / "later.wav").string()));
  ASSERT_FALSE(w->EncodeBtn->isEnabled());
  // The button's state is worked out when a box changes and then kept; nothing watches the disk. A
  // new file is noticed at the next change of either box, here the MP3 name.
  WriteWav(dir_ / "later.wav", 0.1);
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  w->EditMP3->setText("x.mp3");
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
}

TEST_F(WindowTest, OpenButtonClearsTheStatusEvenWhenCancelledSaveButtonDoesNot) {
  auto w = OpenWindow();
  w->EditWav->setText("/music/in.wav");
  // An empty optional stands for a dialog the user cancelled.
  dialogAnswer_.reset();
  Click(w->sbWavOpen);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, app::DialogKind::OpenWav);
  // The dialog starts from the text in the box, split into folder and file name, even though
  // nothing here creates /music/in.wav.
  EXPECT_EQ(dialogs_[0].folder, "/music");
  EXPECT_EQ(dialogs_[0].file, "in.wav");
  EXPECT_TRUE(dialogs_[0].filter.startsWith("WAVE files (*.wav ")) << "WAV first";
  EXPECT_TRUE(dialogs_[0].filter.contains("All audio files (")) << "then every audio file the probe reads";
  EXPECT_EQ(w->LabelStatus->text(), "");
  // Cancelling leaves the name as it was; the status text above is the one thing the click
  // changed.
  EXPECT_EQ(w->EditWav->text(), "/music/in.wav");

  // The Open click has just emptied the status, so it needs a text again before the Save button
  // can be shown to leave it alone.
  w->LabelStatus->setText("Finished!");
  dialogAnswer_ = QString("/elsewhere/out.mp3");
  Click(w->sbMP3Save);
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].kind, app::DialogKind::SaveMp3);
  EXPECT_EQ(dialogs_[1].filter, "MP3 files (*.mp3)");
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_EQ(w->EditMP3->text(), "/elsewhere/out.mp3");

  dialogAnswer_ = QString("/other/b.wav");
  Click(w->sbWavOpen);
  EXPECT_EQ(w->EditWav->text(), "/other/b.wav");
  // The output name chosen through the Save dialog is not kept: a new WAV replaces the whole path,
  // folder included, as typing into the box does.
  EXPECT_EQ(w->EditMP3->text(), "/other/b.mp3");
}

TEST_F(WindowTest, LogoDoubleClickShowsAPlainMessage) {
  auto w = OpenWindow();
  QTest::mouseDClick(w->Image1, Qt::LeftButton);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::Plain);
  EXPECT_EQ(boxes_[0].caption, "Morvell's MP3 Encoder");
  // Compares the beginning only, because the message goes on after the blank line.
  EXPECT_TRUE(boxes_[0].text.startsWith("Hey, don't fool around with my logo!\n"
                                        "Got nothing better to do?\n\n"));
}

TEST_F(WindowTest, ControlsCarryTheirCaptionsAndHints) {
  auto w = OpenWindow();
  EXPECT_EQ(w->PageControl->tabText(0), "Encode");
  EXPECT_EQ(w->PageControl->tabText(1), "User Tags");
  EXPECT_EQ(w->PageControl->tabText(2), "MP3 Settings");
  EXPECT_EQ(w->EditWav->toolTip(), "Wave-file to encode");
  EXPECT_EQ(w->EditMP3->toolTip(), "Encode to MP3");
  EXPECT_EQ(w->ComboBoxVersion->toolTip(), "MPEG version 1 is the most common");
  // Every caption fits its label: nothing is cut at the window's font.
  for (const QLabel* label : w->findChildren<QLabel*>()) {
    // Labels that are empty or show a picture have no text to measure.
    if (label->text().isEmpty() || label->pixmap().isNull() == false) continue;
    SCOPED_TRACE(label->objectName().toStdString());
    QString shown = label->text();
    shown.remove('&');  // the mnemonic's marker is not drawn
    // Measured with the label's own font metrics, so a longer caption or a smaller label fails
    // here under the name given by the trace.
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->width());
    EXPECT_LE(label->fontMetrics().height(), label->height());
  }
}

// Each control says what it is: a tooltip of its own, an accessible name,
// and a label whose Alt mnemonic focuses it.
TEST_F(WindowTest, EveryControlHasItsOwnTooltipNameAndLabel) {
  auto w = OpenWindow();
  // Maps a tooltip to the first control found with it, so that a duplicate can be reported with
  // both names.
  std::map<QString, QString> tipOwner;
  const auto controls = w->findChildren<QWidget*>();
  for (QWidget* c : controls) {
    // qobject_cast gives null for a class that does not match, which filters out labels, pages and
    // plain containers. QAbstractButton takes in push buttons, tool buttons and check boxes alike.
    const bool control = qobject_cast<QLineEdit*>(c) || qobject_cast<QComboBox*>(c) ||
                         qobject_cast<QAbstractButton*>(c) || qobject_cast<QTableView*>(c);
    // Qt's own parts (the tab bar's scroll arrows) are not ours to name.
    if (!control || c->objectName().isEmpty() || c->objectName().startsWith("qt_") ||
        c->objectName().startsWith("Scroll"))
      continue;
    // The genre list's text box shares the list's tip.
    if (c == w->EditGenre) continue;
    SCOPED_TRACE(c->objectName().toStdString());
    EXPECT_FALSE(c->accessibleName().isEmpty());
    const QString tip = c->toolTip();
    EXPECT_FALSE(tip.isEmpty());
    // Without this, two controls lacking a tooltip would also be reported as sharing one.
    if (tip.isEmpty()) continue;
    // emplace does not overwrite: for a tooltip already in the map it returns the earlier entry
    // and false.
    const auto [it, fresh] = tipOwner.emplace(tip, c->objectName());
    EXPECT_TRUE(fresh) << "tooltip shared with " << it->second.toStdString();
  }
  // Labels and the boxes their mnemonics reach.
  const std::pair<QLabel*, QWidget*> buddies[] = {
      {w->Label1, w->EditWav},   {w->Label2, w->EditMP3},       {w->Label6, w->EditTitle},
      {w->Label8, w->EditArtist}, {w->Label9, w->EditAlbum},    {w->Label10, w->EditYear},
      {w->Label15, w->EditTrack}, {w->LabelAlbumArtist, w->EditAlbumArtist}, {w->LabelDisc, w->EditDisc},
      {w->Label11, w->ComboBoxGenre}, {w->Label12, w->EditComposer},
      {w->Label13, w->EditComment}, {w->Label14, w->ComboBoxVersion}, {w->Label7, w->ComboBoxChan},
      {w->Label5, w->ComboBoxKwa}, {w->Label3, w->ComboBoxBit}, {w->LabelRate, w->ComboBoxRate},
      {w->LabelVbr, w->ComboBoxVbr}, {w->LabelTagFormat, w->ComboBoxTagFormat}, {w->LabelGain, w->ComboBoxGain}};
  for (const auto& [label, box] : buddies) {
    SCOPED_TRACE(label->objectName().toStdString());
    EXPECT_EQ(label->buddy(), box);
    const int amp = label->text().indexOf('&');
    ASSERT_GE(amp, 0) << "no mnemonic";
    // The accessible name must be the label's caption without the marker, so a changed caption
    // needs the same change in the name read out by assistive tools.
    EXPECT_EQ(box->accessibleName(), QString(label->text()).remove('&'));
  }
  // One letter reaches one control on a page.
  for (QWidget* page : {w->TabEncode, w->TabTags, w->TabSettings}) {
    // Started afresh for each page, because a letter may serve again on another tab, where the
    // first control is not showing.
    std::map<QChar, QString> owner;
    for (QWidget* c : page->findChildren<QWidget*>()) {
      QString text;
      if (auto* label = qobject_cast<QLabel*>(c)) text = label->text();
      else if (auto* button = qobject_cast<QAbstractButton*>(c)) text = button->text();
      const int amp = text.indexOf('&');
      // Skips texts with no marker and a marker at the very end, which has no letter after it.
      // Widgets that are neither label nor button arrive here with an empty text and drop out too.
      if (amp < 0 || amp + 1 >= text.size()) continue;
      // Lower-cased because Alt shortcuts ignore case, so "B" and "b" would collide.
      const auto [it, fresh] = owner.emplace(text[amp + 1].toLower(), c->objectName());
      EXPECT_TRUE(fresh) << c->objectName().toStdString() << " shares its letter with " << it->second.toStdString();
    }
  }
  // Alt plus a label's letter moves the focus to its box.
  QApplication::setActiveWindow(w.get());
  // Qt delivers window shortcuts to the active window, so the key presses below would go nowhere
  // before activation has happened.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  // A mnemonic works only while its label is showing, so the page has to be the current one.
  w->PageControl->setCurrentWidget(w->TabTags);
  QTest::keyClick(w.get(), Qt::Key_B, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), w->EditAlbum);
  QTest::keyClick(w.get(), Qt::Key_R, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), w->EditAlbumArtist);
  QTest::keyClick(w.get(), Qt::Key_D, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), w->EditDisc);
  // No fixed pixel size: the desktop's font.
  EXPECT_EQ(w->font(), QApplication::font());
}

// ---- The settings file ------------------------------------------------------

struct ReadCase {
  const char* name;
  // The complete text of the settings file, so a key left out here is an absent key for the
  // window.
  const char* ini;
  // Receives the opened window as const: a check reads the result and changes nothing.
  std::function<void(const app::TFmMain&)> check;
};

TEST_F(WindowTest, SettingsFileIsReadKeyByKey) {
  // List settings are stored as positions, not as values: 0x0A is 10 and picks "192" from the
  // MPEG_I rates, $b is 11 and picks "224".
  const ReadCase cases[] = {
      {"hexadecimal bit rate", "[Encoder]\nBitRate=0x0A\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.ComboBoxBit->currentText(), "192"); }},
      {"dollar hexadecimal", "[Encoder]\nBitRate=$b\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.ComboBoxBit->currentText(), "224"); }},
      {"bit-rate position under MPEG_II", "[Encoder]\nMpegVersion=1\nBitRate=3\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxVersion->currentText(), "MPEG_II");
         // The version has to take effect before the bit rate is looked up; in the MPEG_I list
         // position 3 would read "56".
         EXPECT_EQ(w.ComboBoxBit->currentText(), "32");
         EXPECT_EQ(w.SnapshotEncoder().Version, encoder::MPEG_VERSION::MPEG_II);
       }},
      {"out-of-range indexes select nothing",
       "[Encoder]\nMpegVersion=-1\nBitRate=20\nQuality=4\nChannel=-2\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxVersion->currentIndex(), -1);
         // With no version selected the list still holds rates, those of MPEG_II. Position 20 lies
         // past its 14 entries, and quality 4 is one past the last of four, so both end as no
         // selection.
         EXPECT_EQ(Items(w.ComboBoxBit), kMpeg2Rates);
         EXPECT_EQ(w.ComboBoxBit->currentIndex(), -1);
         EXPECT_EQ(w.ComboBoxKwa->currentIndex(), -1);
         EXPECT_EQ(w.ComboBoxChan->currentIndex(), -1);
       }},
      {"Booleans: any non-zero number is true, words are not numbers",
       "[Encoder]\nPrivate=2\nCRC=yes\nCopyright=-1\nOriginal=0x1\n",
       [](const app::TFmMain& w) {
         EXPECT_TRUE(w.cbPrivate->isChecked());
         // "yes" does not parse as a number, so the box keeps its unchecked default; -1 and 0x1
         // count as true because they are not zero.
         EXPECT_FALSE(w.cbCRC->isChecked());
         EXPECT_TRUE(w.cbCopyRight->isChecked());
         EXPECT_TRUE(w.cbOriginal->isChecked());
       }},
      {"blanks and one pair of quotes are removed",
       "[User]\nTitle=  Hello World  \nArtist=\"Quoted\"\nAlbum='Single'\nGenre=\"'Both'\"\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.EditTitle->text(), "Hello World");
         EXPECT_EQ(w.EditArtist->text(), "Quoted");
         EXPECT_EQ(w.EditAlbum->text(), "Single");
         // Only the outer double quotes go. Stripping is not repeated, so the single quotes inside
         // remain part of the genre.
         EXPECT_EQ(w.EditGenre->text(), "'Both'");
       }},
      {"an empty key is not an absent key", "[User]\nYear=\nComment=\n",
       [](const app::TFmMain& w) {
         // A present but empty key overrides the default, so a user who clears the year does not
         // get the current one back at the next start.
         EXPECT_EQ(w.EditYear->text(), "");
         EXPECT_EQ(w.EditComment->text(), "");
       }},
      {"absent keys take their defaults", "[User]\nTitle=x\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.EditYear->text(), ThisYear());
         EXPECT_EQ(w.EditComment->text(), "Morvell's MP3 Encoder");
       }},
      {"names are matched without regard to case", "[encoder]\nquality=3\n[USER]\nTITLE=t\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxKwa->currentText(), "Voice");
         EXPECT_EQ(w.EditTitle->text(), "t");
       }},
      {"a WAV name without folder comes back under the root",
       "[Files]\nInPath=\nInFile=song.wav\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.EditWav->text(), "/song.wav");
         // No OutFile is given, so this name was derived from the WAV name as if it had been
         // typed.
         EXPECT_EQ(w.EditMP3->text(), "/song.mp3");
       }},
      {"the stored MP3 name wins over the derived one",
       "[Files]\nInPath=/music\nInFile=a.wav\nOutPath=/out/\nOutFile=b.mp3\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.EditWav->text(), "/music/a.wav");
         // The stored MP3 name must be applied after the WAV name, whose derivation would give
         // "/music/a.mp3". The folder may be stored with or without its final slash; the result
         // has exactly one.
         EXPECT_EQ(w.EditMP3->text(), "/out/b.mp3");
       }},
      {"the encoder choices", "[Encoder]\nRateControl=1\nVbrQuality=0\nTagFormat=1\nReplayGain=2\nVerify=1\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxRate->currentText(), "VBR quality");
         EXPECT_EQ(w.ComboBoxVbr->currentText(), "Extreme (V0, about 245 kbit/s)");
         // isHidden and not isVisible: the settings page is not the current tab, so isVisible
         // would be false for either list and prove nothing.
         EXPECT_TRUE(w.ComboBoxBit->isHidden());
         EXPECT_EQ(w.ComboBoxTagFormat->currentText(), "ID3v2.3 (older players)");
         EXPECT_EQ(w.ComboBoxGain->currentText(), "Album");
         EXPECT_TRUE(w.cbVerify->isChecked());
       }},
      {"without the encoder choices' keys: the constant bit rate, as before", "[Encoder]\nBitRate=3\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxRate->currentText(), "Constant bit rate");
         EXPECT_FALSE(w.ComboBoxBit->isHidden());
         EXPECT_TRUE(w.ComboBoxVbr->isHidden());
         EXPECT_EQ(w.ComboBoxVbr->currentText(), "Standard (V2, about 190 kbit/s)");
         EXPECT_EQ(w.ComboBoxTagFormat->currentText(), "ID3v2.4");
         EXPECT_EQ(w.ComboBoxGain->currentText(), "Off");
         EXPECT_FALSE(w.cbVerify->isChecked());
         // The snapshot is what a job is built from, so it is checked besides the lists it is
         // taken from.
         const job::EncoderSettings e = w.SnapshotEncoder();
         EXPECT_FALSE(e.VBR);
         EXPECT_EQ(e.ReplayGain, job::GainMode::Off);
         EXPECT_FALSE(e.Verify);
       }},
      {"encoder choices out of range: today's behaviour", "[Encoder]\nRateControl=7\nVbrQuality=12\nTagFormat=-1\n",
       [](const app::TFmMain& w) {
         EXPECT_FALSE(w.ComboBoxBit->isHidden());
         // An index that matches no choice must still give a usable job: 7 encodes at a constant
         // bit rate and -1 writes ID3v2.4.
         const job::EncoderSettings e = w.SnapshotEncoder();
         EXPECT_FALSE(e.VBR);
         EXPECT_EQ(w.SnapshotJob().Format, job::TagFormat::ID3v24);
       }},
      {"window position", "[Window]\nLeft=12\nTop=34\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.pos(), QPoint(12, 34)); }},
      {"a picture path that does not exist keeps the built-in picture",
       "[User]\nTagImage=/nowhere/cover.jpg\n",
       [](const app::TFmMain& w) {
         // The path stays configured although no picture was loaded from it, so a cover on a drive
         // that is not mounted now is not forgotten.
         EXPECT_EQ(w.TagImagePath(), "/nowhere/cover.jpg");
         EXPECT_EQ(w.TagPicture().Width(), 100);
         EXPECT_EQ(w.TagPicture().Height(), 101);
       }},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Written before the window opens, because the settings are read while it starts.
    WriteText(settings_, c.ini);
    auto w = OpenWindow();
    c.check(*w);
    // Bad numbers, indexes out of range and an absent picture are all taken silently.
    EXPECT_TRUE(boxes_.empty());
  }
}

TEST_F(WindowTest, NewSettingsFileIsWrittenInItsOrder) {
  auto w = OpenWindow();
  w->move(10, 20);
  w->EditWav->setText("/music/in.wav");
  // Set after the WAV box, whose change would otherwise replace it with "/music/in.mp3".
  w->EditMP3->setText("/out/x.mp3");
  w->ComboBoxChan->setCurrentIndex(3);
  w->ComboBoxKwa->setCurrentIndex(1);
  w->cbCRC->setChecked(true);
  w->EditTitle->setText("T");
  w->EditYear->setText("1999");
  // Closing is what saves. The file did not exist before, so it is created here with the full set
  // of keys.
  w->close();
  EXPECT_FALSE(w->isVisible());
  // The whole text is compared, so a new setting has to be added here in its place. Values left
  // alone appear as their defaults, such as BitRate=3 for "56"; list choices are written as
  // positions and check boxes as 0 or 1.
  EXPECT_EQ(ReadText(settings_),
            "[Window]\n"
            "Left=10\n"
            "Top=20\n"
            "\n"
            "[Encoder]\n"
            "MpegVersion=0\n"
            "BitRate=3\n"
            "Channel=3\n"
            "Quality=1\n"
            "Private=0\n"
            "CRC=1\n"
            "Copyright=0\n"
            "Original=0\n"
            "RateControl=0\n"
            "VbrQuality=2\n"
            "TagFormat=0\n"
            "ReplayGain=0\n"
            "Loudness=0\n"
            "Verify=0\n"
            "\n"
            "[Files]\n"
            "InPath=/music\n"
            "OutPath=/out\n"
            "InFile=in.wav\n"
            "OutFile=x.mp3\n"
            "NamePattern=\n"
            "\n"
            "[User]\n"
            "Title=T\n"
            "Artist=\n"
            "Album=\n"
            "AlbumArtist=\n"
            "Year=1999\n"
            "Genre=\n"
            "Composer=\n"
            "Comment=Morvell's MP3 Encoder\n"
            "TagImage=\n");
}

TEST_F(WindowTest, WritingKeepsUnknownKeysAndTheWindowsSection) {
  // BitRate stands before MpegVersion here, the reverse of a new file, to show that existing keys
  // are updated where they are and not sorted.
  WriteText(settings_,
            "; hand-written\n"
            "[Windows]\n"
            "XPStyle=1\n"
            "FancyBorders=0\n"
            "[Encoder]\n"
            "Extra=keep me\n"
            "BitRate=20\n"
            "MpegVersion=-1\n"
            "[Mine]\n"
            "A=B\n");
  auto w = OpenWindow();
  w->close();
  const std::string text = ReadText(settings_);
  // rfind with position 0 can match only at the start, which makes this a "starts with" test. The
  // out-of-range BitRate=20 was read as no selection and so comes back as -1.
  EXPECT_EQ(text.rfind("; hand-written\n[Windows]\nXPStyle=1\nFancyBorders=0\n[Encoder]\n"
                       "Extra=keep me\nBitRate=-1\nMpegVersion=-1\n",
                       0),
            0u)
      << text;
  // Searched anywhere in the text, so the exact place of this section is left open.
  EXPECT_NE(text.find("[Mine]\nA=B\n"), std::string::npos) << text;
  // A second run reads back what the first wrote: nothing selected.
  auto again = OpenWindow();
  EXPECT_EQ(again->ComboBoxBit->currentIndex(), -1);
  EXPECT_EQ(again->ComboBoxVersion->currentIndex(), -1);
}

TEST_F(WindowTest, SettingsSurviveARestart) {
  {
    // The inner block destroys the first window before the second opens, as a real restart would.
    auto w = OpenWindow();
    // The blanks do not survive: values are trimmed on reading, so the second window shows
    // "Padded".
    w->EditTitle->setText("  Padded  ");
    w->EditArtist->setText(QString::fromUtf8("Motörhead"));
    // A name without a folder is stored with an empty InPath and comes back under the root, as
    // "/song.wav".
    w->EditWav->setText("song.wav");
    w->ComboBoxVersion->setCurrentIndex(1);
    // Setting the index from code does not refill the rates, so the handler is called by hand. It
    // must run before position 13 is chosen, which then means 160 and not the 320 of MPEG_I.
    w->ComboBoxVersionChange();
    w->ComboBoxBit->setCurrentIndex(13);
    w->cbOriginal->setChecked(true);
    w->close();
  }
  auto w = OpenWindow();
  EXPECT_EQ(w->EditTitle->text(), "Padded");
  EXPECT_EQ(w->EditArtist->text(), QString::fromUtf8("Motörhead"));
  EXPECT_EQ(w->EditWav->text(), "/song.wav");
  EXPECT_EQ(w->EditMP3->text(), "/song.mp3");
  EXPECT_EQ(w->ComboBoxBit->currentText(), "160");
  EXPECT_TRUE(w->cbOriginal->isChecked());
}

TEST_F(WindowTest, UnwritableSettingsFileOffersToCloseWithoutSaving) {
  struct Row {
    const char* name;
    std::function<fs::path(const fs::path&)> block;  // makes writing fail, returns the ini path
    // Null where the obstacle cannot be lifted; such a row goes on to test closing without saving.
    std::function<void(const fs::path&)> unblock;
    bool needsNonRoot;
  };
  const Row rows[] = {
      {"read-only folder",
       [](const fs::path& d) {
         fs::create_directories(d / "ro");
         // The owner may list and enter the folder but not create an entry in it, and the settings
         // file does not exist yet.
         fs::permissions(d / "ro", fs::perms::owner_read | fs::perms::owner_exec);
         return d / "ro" / "mp3encoder.ini";
       },
       [](const fs::path& d) { fs::permissions(d / "ro", fs::perms::owner_all); }, true},
      {"folder that is a file",
       [](const fs::path& d) {
         // A path that leads through a regular file cannot be opened by anyone, so this row also
         // works when the tests run as root.
         WriteText(d / "notafolder", "x");
         return d / "notafolder" / "mp3encoder.ini";
       },
       [](const fs::path& d) {
         fs::remove(d / "notafolder");
         fs::create_directories(d / "notafolder");
       },
       false},
      // A read-only file system refuses root too.
      {"read-only file system", [](const fs::path&) { return fs::path("/proc/mp3encoder.ini"); },
       nullptr, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsNonRoot && ::geteuid() == 0) continue;  // root writes anywhere
    // The rows share one fixture, and the box counts below are meant per row.
    boxes_.clear();
    // Must be set before the window opens, which takes the path from here.
    settings_ = row.block(dir_);
    auto w = OpenWindow();
    ASSERT_TRUE(w->isVisible());
    // No: the window stays, so the user can make the file writable.
    confirmAnswer_ = app::BoxAnswer::No;
    w->close();
    // Exactly one box also shows that opening the window on such a path raised none.
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, BoxKind::Confirm);
    EXPECT_EQ(boxes_[0].caption, "Morvell's MP3 Encoder");
    EXPECT_EQ(boxes_[0].text.toStdString(), "Unable to write to " + settings_.string() +
                                                ".\n\nClose without saving the settings?");
    EXPECT_TRUE(w->isVisible()) << "the window stays open";

    if (!row.unblock) {
      // Yes: the window closes, the settings unsaved.
      confirmAnswer_ = app::BoxAnswer::Yes;
      w->close();
      EXPECT_FALSE(w->isVisible()) << "never trapped";
      // One question per attempt: the second close tried to write again, failed again and asked
      // again.
      EXPECT_EQ(boxes_.size(), 2u);
      continue;
    }
    // confirmAnswer_ is still No, so if writing failed once more the window would stay open. That
    // it closes with no second box proves the save went through.
    row.unblock(dir_);
    w->close();
    EXPECT_FALSE(w->isVisible()) << "a later close writes again";
    EXPECT_TRUE(fs::exists(settings_));
    EXPECT_EQ(boxes_.size(), 1u);
  }
}

TEST_F(WindowTest, PictureThatCannotBeLoadedIsReportedAndTheWindowOpens) {
  WriteText(dir_ / "cover.tiff", "not a picture");
  WriteText(dir_ / "broken.jpg", "not a jpeg either");
  struct Row {
    const char* name;
    const char* file;
    // Null where the exact wording is not fixed; the box then has to name the file at least.
    const char* message;
  };
  const Row rows[] = {
      {"unknown extension", "cover.tiff", "Unknown picture file extension (.tiff)"},
      {"unreadable content", "broken.jpg", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boxes_.clear();
    WriteText(settings_, std::string("[Encoder]\nBitRate=5\n[User]\nTagImage=") + row.file + "\n");
    auto w = OpenWindow();
    ASSERT_TRUE(w->Usable());
    ASSERT_EQ(boxes_.size(), 1u);
    // A picture that exists but cannot be loaded is reported, unlike a path that leads nowhere,
    // which is passed over without a box.
    EXPECT_EQ(boxes_[0].kind, BoxKind::DefaultError);
    if (row.message != nullptr) {
      EXPECT_EQ(boxes_[0].text.toStdString(), row.message);
    }
    if (row.message == nullptr) {
      EXPECT_TRUE(boxes_[0].text.contains(row.file)) << boxes_[0].text.toStdString();
    }
    // Everything before the picture was done; the built-in picture stays.
    EXPECT_EQ(w->ComboBoxBit->currentText(), "80");
    EXPECT_EQ(w->TagPicture().Width(), 100);
  }
}

TEST(DefaultErrorBox, AppendsAFullStopAfterCharactersThatSortAfterIt) {
  struct Row {
    const char* message;
    const char* shown;
  };
  // The last character is compared with the full stop, code 46. "?" (63), "/" (47), digits and
  // letters sort after it and get one added; "!" (33), ")" (41) and the full stop itself do not.
  // An empty message stays empty.
  const Row rows[] = {
      {"Read Error", "Read Error."},  {"Done.", "Done."},     {"Stop!", "Stop!"},
      {"What?", "What?."},            {"code 7", "code 7."},  {"(a)", "(a)"},
      {"", ""},                       {"path /", "path /."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(app::Application::ExceptionText(row.message).toStdString(), row.shown);
  }
}

TEST(ChannelModeNames, LargerIndexesReadUnknown) {
  EXPECT_EQ(app::ChannelModeName(0), "Stereo");
  EXPECT_EQ(app::ChannelModeName(3), "Mono");
  EXPECT_EQ(app::ChannelModeName(4), "Unknown");
  // Too large for a signed 32-bit integer, where it would turn negative and slip past a plain
  // upper-bound check; the index has to be compared as unsigned.
  EXPECT_EQ(app::ChannelModeName(4000000000u), "Unknown");
}

}  // namespace
}  // namespace apptest

namespace apptest {
namespace {

// An object whose event handler fails, as any handler might.
class Failing : public QObject {
 protected:
  // Throws for whatever event arrives, so the exception leaves the handler without the object
  // taking part in reporting it.
  bool event(QEvent*) override { throw std::runtime_error("cannot open 'x.wav': gone"); }
};

TEST_F(WindowTest, AnErrorLeavingAnEventHandlerReachesTheDefaultErrorBox) {
  Failing failing;
  QEvent event(QEvent::User);
  // sendEvent delivers through the application object's virtual notify, so the exception can be
  // stopped there. It must not come out of this call, or the test would end here.
  QCoreApplication::sendEvent(&failing, &event);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::DefaultError);
  // No window is open in this test; the caption is the application's name and not the window title
  // that the window's own boxes carry.
  EXPECT_EQ(boxes_[0].caption, "MP3 Encoder");
  // The final full stop was added by the ExceptionText rule, as the message ends in a letter.
  EXPECT_EQ(boxes_[0].text, "cannot open 'x.wav': gone.");
  // The event loop goes on.
  QCoreApplication::sendEvent(&failing, &event);
  // A second failure gives a second box, so handling the first one did not switch the reporting
  // off.
  EXPECT_EQ(boxes_.size(), 2u);
}

}  // namespace
}  // namespace apptest
