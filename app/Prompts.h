// Every message box and file dialog the program shows goes through here.
//
// The window asks a question or names a file through these functions only, so
// a test can install an answerer and drive the window without a person: with
// no answerer installed the real Qt boxes and dialogs are shown. Nothing here
// decides anything; it only asks.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace app {

// The four kinds of box the program knows, each with its fixed caption, icon
// and buttons.
// Every box is captioned with its window's title (the application's title
// when there is no window).
enum class BoxKind {
  Error,         // error icon, OK
  Confirm,       // question icon, Yes and No
  Plain,         // no icon, OK
  DefaultError,  // the application's default error box: error icon, OK
};

enum class BoxAnswer { Ok, Yes, No };

struct BoxRequest {
  BoxKind kind;
  QString caption;
  QString text;
};

// OpenWav takes one or more files: a choice of several comes back as their
// paths separated by line feeds. ChooseFolder names a folder.
enum class DialogKind { OpenWav, SaveMp3, OpenPicture, ChooseFolder };

struct DialogRequest {
  DialogKind kind;
  QString folder;  // initial folder, may be empty
  QString file;    // initial file name, may be empty
  QString filter;  // in Qt's "Description (*.a *.b)" form
  // A save dialog asks before a chosen existing file is replaced.
  bool confirmOverwrite = false;
};

using BoxAnswerer = std::function<BoxAnswer(const BoxRequest&)>;
// Returns the chosen path, or nothing when the dialog was cancelled.
using DialogAnswerer = std::function<std::optional<QString>(const DialogRequest&)>;

// Shows a folder in the file manager; false when none answered.
using FolderShower = std::function<bool(const QString& folder)>;

// Installs an answerer for tests; an empty function restores the real boxes.
void SetBoxAnswerer(BoxAnswerer answerer);
void SetDialogAnswerer(DialogAnswerer answerer);
void SetFolderShower(FolderShower shower);

inline constexpr char kAppTitle[] = "MP3 Encoder";

void ErrorBox(QWidget* parent, const QString& text);
// An error box under a caption of the caller's (the window's own name).
void CaptionedErrorBox(QWidget* parent, const QString& caption, const QString& text);
// True when the answer is Yes.
bool ConfirmBox(QWidget* parent, const QString& text);
void PlainBox(QWidget* parent, const QString& text);
// The application's default error box; the text is shown as given.
void DefaultErrorBox(const QString& text);

std::optional<QString> OpenFileDialog(QWidget* parent, DialogKind kind, const QString& folder,
                                      const QString& file, const QString& filter);
// False when no file manager took the folder.
bool ShowFolder(QWidget* parent, const QString& folder);
// The line-feed-separated answer of an OpenWav dialog as paths.
QStringList SplitChosenFiles(const QString& answer);

}  // namespace app
