#pragma once

#include <malloc.h>

namespace quarvel {

// Buffers of a megabyte and more (response bodies, their texts) are mapped
// on their own and given back to the system when freed. The allocator would
// otherwise raise its threshold after the first large buffer freed and keep
// later ones in its heaps, so that a crawl with many large bodies in flight
// held on to memory it no longer used (peak RSS 300 MB and more at eight
// endless bodies in flight, about half that with the threshold fixed).
inline void GiveLargeBuffersBack() {
  mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

}  // namespace quarvel
