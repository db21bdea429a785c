// Loops compiled twice, for processors with fused multiply-add instructions
// and for the rest, the copy chosen once at load time: std::fma is then one
// instruction instead of a library call. A fused multiply-add is exactly
// rounded either way, so both copies give the same bits. Whatever such a loop
// calls must be inlined into it (VELMOR_INLINE) to gain.
// ThreadSanitizer cannot run the load-time choice (it runs before the
// sanitizer starts), so its builds keep the one portable copy.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define VELMOR_FMA_CLONES
#else
#define VELMOR_FMA_CLONES __attribute__((target_clones("fma", "default")))
#endif
#define VELMOR_INLINE [[gnu::always_inline]] inline
