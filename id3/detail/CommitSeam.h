// A seam in the engine's commit for fault-injection tests; only the id3
// library and its tests include this header.
#pragma once

namespace id3::detail {

// Called when a rebuilt file stands complete beside the original, right
// before it is renamed over it: the moment a crash would hurt most. Tests
// end the process here; null otherwise.
extern void (*BeforeRenameHook)();

// Called when room for a larger tag has been opened in front of the audio,
// before the new tag is written into it.
extern void (*AfterInsertHook)();

// Asked before room is opened inside a file; false makes the engine rebuild
// the file beside the original, as on a file system that cannot, so tests
// reach that route on any disk. Null: allowed.
extern bool (*MayInsertRoom)();

}  // namespace id3::detail
