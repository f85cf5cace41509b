/* One more way to run the SDK's encoder on a buffer: successive streams of one encoder without clearing the match
   finder's tables at the start of each. Those tables (about 528 KB at the archive's settings) are cleared by the
   SDK for every stream, which costs a small input many times more than compressing it. */
#ifndef STOWBOX_LZMA_KEEP_TABLES_H
#define STOWBOX_LZMA_KEEP_TABLES_H

#include "LzmaEnc.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the caller keeps about one encoder's match-finder tables between streams. Zero it for a new encoder. */
typedef struct {
    const void* tables; /* the tables the last stream ended with, NULL when unknown */
    UInt32 tableSize;   /* their number of entries */
    int cleared;        /* set by each call: 1 when it cleared the tables (their first use, or positions renumbered) */
} CLzmaEncKeptTables;

/* LzmaEnc_MemEncode without an end marker or progress, on an encoder whose properties are set. The stream is the
   same, byte for byte, as that of a new encoder: the match finder skips every entry of an earlier stream as it
   skips an empty one. */
SRes LzmaEnc_MemEncodeKeepingTables(CLzmaEncHandle p, CLzmaEncKeptTables* kept, Byte* dest, SizeT* destLen,
                                    const Byte* src, SizeT srcLen, ISzAlloc* alloc, ISzAlloc* allocBig);

#ifdef __cplusplus
}
#endif

#endif
