// The settings file: which control each key remembers, read at start and
// written at close through one table.
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "app/FmMain.h"
#include "app/QtText.h"
#include "common/IniFile.h"
#include "common/Paths.h"
#include "job/EncoderChoices.h"
#include "job/Program.h"
#include "job/TagFormat.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Selecting an index the list does not have leaves nothing selected.
void SelectIndex(QComboBox* list, int index) {
  list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}


}  // namespace

// The controls the settings file remembers, in the order a new file lists
// them; loading and saving both go by this table, so a key cannot be saved
// under one name and read under another.
std::vector<TFmMain::SettingKey> TFmMain::SettingKeys() const {
  const std::string thisYear = ToStd(QDate::currentDate().toString(QStringLiteral("yyyy")));
  return {
      {"Encoder", "MpegVersion", &TFmMain::ComboBoxVersion, "0"},
      {"Encoder", "BitRate", &TFmMain::ComboBoxBit, "3"},
      {"Encoder", "Channel", &TFmMain::ComboBoxChan, "0"},
      {"Encoder", "Quality", &TFmMain::ComboBoxKwa, "0"},
      {"Encoder", "Private", &TFmMain::cbPrivate, "0"},
      {"Encoder", "CRC", &TFmMain::cbCRC, "0"},
      {"Encoder", "Copyright", &TFmMain::cbCopyRight, "0"},
      {"Encoder", "Original", &TFmMain::cbOriginal, "0"},
      {"Encoder", job::kRateControlKey.data(), &TFmMain::ComboBoxRate, "0"},
      {"Encoder", job::kVbrQualityKey.data(), &TFmMain::ComboBoxVbr, std::to_string(job::kDefaultVbrQuality)},
      {job::kTagFormatSection, job::kTagFormatKey, &TFmMain::ComboBoxTagFormat, "0"},
      {"Encoder", "ReplayGain", &TFmMain::ComboBoxGain, "0"},
      {"Encoder", "Loudness", &TFmMain::ComboBoxLoudness, "0"},
      {"Encoder", "Verify", &TFmMain::cbVerify, "0"},
      // A queue's MP3 names from their tags; empty: named after the sources.
      {"Files", "NamePattern", &TFmMain::EditNamePattern, ""},
      {"User", "Title", &TFmMain::EditTitle, ""},
      {"User", "Artist", &TFmMain::EditArtist, ""},
      {"User", "Album", &TFmMain::EditAlbum, ""},
      {"User", "AlbumArtist", &TFmMain::EditAlbumArtist, ""},
      {"User", "Year", &TFmMain::EditYear, thisYear},
      {"User", "Genre", &TFmMain::EditGenre, ""},
      {"User", "Composer", &TFmMain::EditComposer, ""},
      {"User", "Comment", &TFmMain::EditComment, kCaption},
  };
}

void TFmMain::LoadSaveSettings(bool load) {
  const auto keys = SettingKeys();
  if (load) {
    FJobs = job::JobsPerCore();
    FOneStream = false;
    // Reading never reports: what was applied before a failure stays, the
    // rest keeps the window's design values.
    try {
      const common::IniFile ini{fs::path(FSettingsFile)};
      move(ini.ReadInteger("Window", "Left", x()), y());
      move(x(), ini.ReadInteger("Window", "Top", y()));
      for (const SettingKey& k : keys) {
        std::visit(
            [&](auto member) {
              auto* control = this->*member;
              using Control = std::remove_pointer_t<decltype(control)>;
              if constexpr (std::is_same_v<Control, QComboBox>) {
                SelectIndex(control, ini.ReadInteger(k.section, k.key, std::stoi(k.defaultValue)));
              } else if constexpr (std::is_same_v<Control, QCheckBox>) {
                control->setChecked(ini.ReadBool(k.section, k.key, k.defaultValue != "0"));
              } else {
                control->setText(ToQ(ini.ReadString(k.section, k.key, k.defaultValue)));
                // A default the file did not override: a box of the defaults' layer.
                if (!k.defaultValue.empty() && !ini.ValueExists(k.section, k.key)) FDefaultBoxes.push_back(control);
              }
            },
            k.control);
      }
      FInPath = ini.ReadString("Files", "InPath", "");
      FOutPath = ini.ReadString("Files", "OutPath", "");
      FInFile = ini.ReadString("Files", "InFile", "");
      FOutFile = ini.ReadString("Files", "OutFile", "");
      FTagImagePath = ini.ReadString("User", "TagImage", "");
      FQueueFolder = ini.ReadString("Files", "QueueFolder", "");
      // Not written back: a choice made in the file, one encode per core
      // when absent.
      const int jobs = ini.ReadInteger("Encoder", "Jobs", 0);
      FJobs = jobs > 0 ? static_cast<unsigned>(jobs) : job::JobsPerCore();
      // As wav2mp3's -j 1: one stream only when the file asks for one job.
      FOneStream = jobs == 1;
    } catch (const std::exception&) {
    }
    return;
  }

  try {
    common::IniFile ini{fs::path(FSettingsFile)};
    ini.WriteInteger("Window", "Left", x());
    ini.WriteInteger("Window", "Top", y());
    const auto write = [&](const SettingKey& k) {
      std::visit(
          [&](auto member) {
            const auto* control = this->*member;
            using Control = std::remove_cv_t<std::remove_pointer_t<decltype(control)>>;
            if constexpr (std::is_same_v<Control, QComboBox>) {
              ini.WriteInteger(k.section, k.key, control->currentIndex());
            } else if constexpr (std::is_same_v<Control, QCheckBox>) {
              ini.WriteBool(k.section, k.key, control->isChecked());
            } else {
              ini.WriteString(k.section, k.key, ToStd(control->text()));
            }
          },
          k.control);
    };
    for (const SettingKey& k : keys)
      if (std::string_view(k.section) == "Encoder") write(k);
    const std::string wav = ToStd(EditWav->text());
    const std::string mp3 = ToStd(EditMP3->text());
    ini.WriteString("Files", "InPath", common::FolderPart(wav));
    ini.WriteString("Files", "OutPath", common::FolderPart(mp3));
    ini.WriteString("Files", "InFile", common::FileNamePart(wav));
    ini.WriteString("Files", "OutFile", common::FileNamePart(mp3));
    // The album folder the queue came from, planned again at the next start.
    const std::string queueFolder = FQueueShown ? FQueueFolder : std::string();
    if (!queueFolder.empty() || ini.ValueExists("Files", "QueueFolder"))
      ini.WriteString("Files", "QueueFolder", queueFolder);
    for (const SettingKey& k : keys)
      if (std::string_view(k.section) != "Encoder") write(k);
    ini.WriteString("User", "TagImage", FTagImagePath);
    ini.UpdateFile();
  } catch (const std::exception&) {
    // Whatever the reason (a read-only folder, an unreadable file), the user
    // learns which file could not be written.
    throw std::runtime_error("Unable to write to " + FSettingsFile);
  }
}

}  // namespace app
