// Times the window's whole Encode command (WAV to tagged MP3 with a cover),
// for bench/app.sh, which runs `lame` beside it.
//
//   app_bench WAV MP3 COVER RUNS
//   app_bench --queue FOLDER JOBS RUNS     (the folder dropped on the window)
//   app_bench --plan FOLDER RUNS           (the folder dropped, planned and shown in the table)
//
// The window runs on the offscreen platform with a settings file in the MP3's
// (or the folder's) parent folder; each run is timed from the click on Encode
// until the job has ended, tags and picture included. Prints one line per
// run: "seconds=S". --plan prints "files=N seconds=S stall_ms=M": the time
// from the drop until the table has painted every file, and the longest the
// window's event loop stood still meanwhile.
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Opens the window on the settings, lets `prepare` fill it, then times the
// runs; the process's exit status.
int TimedRuns(const std::string& settings, int runs, const std::function<bool(app::TFmMain&)>& prepare) {
  app::TFmMain window(settings);
  if (!window.Usable()) return 1;
  window.show();
  if (!prepare(window)) return 1;
  for (int i = 0; i < runs; ++i) {
    const double seconds = TimedRun(window);
    if (seconds < 0) return 1;
    std::printf("seconds=%.4f\n", seconds);
    std::fflush(stdout);
  }
  return 0;
}

int Queue(const std::filesystem::path& folder, int jobs, int runs) {
  const std::string settings = (folder.parent_path() / "app_bench.ini").string();
  // MPEG-1 128 kbit/s, High quality, joint stereo; no cover, as the command
  // line beside it.
  std::ofstream(settings) << "[Encoder]\nMpegVersion=0\nBitRate=8\nQuality=0\nChannel=1\nJobs=" << jobs
                          << "\n[User]\nArtist=Bench Artist\nAlbum=Bench Album\n";
  return TimedRuns(settings, runs, [&](app::TFmMain& window) {
    const bool dropped =
        support::DropOn(window.PageControl, support::FileUrls(std::vector<std::string>{folder.string()}));
    // The files are read on a thread of their own; the run starts once they
    // stand in the queue.
    return dropped && QTest::qWaitFor([&] { return !window.Queue().Empty() && !window.Planning(); }, 600 * 1000);
  });
}

// The time from a folder's drop until its files stand in the table and the
// window has painted them, and the largest gap between the ticks of a 10 ms
// timer meanwhile: how long the window stood still at worst.
int Plan(const std::filesystem::path& folder, int runs) {
  const std::string settings = (folder.parent_path() / "app_bench.ini").string();
  for (int i = 0; i < runs; ++i) {
    app::TFmMain window(settings);
    if (!window.Usable()) return 1;
    window.resize(800, 600);
    window.show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    qint64 lastTick = 0;
    qint64 longest = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      longest = std::max(longest, now - lastTick);
      lastTick = now;
    });
    clock.start();
    timer.start(10);
    if (!support::DropOn(window.PageControl, support::FileUrls(std::vector<std::string>{folder.string()}))) return 1;
    // The loop sleeps until the next event (a tick, the plan's result), so
    // the wait adds nothing of its own.
    while (window.Queue().Empty() || window.Planning()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      if (clock.elapsed() > 600 * 1000) return 1;
    }
    window.repaint();
    const double seconds = clock.nsecsElapsed() / 1e9;
    longest = std::max(longest, clock.elapsed() - lastTick);
    std::printf("files=%zu seconds=%.4f stall_ms=%lld\n", window.QueuedFiles().size(), seconds,
                static_cast<long long>(longest));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool queue = argc == 5 && std::string(argv[1]) == "--queue";
  if (argc == 4 && std::string(argv[1]) == "--plan") {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app::Application application(argc, argv);
    encoder::LoadEncoderLibraries();
    return Plan(argv[2], std::atoi(argv[3]));
  }
  if (argc != 5) {
    std::fprintf(stderr, "usage: app_bench WAV MP3 COVER RUNS | app_bench --queue FOLDER JOBS RUNS | app_bench --plan FOLDER RUNS\n");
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
  return TimedRuns(settings, std::atoi(argv[4]), [&](app::TFmMain& window) {
    window.EditWav->setText(QString::fromLocal8Bit(argv[1]));
    window.EditMP3->setText(QString::fromLocal8Bit(argv[2]));
    return true;
  });
}
