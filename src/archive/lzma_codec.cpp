#include "archive/lzma_codec.h"
#include "archive/lzma_alloc.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>

#include <cstdlib>

namespace sb {

namespace {

void* allocBytes(void*, size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}
void freeBytes(void*, void* address) {
    std::free(address);
}
ISzAlloc g_alloc = {allocBytes, freeBytes};

} // namespace

ISzAlloc* lzmaAllocator() {
    return &g_alloc;
}

bool lzmaEncode(std::uint8_t* dest, std::size_t* destLen, const std::uint8_t* src, std::size_t srcLen,
                std::uint8_t props[kLzmaPropsSize]) {
    CLzmaEncProps encProps;
    LzmaEncProps_Init(&encProps);
    encProps.level = 0;
    encProps.numThreads = 1;
    SizeT outLen = *destLen;
    SizeT propsLen = kLzmaPropsSize;
    const SRes res =
        LzmaEncode(dest, &outLen, src, srcLen, &encProps, props, &propsLen, 0, nullptr, &g_alloc, &g_alloc);
    if (res != SZ_OK || propsLen != kLzmaPropsSize)
        return false;
    *destLen = outLen;
    return true;
}

bool lzmaDecode(std::uint8_t* dest, std::size_t destLen, const std::uint8_t* src, std::size_t srcLen,
                const std::uint8_t props[kLzmaPropsSize]) {
    SizeT outLen = destLen;
    SizeT inLen = srcLen;
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes res = LzmaDecode(dest, &outLen, src, &inLen, props, kLzmaPropsSize, LZMA_FINISH_ANY, &status, &g_alloc);
    return res == SZ_OK && outLen == destLen;
}

} // namespace sb
