// A drag source for end-to-end runs under Xvfb, where no file manager is
// there to drag from: a small window that, when pressed, drags the files
// named on its command line as a file manager would (text/uri-list).
//
//   dragfiles X Y FILE...     (the window stands at X,Y; 80x80 pixels)
//
// Press the mouse on it, move to the target and release (xdotool does this
// in tests/e2e/album.sh); it quits a few seconds after the drop.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

class Source : public QWidget {
 public:
  explicit Source(QList<QUrl> urls) : urls_(std::move(urls)) {
    setWindowTitle(QStringLiteral("dragfiles"));
    setFixedSize(80, 80);
  }

 protected:
  void mousePressEvent(QMouseEvent*) override {
    auto* data = new QMimeData;
    data->setUrls(urls_);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
    // The target asks for the files after the drop: stay to answer.
    QTimer::singleShot(3000, qApp, &QApplication::quit);
  }

 private:
  QList<QUrl> urls_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 4) return 2;
  QList<QUrl> urls;
  for (int i = 3; i < argc; ++i) urls << QUrl::fromLocalFile(QString::fromLocal8Bit(argv[i]));
  Source source(urls);
  source.move(QString::fromLatin1(argv[1]).toInt(), QString::fromLatin1(argv[2]).toInt());
  source.show();
  return app.exec();
}
