#pragma once

// format/ owns the one definition of what the archive's writer and its
// readers must agree on: the block layout with its kinds, flags and sizes
// (block_layout.h), the LZ stream's symbols and length/distance tables
// (lz_codes.h), the filter records and PPM commands inside the stream
// (stream_records.h) and the standard filters' predictors
// (filter_predictors.h).
//
// Every layer may include it, the decoder, the reader, the extractor and the
// archiver alike; it includes nothing of ours, only the standard library, and
// holds no state. How a side reads or writes these values (bit input,
// Huffman tables, header buffers) stays with that side.
#include "format/block_layout.h"
#include "format/filter_predictors.h"
#include "format/lz_codes.h"
#include "format/stream_records.h"
