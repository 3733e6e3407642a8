// Mutations that keep an Ogg stream readable: without them nearly every
// mutated page fails its checksum and is skipped at the first page.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzz {

// Changes data[0, size) (capacity maxSize) in an Ogg-aware way, then makes
// every page's checksum right. `generic` is the byte-level mutator to use
// inside pages. Returns the new size.
size_t MutateOgg(uint8_t* data, size_t size, size_t maxSize, unsigned seed,
                 size_t (*generic)(uint8_t* data, size_t size, size_t maxSize));

}  // namespace fuzz
