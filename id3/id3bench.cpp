// id3bench: times one tag commit in-process, for bench/id3.sh, which runs
// the same operations through mutagen beside it.
//
//   id3bench insert FILE PICTURE_BYTES   add a tag with a picture to an untagged file
//   id3bench rebuild FILE PICTURE_BYTES  the same, rebuilding the file beside itself as
//                                        on a file system that cannot open room in one
//   id3bench rewrite FILE                change the title of a tagged file in place
//   id3bench retitle FILE                a longer title: in place when the tag has room
//
// Prints the seconds the engine took (open, fill, commit, close).
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "id3/ID3Engine.h"
#include "id3/detail/CommitSeam.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: id3bench insert|rebuild FILE PICTURE_BYTES | rewrite FILE | retitle FILE\n";
    return 2;
  }
  std::string mode = argv[1];
  if (mode == "rebuild") {
    id3::detail::MayInsertRoom = [] { return false; };
    mode = "insert";
  }
  id3::Bytes picture;
  if (mode == "insert") {
    picture.resize(argc > 3 ? std::stoul(argv[3]) : 100 * 1024);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    {
      id3::TID3Engine tag;
      tag.SetFileName(argv[2]);
      tag.SetActive(true);
      if (!tag.Active()) throw id3::Error(std::string("no such file: ") + argv[2]);
      if (mode == "insert") {
        tag.SetTitle("Benchmark title");
        tag.SetArtist("Benchmark artist");
        tag.SetAlbum("Benchmark album");
        tag.SetYear("2024");
        tag.AddComment("", "A comment", "eng");
        tag.AddPicture("image/jpeg", "", 3, picture);
      } else if (mode == "retitle") {
        tag.SetTitle("A longer benchmark title than the one before");
      } else {
        tag.SetTitle("Benchmark TITLE");  // same length: in place
      }
      tag.Commit();
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.4f\n", took.count());
  } catch (const std::exception& e) {
    std::cerr << "id3bench: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
