// Times the window's whole Encode command (WAV to tagged MP3 with a cover),
// for bench/app.sh, which runs `lame` beside it.
//
//   app_bench WAV MP3 COVER RUNS
//   app_bench --queue FOLDER JOBS RUNS     (the folder dropped on the window)
//
// The window runs on the offscreen platform with a settings file in the MP3's
// (or the folder's) parent folder; each run is timed from the click on Encode
// until the job has ended, tags and picture included. Prints one line per
// run: "seconds=S".
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <fstream>

#include "app/Application.h"
#include "app/FmMain.h"
#include "common/Paths.h"
#include "encoder/Lame_dll.h"
#include "tests/support/QtDrop.h"

namespace {

// Presses Encode and waits for the job to end; the seconds it took, or a
// negative number when it did not finish.
double TimedRun(app::TFmMain& window) {
  QElapsedTimer clock;
  clock.start();
  QTest::mouseClick(window.EncodeBtn, Qt::LeftButton);
  if (!QTest::qWaitFor([&] { return !window.Running(); }, 3600 * 1000)) return -1;
  const double seconds = clock.nsecsElapsed() / 1e9;
  if (window.LabelStatus->text() != QLatin1String("Finished!")) {
    std::fprintf(stderr, "the run ended with status '%s'\n", window.LabelStatus->text().toLocal8Bit().constData());
    return -1;
  }
  return seconds;
}

int Queue(const std::filesystem::path& folder, int jobs, int runs) {
  const std::string settings = (folder.parent_path() / "app_bench.ini").string();
  // MPEG-1 128 kbit/s, High quality, joint stereo; no cover, as the command
  // line beside it.
  std::ofstream(settings) << "[Encoder]\nMpegVersion=0\nBitRate=8\nQuality=0\nChannel=1\nJobs=" << jobs
                          << "\n[User]\nArtist=Bench Artist\nAlbum=Bench Album\n";
  app::TFmMain window(settings);
  if (!window.Usable()) return 1;
  window.show();
  if (!support::DropOn(window.PageControl, support::FileUrls(std::vector<std::string>{folder.string()}))) return 1;
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  for (int i = 0; i < runs; ++i) {
    const double seconds = TimedRun(window);
    if (seconds < 0) return 1;
    std::printf("seconds=%.4f\n", seconds);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool queue = argc == 5 && std::string(argv[1]) == "--queue";
  if (argc != 5) {
    std::fprintf(stderr, "usage: app_bench WAV MP3 COVER RUNS | app_bench --queue FOLDER JOBS RUNS\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  app::Application application(argc, argv);
  encoder::LoadEncoderLibraries();
  if (queue) return Queue(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  const std::filesystem::path mp3 = argv[2];
  const std::string settings = (mp3.parent_path() / "app_bench.ini").string();
  // The same choices as the lame command line beside it: MPEG-1 128 kbit/s,
  // High quality, joint stereo, the seven fields and the cover.
  std::ofstream(settings) << "[Encoder]\nMpegVersion=0\nBitRate=8\nQuality=0\nChannel=1\n"
                             "[User]\nTitle=Bench Title\nArtist=Bench Artist\nAlbum=Bench Album\n"
                             "Year=2024\nGenre=Rock\nComposer=Bench Composer\n"
                             "Comment=Bench comment\nTagImage="
                          << argv[3] << "\n";
  app::TFmMain window(settings);
  if (!window.Usable()) return 1;
  window.show();
  window.EditWav->setText(QString::fromLocal8Bit(argv[1]));
  window.EditMP3->setText(QString::fromLocal8Bit(argv[2]));
  const int runs = std::atoi(argv[4]);
  for (int i = 0; i < runs; ++i) {
    const double seconds = TimedRun(window);
    if (seconds < 0) return 1;
    std::printf("seconds=%.4f\n", seconds);
    std::fflush(stdout);
  }
  return 0;
}
