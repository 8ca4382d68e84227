#pragma once

// The BLAKE3 library's own internals, C with no linkage of C++'s: its
// compression, its many-inputs kernel, the flags of a tree's nodes and its
// key. Its system headers come first, so that they are never read as C.
#include <assert.h>  // NOLINT(modernize-deprecated-headers)
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "blake3.h"

extern "C" {
#include "blake3_impl.h"
}
