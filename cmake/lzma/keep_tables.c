/* The SDK's encoder, compiled together with one more way to run it: LzmaEnc_MemEncodeKeepingTables (see
   keep_tables.h). It is built here, inside the encoder's own source, because it needs the encoder's private
   state to hand the match finder another start-of-stream step. */
#include "LzmaEnc.c"

#include "keep_tables.h"

/* Positions of a stream that keeps the tables stay below this, far from where the match finder would renumber
   every entry (at 0xFFFFFFFF). */
#define kKeepTablesPosLimit ((UInt64)3 << 30)

/* The match finder's start of a stream without clearing its tables. The SDK's own start clears them and numbers
   the first byte cyclicBufferSize, so that an empty entry (0) lies a whole window behind it. Here the first byte
   is numbered cyclicBufferSize above the last position of the previous stream: every entry left in the tables is
   at or below that position, so it too lies a window or more behind, and the finder skips it exactly as it skips
   an empty entry. Everything else is the SDK's start, run with a table size of 0 so that it clears nothing. */
static void MatchFinder_InitKeepingTables(void* object) {
    CMatchFinder* p = (CMatchFinder*)object;
    UInt32 first = p->pos + p->cyclicBufferSize;
    UInt32 hashSizeSum = p->hashSizeSum;
    p->hashSizeSum = 0;
    MatchFinder_Init(p);
    p->hashSizeSum = hashSizeSum;
    /* Moves pos, streamPos and posLimit up by first - cyclicBufferSize (unsigned arithmetic). */
    MatchFinder_ReduceOffsets(p, p->cyclicBufferSize - first);
}

SRes LzmaEnc_MemEncodeKeepingTables(CLzmaEncHandle pp, CLzmaEncKeptTables* kept, Byte* dest, SizeT* destLen,
                                    const Byte* src, SizeT srcLen, ISzAlloc* alloc, ISzAlloc* allocBig) {
    SRes res;
    CLzmaEnc* p = (CLzmaEnc*)pp;
    CMatchFinder* mf = &p->matchFinderBase;
    CSeqOutStreamBuf outStream;

    LzmaEnc_SetInputBuf(p, src, srcLen);

    outStream.funcTable.Write = MyWrite;
    outStream.data = dest;
    outStream.rem = *destLen;
    outStream.overflow = False;

    p->writeEndMark = False;
    p->rc.outStream = &outStream.funcTable;
    res = LzmaEnc_MemPrepare(pp, src, srcLen, 0, alloc, allocBig);
    kept->cleared = 1;
    if (res == SZ_OK && p->matchFinder.Init == (Mf_Init_Func)MatchFinder_Init && kept->tables == mf->hash &&
        kept->tableSize == mf->hashSizeSum + mf->numSons &&
        (UInt64)mf->pos + mf->cyclicBufferSize + srcLen < kKeepTablesPosLimit) {
        p->matchFinder.Init = MatchFinder_InitKeepingTables;
        kept->cleared = 0;
    }
    /* Until this stream has ended well, nothing is known of the tables. */
    kept->tables = NULL;
    if (res == SZ_OK)
        res = LzmaEnc_Encode2(p, NULL);

    *destLen -= outStream.rem;
    if (outStream.overflow)
        return SZ_ERROR_OUTPUT_EOF;
    if (res == SZ_OK) {
        kept->tables = mf->hash;
        kept->tableSize = mf->hashSizeSum + mf->numSons;
    }
    return res;
}
