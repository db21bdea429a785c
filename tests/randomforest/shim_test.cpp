// The guard, the tracked allocations and the per-thread draw source. Leaks and
// double frees on these paths are caught by the sanitizer build.
#include "learners/randomforest/shim.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <thread>

#include "core/error.hpp"

#include "support/errors.hpp"

namespace {

struct Blocks {
  int scratch = 0;
  int freeable = 0;
  int freed = 0;  // frees freeable blocks 0, 2, 4, ...: at most half of them
  const char* fail_with = nullptr;  // message for velmor_rf_fatal, or none
};

// Takes the blocks asked for, gives back some of the freeable ones, writes
// into every block (so a block freed too early shows), then maybe fails.
void take_blocks(void* argument) {
  Blocks& b = *static_cast<Blocks*>(argument);
  for (int i = 0; i < b.scratch; ++i) {
    auto* block = static_cast<double*>(velmor_rf_alloc(i % 3, sizeof(double)));
    ASSERT_EQ(block[0], 0.0);
    block[0] = i;
  }
  // Plain arrays only: a fatal error leaves this frame by longjmp.
  auto** kept = static_cast<int**>(velmor_rf_alloc(static_cast<std::size_t>(b.freeable), sizeof(int*)));
  for (int i = 0; i < b.freeable; ++i) {
    auto* block = static_cast<int*>(velmor_rf_calloc(4, sizeof(int)));
    ASSERT_EQ(block[3], 0);
    block[3] = i;
    kept[i] = block;
  }
  for (int i = 0; i < b.freed; ++i) velmor_rf_free(kept[static_cast<std::size_t>(i) * 2]);
  velmor_rf_free(nullptr);
  if (b.fail_with != nullptr) velmor_rf_fatal("%s", b.fail_with);
}

TEST(RandomForestGuard, ReturnsStatusAndFreesTrackedBlocksOnBothPaths) {
  struct Case {
    Blocks blocks;
    std::int32_t status;
  };
  const Case cases[] = {
      {{0, 0, 0, nullptr}, 0},
      {{3, 5, 2, nullptr}, 0},
      {{65, 130, 40, nullptr}, 0},  // both lists grow past 64 and 128 entries
      {{70, 70, 35, "stopped partway"}, 1},
      {{0, 0, 0, "at once"}, 1},
  };
  for (const Case& c : cases) {
    Blocks b = c.blocks;
    char message[256] = "untouched";
    EXPECT_EQ(velmor_rf_guard(take_blocks, &b, message, sizeof message), c.status);
    if (c.status == 1) EXPECT_STREQ(message, b.fail_with);
    else EXPECT_STREQ(message, "untouched");
  }
}

TEST(RandomForestGuard, CutsMessagesToTheThreadBufferAndTheCallersBuffer) {
  const std::string long_text(300, 'x');
  Blocks b{2, 2, 0, long_text.c_str()};
  char message[300];
  ASSERT_EQ(velmor_rf_guard(take_blocks, &b, message, sizeof message), 1);
  EXPECT_EQ(std::string(message), std::string(255, 'x'));

  char small[10];
  ASSERT_EQ(velmor_rf_guard(take_blocks, &b, small, sizeof small), 1);
  EXPECT_EQ(std::string(small), std::string(9, 'x'));

  // No buffer, or none of any size: the status alone.
  EXPECT_EQ(velmor_rf_guard(take_blocks, &b, nullptr, 0), 1);
  char none[1] = {'z'};
  EXPECT_EQ(velmor_rf_guard(take_blocks, &b, none, 0), 1);
  EXPECT_EQ(none[0], 'z');
}

TEST(RandomForestGuard, RefusedAllocationIsOutOfMemory) {
  const auto huge = [](void*) {
    (void)velmor_rf_alloc(8, sizeof(double));
    (void)velmor_rf_calloc(SIZE_MAX / 4, sizeof(double));
  };
  char message[256];
  ASSERT_EQ(velmor_rf_guard(huge, nullptr, message, sizeof message), 1);
  EXPECT_STREQ(message, "out of memory");
}

TEST(RandomForestGuard, FailureBecomesErrorWithTheLibraryPrefix) {
  const auto fails = [](void*) { velmor_rf_fatal("randomForest: no random number generator set"); };
  EXPECT_VELMOR_ERROR(velmor::forest::run_guarded(fails, nullptr), velmor::VELMOR_E_COMPUTATION,
                      "randomForest: randomForest: no random number generator set",
                      "randomForest:randomForest: no random number generator set");
  // Running out of memory is the run's out-of-memory failure, not a message
  // of the library's in one language.
  const auto refused = [](void*) { (void)velmor_rf_calloc(SIZE_MAX / 4, sizeof(double)); };
  EXPECT_THROW(velmor::forest::run_guarded(refused, nullptr), std::bad_alloc);
  // The thread starts clean afterwards.
  Blocks b{5, 6, 3, nullptr};
  EXPECT_NO_THROW(velmor::forest::run_guarded(take_blocks, &b));
}

double counter_draw(void* context) {
  double& next = *static_cast<double*>(context);
  next += 0.125;
  return next;
}

TEST(RandomForestGuard, DrawSourceBelongsToOneThread) {
  double next = 0.0;
  velmor_rf_set_rng(counter_draw, &next);
  const auto draw_two = [](void* out) {
    auto* d = static_cast<double*>(out);
    d[0] = velmor_rf_unif_rand();
    d[1] = velmor_rf_unif_rand();
  };
  double got[2] = {0, 0};
  ASSERT_EQ(velmor_rf_guard(draw_two, got, nullptr, 0), 0);
  EXPECT_EQ(got[0], 0.125);
  EXPECT_EQ(got[1], 0.25);

  // Another thread has no source of its own.
  std::string other;
  std::thread([&] {
    char message[256] = "";
    double d[2];
    EXPECT_EQ(velmor_rf_guard(draw_two, d, message, sizeof message), 1);
    other = message;
  }).join();
  EXPECT_EQ(other, "randomForest: no random number generator set");

  velmor_rf_set_rng(nullptr, nullptr);
  char message[256] = "";
  EXPECT_EQ(velmor_rf_guard(draw_two, got, message, sizeof message), 1);
  EXPECT_STREQ(message, "randomForest: no random number generator set");
}

}  // namespace
