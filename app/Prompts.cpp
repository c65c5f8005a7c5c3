/*
 * Shows the program's message boxes and file dialogs, and opens folders on the desktop. Each kind
 * of prompt first looks for a replacement function held in a static slot; when one is set it gives
 * the answer and no Qt window appears. The box functions differ in kind and caption and all end in
 * Show, while the file dialogs share one entry that returns a single string, which
 * SplitChosenFiles takes apart when several files were chosen.
 */
#include "app/Prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace app {
namespace {

// The slot is built on first use and handed out by reference, so the setter below assigns into the
// same object Show tests.
BoxAnswerer& Answerer() {
  static BoxAnswerer answerer;
  return answerer;
}

DialogAnswerer& DialogHook() {
  static DialogAnswerer answerer;
  return answerer;
}

FolderShower& FolderHook() {
  static FolderShower shower;
  return shower;
}

// The caption of the window a box belongs to: the parent's, or for the
// application's own box the main window's, so no box appears under another
// name. Before the window exists (the start-up steps) a box keeps the
// caption of its kind.
QString CaptionFor(QWidget* parent, const QString& withoutWindow) {
  // window() climbs from a nested control to its top-level window; an untitled one falls through
  // to the search by object name.
  if (parent && !parent->window()->windowTitle().isEmpty()) return parent->window()->windowTitle();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String("FmMain") && !w->windowTitle().isEmpty()) return w->windowTitle();
  return withoutWindow;
}

BoxAnswer Show(QWidget* parent, BoxKind kind, const QString& caption, const QString& text) {
  if (Answerer()) return Answerer()(BoxRequest{kind, caption, text});

  QMessageBox box(parent);
  box.setWindowTitle(caption);
  box.setText(text);
  switch (kind) {
    case BoxKind::Error:
    case BoxKind::DefaultError:
      box.setIcon(QMessageBox::Critical);
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case BoxKind::Confirm:
      box.setIcon(QMessageBox::Question);
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      box.setDefaultButton(QMessageBox::Yes);
      break;
    case BoxKind::Plain:
      box.setIcon(QMessageBox::NoIcon);
      box.setStandardButtons(QMessageBox::Ok);
      break;
  }
  const int result = box.exec();
  // Only a Confirm box has a real choice; there, anything but Yes, such as closing with Escape,
  // counts as No.
  if (kind != BoxKind::Confirm) return BoxAnswer::Ok;
  return result == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

}  // namespace

// Setting an empty function brings the real boxes back, since Show tests the slot on each call.
void SetBoxAnswerer(BoxAnswerer answerer) { Answerer() = std::move(answerer); }
void SetDialogAnswerer(DialogAnswerer answerer) { DialogHook() = std::move(answerer); }
void SetFolderShower(FolderShower shower) { FolderHook() = std::move(shower); }

void ErrorBox(QWidget* parent, const QString& text) { Show(parent, BoxKind::Error, CaptionFor(parent, QStringLiteral("Error")), text); }

bool ConfirmBox(QWidget* parent, const QString& text) {
  return Show(parent, BoxKind::Confirm, CaptionFor(parent, QStringLiteral("Confirm")), text) == BoxAnswer::Yes;
}

void CaptionedErrorBox(QWidget* parent, const QString& caption, const QString& text) {
  Show(parent, BoxKind::Error, caption, text);
}

void PlainBox(QWidget* parent, const QString& text) {
  Show(parent, BoxKind::Plain, CaptionFor(parent, QString::fromLatin1(kAppTitle)), text);
}

void DefaultErrorBox(const QString& text) {
  Show(nullptr, BoxKind::DefaultError, CaptionFor(nullptr, QString::fromLatin1(kAppTitle)), text);
}

bool ShowFolder(QWidget*, const QString& folder) {
  if (FolderHook()) return FolderHook()(folder);
  return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

std::optional<QString> OpenFileDialog(QWidget* parent, DialogKind kind, const QString& folder,
                                      const QString& file, const QString& filter) {
  // Only the replacement reads this flag; Qt's save dialog asks about overwriting by itself.
  const bool confirmOverwrite = kind == DialogKind::SaveMp3;
  if (DialogHook()) return DialogHook()(DialogRequest{kind, folder, file, filter, confirmOverwrite});

  // Qt takes the initial folder and file as one path.
  QString start = folder.isEmpty() ? QDir::currentPath() : folder;
  // Folder "/music" and file "a.mp3" start at "/music/a.mp3"; filePath leaves an absolute file
  // name as it is.
  if (!file.isEmpty()) start = QDir(start).filePath(file);
  QString chosen;
  switch (kind) {
    case DialogKind::SaveMp3:
      chosen = QFileDialog::getSaveFileName(parent, QString(), start, filter);
      break;
    case DialogKind::OpenWav:
      chosen = QFileDialog::getOpenFileNames(parent, QString(), start, filter).join(QLatin1Char('\n'));
      break;
    case DialogKind::ChooseFolder:
      chosen = QFileDialog::getExistingDirectory(parent, QString(), start);
      break;
    case DialogKind::OpenPicture:
      chosen = QFileDialog::getOpenFileName(parent, QString(), start, filter);
      break;
  }
  // A cancelled dialog gives an empty string, passed on as nullopt.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen;
}

// Undoes the join in OpenFileDialog: "a.wav\nb.wav" gives two names, an empty answer an empty
// list.
QStringList SplitChosenFiles(const QString& answer) {
  return answer.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

}  // namespace app
