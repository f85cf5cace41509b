#include "archive/lzma_codec.h"
#include "archive/lzma_alloc.h"

#include <LzmaDec.h>
#include <LzmaEnc.h>
#include <keep_tables.h>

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

// One encoder per thread, kept between calls. A new encoder allocates about 600 KB of match-finder tables and
// fills its price tables, which costs a small file many times more than compressing it. Every call starts a new
// stream (the state and the probabilities are set up afresh, and the match finder skips whatever its tables hold
// from earlier streams instead of clearing them), so the output is the same as a new encoder's.
class ThreadEncoder {
public:
    ThreadEncoder() = default;
    ~ThreadEncoder() { discard(); }
    ThreadEncoder(const ThreadEncoder&) = delete;
    ThreadEncoder& operator=(const ThreadEncoder&) = delete;

    CLzmaEncHandle get() {
        if (m_handle == nullptr)
            m_handle = LzmaEnc_Create(&g_alloc);
        return m_handle;
    }
    // After a failed call nothing of the encoder is trusted.
    void discard() {
        if (m_handle != nullptr)
            LzmaEnc_Destroy(m_handle, &g_alloc, &g_alloc);
        m_handle = nullptr;
        m_kept = {};
    }
    CLzmaEncKeptTables& kept() { return m_kept; }

private:
    CLzmaEncHandle m_handle = nullptr;
    CLzmaEncKeptTables m_kept{};
};

thread_local ThreadEncoder t_encoder;
thread_local std::uint64_t t_tableClears = 0;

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
    // What LzmaEncode does, on the thread's kept encoder.
    const CLzmaEncHandle encoder = t_encoder.get();
    if (encoder == nullptr)
        return false;
    SRes res = LzmaEnc_SetProps(encoder, &encProps);
    if (res == SZ_OK)
        res = LzmaEnc_WriteProperties(encoder, props, &propsLen);
    if (res == SZ_OK) {
        res =
            LzmaEnc_MemEncodeKeepingTables(encoder, &t_encoder.kept(), dest, &outLen, src, srcLen, &g_alloc, &g_alloc);
        t_tableClears += static_cast<std::uint64_t>(t_encoder.kept().cleared);
    }
    if (res != SZ_OK || propsLen != kLzmaPropsSize) {
        t_encoder.discard();
        return false;
    }
    *destLen = outLen;
    return true;
}

std::uint64_t lzmaTableClears() {
    return t_tableClears;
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
