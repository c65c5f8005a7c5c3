/*
 * Binds two encoder libraries at run time and holds a handle, a path and a table of entry points
 * for each in process-wide variables. A load opens the file with dlopen, then fills the table by
 * symbol name, and the rest of the program reaches the library through the references that LameDLL
 * and MP2DLL return. Streams must be closed before the library is freed, because freeing unloads
 * their code and empties the table.
 */
#include "encoder/Lame_dll.h"

#include <dlfcn.h>

#include <system_error>

#include "encoder/detail/Entries.h"

namespace encoder {

bool LameDLLLoaded = false;
bool MP2DLLLoaded = false;

namespace {

// dlsym hands back a data pointer; converting it to a function pointer is
// what POSIX requires dlsym's callers to do.
template <typename Fn>
Fn* Lookup(void* handle, const char* name) {
  // A symbol the library does not have gives null and no error, so a load can succeed with gaps in
  // its table; code that calls an entry must test the pointer first.
  return reinterpret_cast<Fn*>(dlsym(handle, name));
}

struct Library {
  void* handle = nullptr;
  std::filesystem::path path;
};

Library lameLibrary;
Library mp2Library;
detail::LameEntries lameEntries;
detail::MP2Entries mp2Entries;

// Absolute paths only: a relative name would make dlopen search the current
// folder and the system's library path, where another program's file of the
// same name could be picked up.
bool Open(Library& library, const std::filesystem::path& folder, const char* fileName) {
  for (const auto& candidate : {folder / kPluginsFolderName / fileName, folder / fileName}) {
    // RTLD_NOW resolves every function reference at once, so a file with a missing dependency
    // fails here and the next candidate is tried, instead of failing in the middle of an encode.
    if (void* handle = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      library.handle = handle;
      library.path = candidate;
      return true;
    }
  }
  return false;
}

void Close(Library& library) {
  if (library.handle) dlclose(library.handle);
  // The reset makes a second close do nothing and lets a later load open a file again.
  library = Library{};
}

}  // namespace

std::filesystem::path ProgramFolder() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

bool LoadLameDLL() { return LoadLameDLL(ProgramFolder()); }

bool LoadLameDLL(const std::filesystem::path& folder) {
  // With a library already loaded the folder is ignored; another folder takes effect only after a
  // free.
  if (lameLibrary.handle) return true;
  if (!Open(lameLibrary, folder, kLameLibraryFileName)) return false;
  void* h = lameLibrary.handle;
  lameEntries.beCloseStream = Lookup<abi::beCloseStream_t>(h, "beCloseStream");
  lameEntries.beDeinitStream = Lookup<abi::beDeinitStream_t>(h, "beDeinitStream");
  lameEntries.beEncodeChunk = Lookup<abi::beEncodeChunk_t>(h, "beEncodeChunk");
  lameEntries.beEncodeChunkFloatS16NI =
      Lookup<abi::beEncodeChunkFloatS16NI_t>(h, "beEncodeChunkFloatS16NI");
  lameEntries.beFlushNoGap = Lookup<abi::beFlushNoGap_t>(h, "beFlushNoGap");
  lameEntries.beInitStream = Lookup<abi::beInitStream_t>(h, "beInitStream");
  lameEntries.beVersion = Lookup<abi::beVersion_t>(h, "beVersion");
  lameEntries.beWriteInfoTag = Lookup<abi::beWriteInfoTag_t>(h, "beWriteInfoTag");
  lameEntries.beWriteVBRHeader = Lookup<abi::beWriteVBRHeader_t>(h, "beWriteVBRHeader");
  return true;
}

bool LoadMP2DLL() { return LoadMP2DLL(ProgramFolder()); }

bool LoadMP2DLL(const std::filesystem::path& folder) {
  if (mp2Library.handle) return true;
  if (!Open(mp2Library, folder, kMP2LibraryFileName)) return false;
  void* h = mp2Library.handle;
  mp2Entries.beInitStream = Lookup<abi::beInitStream_t>(h, "beInitStream");
  mp2Entries.beEncodeChunk = Lookup<abi::beEncodeChunk_t>(h, "beEncodeChunk");
  mp2Entries.beDeinitStream = Lookup<abi::beDeinitStream_t>(h, "beDeinitStream");
  mp2Entries.beCloseStream = Lookup<abi::beCloseStream_t>(h, "beCloseStream");
  mp2Entries.beVersion = Lookup<abi::beVersion_t>(h, "beVersion");
  return true;
}

void FreeLameDLL() {
  Close(lameLibrary);
  // Clears the pointers along with the handle, since they would otherwise point into unloaded
  // code.
  lameEntries = {};
}

void FreeMP2DLL() {
  Close(mp2Library);
  mp2Entries = {};
}

std::filesystem::path LameDLLPath() { return lameLibrary.path; }
std::filesystem::path MP2DLLPath() { return mp2Library.path; }

void LoadEncoderLibraries() { LoadEncoderLibraries(ProgramFolder()); }

void LoadEncoderLibraries(const std::filesystem::path& folder) {
  LameDLLLoaded = LoadLameDLL(folder);
  MP2DLLLoaded = LoadMP2DLL(folder);
}

void FreeEncoderLibraries() {
  FreeLameDLL();
  FreeMP2DLL();
}

namespace detail {
// Hands out the table itself, not a copy, so a reference kept by a caller sees later loads and
// frees.
const LameEntries& LameDLL() { return lameEntries; }
const MP2Entries& MP2DLL() { return mp2Entries; }
}  // namespace detail

}  // namespace encoder
