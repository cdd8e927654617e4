// PPMd variant G: the context-modelling compressor behind compression
// algorithm 3 ("PPM"). The coded stream is exactly that variant's, byte for
// byte (range coder, PPMII model with information inheritance and SEE,
// sub-allocator of 12-byte units with a last reserve, model restart when the
// model memory is used up), so data stored by other installations decodes
// here and the other way round.
//
// The 4-byte parameter word in front of the coded data belongs to the caller;
// these routines see only the coded bytes. Model memory is one block from the
// engine's memory manager per call. Calls are serialised process-wide: one
// model exists at a time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvelon {

// Encodes size bytes of src with PPMd variant G at model order `order` (2..16) and
// model memory `memoryMB` megabytes (1..2047); appends the coded bytes to out. src may be
// null only when size is 0; an empty input codes as the end mark alone. On failure throws
// EABSException with the message "PPM Compression error" and out is left as it was:
//   30509  order or memory out of range, or src null with size > 0;
//   30508  the model memory could not be had from the memory manager (limit reached);
//   30507  the model failed an internal consistency check (no stream is produced).
void PPMdEncode(const uint8_t* src, size_t size, int order, int memoryMB, std::vector<uint8_t>& out);

// Decodes exactly outSize bytes from src[0..srcSize) into out and returns true only when the
// stream is whole: the end mark follows the outSize-th byte and uses up src exactly. Raises
// nothing: a stream that ends early, holds more bytes than outSize, reaches its end mark too
// early, has bytes after its end mark or is damaged, bad parameters (as for PPMdEncode) and
// model memory that cannot be had all return false (out may then hold partial bytes); the
// caller reports that as "PPM Decompression error". Never reads past src+srcSize, never writes
// past out+outSize, never hangs.
bool PPMdDecode(const uint8_t* src, size_t srcSize, int order, int memoryMB, uint8_t* out, size_t outSize);

}  // namespace tarvelon
