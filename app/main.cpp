#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("MP3 Encoder");
  QLabel label("Morvell's MP3 Encoder");
  label.setWindowTitle("Morvell's MP3 Encoder");
  label.resize(423, 239);
  label.show();
  return app.exec();
}
