// The window without a mouse: Tab runs in visual order on every page, the
// open and save buttons answer Ctrl+O and Ctrl+S; and closing is never
// refused. The User Tags page's cover preview and genre list.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <cstdlib>
#include <vector>

#include "job/Queue.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

class KeyboardTest : public AppTest {
 protected:
  std::unique_ptr<app::TFmMain> ActiveWindow() {
    auto w = OpenWindow();
    QApplication::setActiveWindow(w.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(w.get()));
    return w;
  }
  // The controls Tab visits from the page tabs until it comes back.
  static QStringList TabCycle(app::TFmMain& w) {
    w.PageControl->setFocus(Qt::TabFocusReason);
    QStringList names;
    for (int i = 0; i < 40; ++i) {
      QWidget* focus = QApplication::focusWidget();
      if (!focus) break;
      // An editable list's text box stands for the list.
      if (auto* list = qobject_cast<QComboBox*>(focus->parentWidget()); list && list->lineEdit() == focus)
        focus = list;
      // The page tabs are the tab widget's bar.
      if (focus->parentWidget() == w.PageControl) focus = w.PageControl;
      if (i > 0 && focus == w.PageControl) break;
      names << focus->objectName();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return names;
  }
};

TEST_F(KeyboardTest, TabRunsInVisualOrderOnEveryPage) {
  const fs::path wav = dir_ / "a.wav";
  WriteWav(wav, 0.2);
  auto w = ActiveWindow();
  w->EditWav->setText(QString::fromStdString(wav.string()));
  ASSERT_TRUE(w->EncodeBtn->isEnabled());
  const struct {
    QWidget* page;
    QStringList order;
  } pages[] = {
      {w->TabEncode,
       {"PageControl", "sbAddFolder", "EditWav", "sbWavOpen", "EditMP3", "sbMP3Save", "EncodeBtn"}},
      {w->TabTags,
       {"PageControl", "EditTitle", "EditArtist", "EditAlbum", "EditAlbumArtist", "EditYear", "EditTrack",
        "EditDisc", "ComboBoxGenre", "EditComposer", "EditComment", "sbIncludeImage", "sbClearImage",
        "EncodeBtn"}},
      {w->TabSettings,
       {"PageControl", "ComboBoxVersion", "ComboBoxChan", "ComboBoxKwa", "ComboBoxTagFormat", "ComboBoxRate",
        "ComboBoxBit", "cbPrivate", "cbCRC", "cbCopyRight", "cbOriginal", "cbVerify", "ComboBoxGain",
        "ComboBoxLoudness", "EditNamePattern", "EncodeBtn"}},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.page->objectName().toStdString());
    w->PageControl->setCurrentWidget(page.page);
    EXPECT_EQ(TabCycle(*w), page.order);
  }
  // VBR shows its levels in the bit rates' row, and Tab visits them there.
  w->PageControl->setCurrentWidget(w->TabSettings);
  w->ComboBoxRate->setCurrentIndex(1);
  EXPECT_EQ(TabCycle(*w), (QStringList{"PageControl", "ComboBoxVersion", "ComboBoxChan", "ComboBoxKwa",
                                       "ComboBoxTagFormat", "ComboBoxRate", "ComboBoxVbr", "cbPrivate", "cbCRC",
                                       "cbCopyRight", "cbOriginal", "cbVerify", "ComboBoxGain",
                                       "ComboBoxLoudness", "EditNamePattern", "EncodeBtn"}));
  EXPECT_TRUE(w->ComboBoxBit->isHidden());
  // The mnemonics of the page's new rows reach their boxes.
  const std::pair<Qt::Key, QWidget*> keys[] = {{Qt::Key_C, w->ComboBoxRate},
                                               {Qt::Key_U, w->ComboBoxVbr},
                                               {Qt::Key_T, w->ComboBoxTagFormat},
                                               {Qt::Key_G, w->ComboBoxGain},
                                               {Qt::Key_L, w->ComboBoxLoudness}};
  for (const auto& [key, box] : keys) {
    SCOPED_TRACE(box->objectName().toStdString());
    QTest::keyClick(w.get(), key, Qt::AltModifier);
    EXPECT_EQ(QApplication::focusWidget(), box);
  }
}

// With a queue: Tab leaves the table for the next control, Encode and
// Cancel are in the chain, and Ctrl+Tab (Ctrl+Shift+Tab back) changes the
// page from every control that takes the focus.
TEST_F(KeyboardTest, TabLeavesTheTableAndCtrlTabChangesThePageFromEveryControl) {
  const fs::path album = dir_ / "Album";
  fs::create_directories(album);
  for (const char* name : {"01.wav", "02.wav"}) WriteWav(album / name, 0.2);
  auto w = ActiveWindow();
  Drop(*w, {album});
  ASSERT_TRUE(w->TableQueue->isVisible());
  EXPECT_FALSE(w->TableQueue->tabKeyNavigation());
  w->TableQueue->setFocus(Qt::TabFocusReason);
  QTest::keyClick(w->TableQueue, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), w->EncodeBtn);
  // Cancel, when it can be pressed, follows Encode.
  w->CancelBtn->setEnabled(true);
  const QStringList cycle = TabCycle(*w);
  EXPECT_EQ(cycle.mid(cycle.size() - 3), (QStringList{"TableQueue", "EncodeBtn", "CancelBtn"}));
  w->CancelBtn->setEnabled(false);

  for (int page = 0; page < w->PageControl->count(); ++page) {
    w->PageControl->setCurrentIndex(page);
    std::vector<QWidget*> controls = {w->EncodeBtn};
    for (QWidget* c : w->PageControl->widget(page)->findChildren<QWidget*>())
      if (c->isVisible() && c->isEnabled() && (c->focusPolicy() & Qt::TabFocus)) controls.push_back(c);
    ASSERT_GT(controls.size(), 3u);
    for (QWidget* control : controls) {
      SCOPED_TRACE(control->objectName().toStdString());
      w->PageControl->setCurrentIndex(page);
      control->setFocus(Qt::TabFocusReason);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
      EXPECT_EQ(w->PageControl->currentIndex(), (page + 1) % 3);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier);
      EXPECT_EQ(w->PageControl->currentIndex(), page);
    }
  }
}

// Clearing a queue with Escape, or replacing it by a drop, asks first when
// cells were typed into; No keeps the queue and what was typed.
TEST_F(KeyboardTest, EscapeAndADropAskBeforeLosingTypedCells) {
  const fs::path album = dir_ / "Album", other = dir_ / "Other";
  for (const fs::path& folder : {album, other}) {
    fs::create_directories(folder);
    for (const char* name : {"01.wav", "02.wav"}) WriteWav(folder / name, 0.2);
  }
  auto w = ActiveWindow();
  Drop(*w, {album});
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  auto* m = w->TableQueue->model();
  ASSERT_TRUE(m->setData(m->index(0, int(job::QueueColumn::Title)), "Typed", Qt::EditRole));

  confirmAnswer_ = app::BoxAnswer::No;
  QTest::keyClick(w.get(), Qt::Key_Escape);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, app::BoxKind::Confirm);
  EXPECT_EQ(boxes_[0].text, "Discard the tags typed into the queue?");
  Drop(*w, {other});
  EXPECT_EQ(boxes_.size(), 2u);
  EXPECT_EQ(w->QueuedFiles().front(), (album / "01.wav").string());
  EXPECT_EQ(m->data(m->index(0, int(job::QueueColumn::Title))).toString(), "Typed");

  confirmAnswer_ = app::BoxAnswer::Yes;
  Drop(*w, {other});
  EXPECT_EQ(boxes_.size(), 3u);
  EXPECT_EQ(w->QueuedFiles().front(), (other / "01.wav").string());
  // Nothing typed into the new queue: Escape clears it without a word.
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_EQ(boxes_.size(), 3u);
  EXPECT_TRUE(w->QueuedFiles().empty());
}

TEST_F(KeyboardTest, CtrlOAndCtrlSOpenTheirDialogs) {
  auto w = ActiveWindow();
  EXPECT_EQ(w->sbWavOpen->focusPolicy(), Qt::StrongFocus);
  EXPECT_EQ(w->sbMP3Save->focusPolicy(), Qt::StrongFocus);
  // From any page and any control.
  w->PageControl->setCurrentWidget(w->TabTags);
  w->EditArtist->setFocus();
  QTest::keyClick(w->EditArtist, Qt::Key_O, Qt::ControlModifier);
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].kind, app::DialogKind::OpenWav);
  QTest::keyClick(w->EditArtist, Qt::Key_S, Qt::ControlModifier);
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_EQ(dialogs_[1].kind, app::DialogKind::SaveMp3);
  EXPECT_TRUE(dialogs_[1].confirmOverwrite);
}

TEST_F(KeyboardTest, CoverPreviewShowsWhatGoesInAndKeepsItsShape) {
  // A 4:3 picture.
  const fs::path picture = dir_ / "wide.jpg";
  QImage image(400, 300, QImage::Format_RGB32);
  image.fill(Qt::darkBlue);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  auto w = OpenWindow();
  // Nothing configured: nothing goes in, and the preview says so.
  EXPECT_TRUE(w->TagImagePath().empty());
  EXPECT_EQ(w->TagImage->text(), "No cover");
  EXPECT_TRUE(w->TagImage->pixmap().isNull());
  EXPECT_FALSE(w->sbIncludeImage->isHidden());
  EXPECT_FALSE(w->sbClearImage->isHidden());

  dialogAnswer_ = QString::fromStdString(picture.string());
  Click(w->sbIncludeImage);
  EXPECT_EQ(w->TagImagePath(), picture.string());
  const QPixmap shown = w->TagImage->pixmap();
  ASSERT_FALSE(shown.isNull());
  EXPECT_NEAR(double(shown.width()) / shown.height(), 4.0 / 3.0, 0.03) << "not stretched";
  w->close();
  EXPECT_NE(ReadText(settings_).find("TagImage=" + picture.string()), std::string::npos);

  auto again = OpenWindow();
  Click(again->sbClearImage);
  EXPECT_TRUE(again->TagImagePath().empty());
  EXPECT_EQ(again->TagImage->text(), "No cover");
  again->close();
  EXPECT_NE(ReadText(settings_).find("TagImage=\n"), std::string::npos);
}

TEST_F(KeyboardTest, GenreIsAnEditableListOfTheStandardGenres) {
  auto w = OpenWindow();
  EXPECT_TRUE(w->ComboBoxGenre->isEditable());
  EXPECT_EQ(w->ComboBoxGenre->count(), 80);
  EXPECT_EQ(w->ComboBoxGenre->itemText(0), "Blues");
  EXPECT_EQ(w->ComboBoxGenre->itemText(17), "Rock");
  EXPECT_TRUE(w->EditGenre->text().isEmpty()) << "no genre until one is chosen";
  w->ComboBoxGenre->setCurrentIndex(8);
  EXPECT_EQ(w->EditGenre->text(), "Jazz");
  w->EditGenre->setText("Nederpop");  // a genre of one's own
  w->close();
  EXPECT_NE(ReadText(settings_).find("Genre=Nederpop\n"), std::string::npos);
}

// The User Tags page at the desktop's font: at the minimum size every box and
// label is on the page, whole and clear of the others; a larger window gives
// its room to the cover preview. TAGS_PAGE_PNG_DIR keeps a picture of each.
TEST_F(KeyboardTest, TagsPageFitsAtTheMinimumSizeAndTheCoverTakesTheRoom) {
  auto w = ActiveWindow();
  w->PageControl->setCurrentWidget(w->TabTags);
  EXPECT_EQ(w->minimumSize(), QSize(423, 239));
  QSize preview;
  for (const QSize size : {w->minimumSize(), QSize(640, 400)}) {
    SCOPED_TRACE(size.width());
    w->resize(size);
    QCoreApplication::processEvents();
    ASSERT_EQ(w->size(), size);
    if (const char* folder = std::getenv("TAGS_PAGE_PNG_DIR"))
      w->TabTags->grab().save(QStringLiteral("%1/tags-%2x%3.png").arg(folder).arg(size.width()).arg(size.height()));
    std::vector<QWidget*> shown;
    for (QWidget* c : w->TabTags->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (c->isVisibleTo(w->TabTags)) shown.push_back(c);
    ASSERT_EQ(shown.size(), 23u);  // ten labels, ten boxes, the preview and its two buttons
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const QWidget* a = shown[i];
      EXPECT_TRUE(w->TabTags->rect().contains(a->geometry()))
          << a->objectName().toStdString() << " leaves the page";
      if (const auto* label = qobject_cast<const QLabel*>(a); label && !label->text().isEmpty()) {
        const QString caption = QString(label->text()).remove('&');
        EXPECT_LE(label->fontMetrics().horizontalAdvance(caption), label->width()) << caption.toStdString();
      }
      for (std::size_t j = i + 1; j < shown.size(); ++j)
        EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
            << a->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
    }
    // Each label stands left of its box, on its row.
    for (QLabel* label : w->TabTags->findChildren<QLabel*>()) {
      if (!label->buddy()) continue;
      EXPECT_LT(label->geometry().right(), label->buddy()->x()) << label->objectName().toStdString();
      EXPECT_TRUE(label->geometry().center().y() >= label->buddy()->y() &&
                  label->geometry().center().y() <= label->buddy()->geometry().bottom())
          << label->objectName().toStdString();
    }
    if (preview.isValid()) {
      EXPECT_GT(w->TagImage->width(), preview.width());
      EXPECT_GT(w->TagImage->height(), preview.height());
    }
    preview = w->TagImage->size();
  }
}

// A larger desktop font scales the whole design: at the minimum size every
// page's controls stay on the page, whole and clear of each other, and every
// caption fits its control.
TEST_F(KeyboardTest, EveryPageFitsAtTheMinimumSizeWhateverTheDesktopFont) {
  const QFont desktop = QApplication::font();
  const fs::path wav = dir_ / "a.wav";
  WriteWav(wav, 0.2);
  for (const int points : {9, 12, 15}) {
    SCOPED_TRACE(points);
    QFont font = desktop;
    font.setPointSize(points);
    QApplication::setFont(font);
    auto w = ActiveWindow();
    w->EditWav->setText(QString::fromStdString(wav.string()));
    w->resize(w->minimumSize());
    QCoreApplication::processEvents();
    EXPECT_GE(w->minimumWidth(), 423);
    for (QWidget* page : {w->TabEncode, w->TabTags, w->TabSettings}) {
      SCOPED_TRACE(page->objectName().toStdString());
      w->PageControl->setCurrentWidget(page);
      QCoreApplication::processEvents();
      std::vector<QWidget*> shown;
      for (QWidget* c : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (c->isVisibleTo(page)) shown.push_back(c);
      for (std::size_t i = 0; i < shown.size(); ++i) {
        const QWidget* a = shown[i];
        const std::string name = a->objectName().toStdString();
        EXPECT_TRUE(page->rect().contains(a->geometry())) << name << " leaves the page";
        QString caption;
        if (const auto* label = qobject_cast<const QLabel*>(a)) caption = label->text();
        if (const auto* button = qobject_cast<const QAbstractButton*>(a)) caption = button->text();
        if (!caption.isEmpty() && !qobject_cast<const QLabel*>(a)) {
          EXPECT_LE(a->sizeHint().width(), a->width()) << name << " cuts its caption";
        } else if (!caption.isEmpty() && !caption.startsWith('.')) {
          EXPECT_LE(a->fontMetrics().horizontalAdvance(caption.remove('&')), a->width()) << name;
        }
        for (std::size_t j = i + 1; j < shown.size(); ++j)
          EXPECT_FALSE(a->geometry().intersects(shown[j]->geometry()))
              << name << " overlaps " << shown[j]->objectName().toStdString();
      }
    }
    w->close();
  }
  QApplication::setFont(desktop);
}

}  // namespace
}  // namespace apptest
