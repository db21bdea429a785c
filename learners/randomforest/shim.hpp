// The small runtime under the randomForest core: a uniform-draw source, a
// fatal-error routine, tracked allocations and the guard that runs one core
// routine and turns a fatal error into a status.
//
// The core is written in R's C style: it stops at once on an error it cannot
// recover from and leaves its blocks to be freed by someone else. The guard is
// that someone: velmor_rf_fatal jumps back to it, and it frees every tracked
// block on both paths. All state is per thread, so guarded calls on different
// threads never meet. Code run under the guard must hold no resource that is
// released only by leaving a scope normally (objects with destructors, locks).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef double (*velmor_rf_draw_fn)(void* context);
typedef void (*velmor_rf_guarded_fn)(void* argument);

// The calling thread's uniform-draw source; (nullptr, nullptr) clears it.
void velmor_rf_set_rng(velmor_rf_draw_fn draw, void* context);
// One uniform draw from the calling thread's source.
double velmor_rf_unif_rand(void);

// Formats the message (cut to 255 characters) and ends the guarded call.
[[noreturn]] void velmor_rf_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A zeroed block of max(count, 1) elements that lives until the guard ends.
void* velmor_rf_alloc(std::size_t count, std::size_t size);
// The same, for blocks the core gives back with velmor_rf_free.
void* velmor_rf_calloc(std::size_t count, std::size_t size);
void velmor_rf_free(void* block);

// Runs fn(argument); 0 when it returned, 1 when it ended in velmor_rf_fatal
// (the message then goes to `message`, cut to size - 1 characters). Every
// tracked block of the thread is freed before it returns. Not to be nested.
std::int32_t velmor_rf_guard(velmor_rf_guarded_fn fn, void* argument, char* message, std::size_t size);

}  // extern "C"

namespace velmor::forest {

// Runs one core routine under velmor_rf_guard; a fatal error inside it becomes
// velmor::Error status 6 with the core's text after "randomForest: ", except
// running out of memory, which leaves as std::bad_alloc.
void run_guarded(velmor_rf_guarded_fn fn, void* argument);

}  // namespace velmor::forest
