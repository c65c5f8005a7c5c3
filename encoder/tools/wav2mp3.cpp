// wav2mp3: encodes WAV files through TLameCoder and the encoder library beside
// this executable, the way the program does. For benchmarks and scripting.
//
//   wav2mp3 [-b KBPS] [-q normal|high|low|voice] [-m stereo|joint|dual|mono]
//           [-2] [--vbr] INPUT.wav OUTPUT.mp3
//
// The input is checked by the same probe as the program's window: a file it
// refuses is named with what was found and why, no MP3 is written, and the
// exit status is 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "encoder/AudioProbe.h"
#include "encoder/LameCoder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: wav2mp3 [-b KBPS] [-q normal|high|low|voice] "
               "[-m stereo|joint|dual|mono] [-2] [--vbr] INPUT.wav OUTPUT.mp3\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace encoder;
  std::string input, output;
  std::uint32_t bitrate = 128;
  MPEG_QUALITY quality = MPEG_QUALITY::NORMAL_QUALITY;
  TLameMode mode = TLameMode::STEREO;
  bool mpeg2 = false, vbr = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "-b" && hasValue) {
      bitrate = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "-q" && hasValue) {
      const std::string q = argv[++i];
      if (q == "normal") quality = MPEG_QUALITY::NORMAL_QUALITY;
      else if (q == "high") quality = MPEG_QUALITY::HIGH_QUALITY;
      else if (q == "low") quality = MPEG_QUALITY::LOW_QUALITY;
      else if (q == "voice") quality = MPEG_QUALITY::VOICE_QUALITY;
      else return Usage();
    } else if (arg == "-m" && hasValue) {
      const std::string m = argv[++i];
      if (m == "stereo") mode = TLameMode::STEREO;
      else if (m == "joint") mode = TLameMode::JSTEREO;
      else if (m == "dual") mode = TLameMode::DUALCHANNEL;
      else if (m == "mono") mode = TLameMode::MONO;
      else return Usage();
    } else if (arg == "-2") {
      mpeg2 = true;
    } else if (arg == "--vbr") {
      vbr = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return Usage();
    } else if (input.empty()) {
      input = arg;
    } else if (output.empty()) {
      output = arg;
    } else {
      return Usage();
    }
  }
  if (input.empty() || output.empty()) return Usage();

  LoadEncoderLibraries();
  int status = 0;
  {
    TLameCoder coder;
    if (!coder.IsDLLLoaded()) {
      std::fprintf(stderr, "wav2mp3: %s not found beside the program\n", kLameLibraryFileName);
      status = 1;
    } else {
      if (mpeg2) coder.SetMPEGVersion(MPEG_VERSION::MPEG_II);
      coder.Bitrate = bitrate;
      coder.Mode = mode;
      coder.Quality = quality;
      coder.SetEnableVBR(vbr);
      coder.InputFiles() = {input};
      coder.OutputFiles = {output};
      try {
        const RawPcmShape raw{coder.SampleRate, static_cast<std::uint16_t>(mode == TLameMode::MONO ? 1 : 2)};
        const AudioInfo info = ProbeAudio(input, raw);
        if (!info.CanEncode()) {
          std::fprintf(stderr, "wav2mp3: %s\n", RefusalMessage(input, info).c_str());
          status = 1;
        } else {
          coder.Encode();
        }
      } catch (const std::exception& e) {
        std::fprintf(stderr, "wav2mp3: %s\n", e.what());
        status = 1;
      }
    }
  }
  FreeEncoderLibraries();
  return status;
}
