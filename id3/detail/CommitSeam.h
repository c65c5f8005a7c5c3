// A seam in the engine's commit for fault-injection tests; only the id3
// library and its tests include this header.
#pragma once

namespace id3::detail {

// Called when a rebuilt file stands complete beside the original, right
// before it is renamed over it: the moment a crash would hurt most. Tests
// end the process here; null otherwise.
extern void (*BeforeRenameHook)();

}  // namespace id3::detail
