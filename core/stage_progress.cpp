#include "core/stage_progress.hpp"

#include <algorithm>

namespace velmor {

StageProgress::StageProgress(Context& ctx, double from, double to, std::string text, double step)
    : ctx_(ctx), from_(from), to_(to), text_(std::move(text)), step_(step), last_(from) {}

void StageProgress::report(double share) { report(share, text_); }

void StageProgress::report(double share, const std::string& text) {
  if (!(share >= 0.0)) share = 0.0;  // NaN too
  share = std::min(share, 1.0);
  const double fraction = from_ + (to_ - from_) * share;
  // The lock keeps the test and the record together, so two threads cannot
  // send their records in the opposite order of their fractions.
  std::lock_guard<std::mutex> lock(mutex_);
  if (fraction < last_ + step_) {
    ctx_.check_cancel();
    return;
  }
  last_ = fraction;
  ctx_.progress(fraction, text);
}

}  // namespace velmor
