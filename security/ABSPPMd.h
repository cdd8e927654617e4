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
// model memory `memoryMB` megabytes; appends the coded bytes to out. Throws EABSException
// ("PPM Compression error") on failure.
void PPMdEncode(const uint8_t* src, size_t size, int order, int memoryMB, std::vector<uint8_t>& out);

// Decodes exactly outSize bytes from src[0..srcSize) into out and returns true only when the
// stream is whole: the end mark follows the outSize-th byte and uses up src exactly. A stream
// that ends early, holds more bytes than outSize, has bytes after its end mark or is damaged
// returns false (out may then hold partial bytes). Never reads past src+srcSize, never writes
// past out+outSize, never hangs.
bool PPMdDecode(const uint8_t* src, size_t srcSize, int order, int memoryMB, uint8_t* out, size_t outSize);

}  // namespace tarvelon
