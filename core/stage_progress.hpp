// Progress inside one stage of a method, for loops whose parts finish in any
// order on the pool: each report is a share of the stage's work done, turned
// into a fraction between the stage's two ends and sent under the stage's own
// text. Records only move forward: a report that would not advance the last
// record sent by this stage (by at least `step`) is dropped, so records never
// go backwards and never repeat one another.
#pragma once

#include <mutex>
#include <string>

#include "core/context.hpp"

namespace velmor {

class StageProgress {
 public:
  // The caller has reported `from` with the same text already: the first
  // record sent is the first report beyond it.
  StageProgress(Context& ctx, double from, double to, std::string text, double step = 0.001);

  // `share` of the stage done (0..1, clamped); safe from any thread. Throws
  // Cancelled as Context::progress does.
  void report(double share);
  // done / total parts of the stage.
  void report(double done, double total) { report(total > 0 ? done / total : 0.0); }
  // The same with the text of the part just done (a model's name) instead of
  // the stage's.
  void report(double share, const std::string& text);

 private:
  Context& ctx_;
  double from_;
  double to_;
  std::string text_;
  double step_;
  std::mutex mutex_;
  double last_;
};

}  // namespace velmor
