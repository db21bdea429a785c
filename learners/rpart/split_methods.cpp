// The table of split methods, chosen by the core's method number, and the
// user row, which this program cannot serve: user-written methods are R
// functions called back from the core.
#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

namespace {

constexpr const char* kNoUserSplits = "user-written split methods are not available";

}  // namespace

const RpartMethod kRpartSplitMethods[] = {
    {"anova", anova_init, anova_split, anova_eval, anova_pred},
    {"poisson", poisson_init, poisson_split, poisson_eval, poisson_pred},
    {"gini", gini_init, gini_split, gini_eval, gini_pred},
    {"user", user_split_init, user_split, user_split_eval, user_split_pred},
};
const int kRpartSplitMethodCount = 4;

int user_split_init(int /*n*/, double* /*y*/[], int /*max_categories*/, char* message,
                    const double* /*parameters*/, int* /*num_resp*/, int /*who*/,
                    const double* /*weights*/) {
  return rpart_refuse(message, kNoUserSplits);
}

void user_split_eval(int /*n*/, double* /*y*/[], double* /*estimates*/, double* /*risk*/,
                     const double* /*weights*/) {
  rpart_error("%s", kNoUserSplits);
}

void user_split(int /*n*/, double* /*y*/[], const double* /*x*/, int /*categories*/,
                int /*min_bucket*/, double* /*improvement*/, double* /*split_point*/,
                int* /*directions*/, double /*node_risk*/, const double* /*weights*/) {
  rpart_error("%s", kNoUserSplits);
}

double user_split_pred(const double* /*y*/, const double* /*estimates*/) {
  rpart_error("%s", kNoUserSplits);
}

}  // namespace velmor::rstats
