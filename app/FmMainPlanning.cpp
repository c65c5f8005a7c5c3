// The queue's files read away from the window's thread: drops, Add and the
// folder restored at start become plans that run one after another on a
// thread of their own (probe and source tags, in job/), and land on the
// window's thread, where the queue and its table take them in one step.
#include "app/FmMain.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include <algorithm>

#include "app/Application.h"
#include "app/QtText.h"
#include "app/QueueModel.h"
#include "common/Paths.h"
#include "filedrop/DropList.h"
#include "job/SourceTags.h"
#include "job/StatusText.h"

namespace app {

// One file, dropped or chosen, goes into the WAV box whatever it is (Encode
// refuses what is no WAV, saying why). Several make a new queue of the audio
// files among them, the others listed as skipped; a single audio file among
// them goes into the box.
void TFmMain::TakeFiles(const std::vector<std::string>& files, const std::vector<std::string>& roots) {
  if (files.empty()) return;
  RequestPlan({PlanRequest::Kind::Take, files, roots});
}

void TFmMain::AddToQueue(const std::vector<std::string>& files, const std::vector<std::string>& roots) {
  if (files.empty() || Running()) return;
  RequestPlan({PlanRequest::Kind::Add, files, roots});
}

void TFmMain::RestoreQueue(const std::string& folder) { RequestPlan({PlanRequest::Kind::Restore, {}, {folder}}); }

void TFmMain::RequestPlan(PlanRequest request) {
  FPlansWaiting.push_back(std::move(request));
  if (!FPlanning) StartNextPlan();
}

void TFmMain::StartNextPlan() {
  while (!FPlansWaiting.empty()) {
    PlanRequest next = std::move(FPlansWaiting.front());
    FPlansWaiting.pop_front();
    if (StartPlan(std::move(next))) return;
  }
}

// Reading a folder of a thousand files (each probed, its own tags read)
// takes the better part of a second: it runs on a thread of its own, and the
// queue and its table change only when all is read, in one step on the
// window's thread. What the plan needs of the window is taken here, as it
// begins.
bool TFmMain::StartPlan(PlanRequest request) {
  using Kind = PlanRequest::Kind;
  // New files to encode: what was typed into the boxes was for the files
  // before; from now on it is remembered. Files added to a queue keep it.
  if (request.What != Kind::Add) ForgetTyping();
  if (request.What == Kind::Take && request.Files.size() == 1 && !job::QueuedOnItsOwn(request.Files.front())) {
    ClearQueue();
    EditWav->setText(ToQ(request.Files.front()));
    return false;
  }
  if (request.What == Kind::Restore) {
    const std::string folder = request.Roots.front();
    if (!common::IsExistingFolder(folder)) {
      FQueueShown = true;
      {
        const QSignalBlocker quiet(EditWav);
        EditWav->setText(ToQ(folder));
      }
      ShowStatus(ToQ(job::FolderGoneText(folder)));
      EncodeBtn->setEnabled(false);
      return false;
    }
    filedrop::ExpandFolder(folder, request.Files);
    FQueue.Clear();
    FQueueRoots.clear();
    // The MP3 box of a queue names an output folder or nothing; the name the
    // WAV box's folder suggested is not one.
    if (!common::IsExistingFolder(common::Trim(ToStd(EditMP3->text())))) {
      const QSignalBlocker quiet(EditMP3);
      EditMP3->clear();
    }
    if (request.Files.empty()) {
      ShowStatus(ToQ(job::NoAudioLeftText(folder)));
      return false;
    }
  }
  // The WAV the box names starts the queue it grows into (a drop makes a new
  // queue), unless it is among the files brought: then it is one of them.
  FPlanBoxWav.clear();
  if (request.What == Kind::Take || FQueue.Empty()) {
    const std::string wav = common::Trim(ToStd(EditWav->text()));
    if (common::IsExistingFile(wav) && std::find(request.Files.begin(), request.Files.end(), wav) == request.Files.end())
      FPlanBoxWav = wav;
  }
  std::vector<std::string> all;
  FPlanRoots = request.What == Kind::Add ? FQueueRoots : std::vector<std::string>();
  if (!FPlanBoxWav.empty()) {
    all.push_back(FPlanBoxWav);
    FPlanRoots.push_back(FPlanBoxWav);
  }
  all.insert(all.end(), request.Files.begin(), request.Files.end());
  FPlanRoots.insert(FPlanRoots.end(), request.Roots.begin(), request.Roots.end());
  // A folder queued on its own is the one the next start restores.
  FPlanRemembers = request.What == Kind::Take
                       ? request.Roots.size() == 1 && common::IsExistingFolder(request.Roots.front())
                       : request.AddsFolder && FQueue.Empty() && FPlanBoxWav.empty();
  FPlanAsked = std::move(request);

  // A plan stopped earlier has been told so and ends at its next file.
  if (FPlanThread.joinable()) FPlanThread.join();
  FPlanning = true;
  const unsigned number = ++FPlanNumber;
  FPlanStop = std::make_shared<std::atomic<bool>>(false);
  ShowStatus(ToQ(job::ReadingText(all.size())));
  EncodeBtn->setEnabled(false);
  CancelBtn->setEnabled(true);

  job::AlbumOptions options;
  options.Roots = FPlanRoots;
  // The thread gets copies of all it reads; the window lives until it is
  // joined (the destructor), and what it posts to a window already gone is
  // dropped with the window's events.
  FPlanThread = std::thread([this, all = std::move(all), options = std::move(options), settings = SnapshotEncoder(),
                             seam = OnPlanProbe, stop = FPlanStop, number] {
    std::shared_ptr<job::QueueAddition> addition;
    std::exception_ptr error;
    try {
      const auto probe = [&](const std::string& file) {
        if (seam) seam(file);
        // The source's tags from the probe's own opening of the file.
        return job::ProbeAudioFile(file, settings, true);
      };
      addition = std::make_shared<job::QueueAddition>(
          job::PlanAddition(all, options, probe, job::SourceTagsOf, [&] { return stop->load(); }));
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        this, [this, number, addition, error] { Application::Guarded([&] { PlanLanded(number, addition, error); }); },
        Qt::QueuedConnection);
  });
  return true;
}

void TFmMain::PlanLanded(unsigned number, std::shared_ptr<job::QueueAddition> addition, std::exception_ptr error) {
  // A stopped plan's result, arriving after it was dropped.
  if (!FPlanning || number != FPlanNumber) return;
  if (FPlanThread.joinable()) FPlanThread.join();
  FPlanning = false;
  CancelBtn->setEnabled(false);
  LabelStatus->clear();
  FStatusShowsRun = false;
  if (error) {
    FPlansWaiting.clear();
    UpdateEncodeEnabled();
    std::rethrow_exception(error);
  }
  const job::AlbumPlan& plan = addition->Plan;
  const auto add = [&] {
    FQueueRoots = FPlanRoots;
    FQueue.Add(*addition);
    FPassedOver += plan.PassedOver.size();
    ShareBoxes();
    FQueueModel->Reset();
    ShowQueue();
  };
  switch (FPlanAsked.What) {
    case PlanRequest::Kind::Take: {
      std::vector<std::string> audio;
      for (const job::FileTask& f : plan.Files)
        if (f.Wav != FPlanBoxWav) audio.push_back(f.Wav);
      // A sheet's tracks and MP3s to retag are rows of a table even alone;
      // so is a sheet or MP3 refused, whose row says why.
      const bool rows = std::any_of(plan.Files.begin(), plan.Files.end(),
                                    [](const job::FileTask& f) { return !f.Label.empty(); }) ||
                        !addition->Retag.empty() ||
                        std::any_of(plan.Skipped.begin(), plan.Skipped.end(),
                                    [](const job::SkippedFile& s) { return job::QueuedOnItsOwn(s.File); });
      if (audio.size() <= 1 && !rows) {
        ClearQueue();
        for (const job::SkippedFile& skipped : plan.Skipped)
          if (skipped.File != FPlanBoxWav) FSkipped.push_back(skipped);
        if (audio.size() == 1) EditWav->setText(ToQ(audio.front()));
        else LabelStatus->setText(QLatin1String(job::kStatusNoAudio));
        FStatusShowsRun = true;
        break;
      }
      FQueue.Clear();
      FSkipped.clear();
      FPassedOver = 0;
      add();
      FQueueFolder = FPlanRemembers ? FPlanAsked.Roots.front() : std::string();
      break;
    }
    case PlanRequest::Kind::Add:
      add();
      if (FPlanRemembers) FQueueFolder = FPlanAsked.Roots.front();
      break;
    case PlanRequest::Kind::Restore:
      add();
      if (FQueue.QueuedCount() == 0) {
        ShowStatus(ToQ(job::NoAudioLeftText(FPlanAsked.Roots.front())));
      }
      break;
  }
  StartNextPlan();
}

void TFmMain::StopPlanning() {
  FPlansWaiting.clear();
  if (!FPlanning) return;
  FPlanStop->store(true);
  FPlanning = false;
  CancelBtn->setEnabled(false);
  LabelStatus->clear();
  FStatusShowsRun = false;
  UpdateEncodeEnabled();
}

}  // namespace app
