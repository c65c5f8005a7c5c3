// The entry points of the loaded encoder libraries, for TLameCoder only.
#pragma once

#include "encoder/detail/EncoderAbi.h"

namespace encoder::detail {

// Empty slots are null: the library lacks the name, or none is loaded.
struct LameEntries {
  abi::beCloseStream_t* beCloseStream = nullptr;
  abi::beDeinitStream_t* beDeinitStream = nullptr;
  abi::beEncodeChunk_t* beEncodeChunk = nullptr;
  abi::beEncodeChunkFloatS16NI_t* beEncodeChunkFloatS16NI = nullptr;
  abi::beFlushNoGap_t* beFlushNoGap = nullptr;
  abi::beInitStream_t* beInitStream = nullptr;
  abi::beVersion_t* beVersion = nullptr;
  abi::beWriteInfoTag_t* beWriteInfoTag = nullptr;
  abi::beWriteVBRHeader_t* beWriteVBRHeader = nullptr;
};

struct MP2Entries {
  abi::beInitStream_t* beInitStream = nullptr;
  abi::beEncodeChunk_t* beEncodeChunk = nullptr;
  abi::beDeinitStream_t* beDeinitStream = nullptr;
  abi::beCloseStream_t* beCloseStream = nullptr;
  abi::beVersion_t* beVersion = nullptr;
};

const LameEntries& LameDLL();
const MP2Entries& MP2DLL();

}  // namespace encoder::detail
