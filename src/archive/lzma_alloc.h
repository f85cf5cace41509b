// The heap allocator handed to the LZMA SDK's encoder and decoder. It lives apart from lzma_codec.h so that the
// codec's callers do not see the SDK's types; only code that calls the SDK directly includes this header.
#pragma once

#include <LzmaDec.h>

namespace sb {

// One shared malloc/free allocator; it holds no state, so every caller and thread may use it.
ISzAlloc* lzmaAllocator();

} // namespace sb
