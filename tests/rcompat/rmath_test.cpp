#include "rcompat/rmath.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "oracle.hpp"

namespace {

using rcompat_test::num;
using rcompat_test::read_csv;

// R links the same nmath code as libRmath, so the values agree to the last bit
// on this platform; a 4-ulp tolerance leaves room for a libRmath built with a
// different compiler, which may evaluate its series in another order.
TEST(RMath, DistributionFunctionsEqualR) {
  const auto rows = read_csv("rmath.csv");
  ASSERT_GE(rows.size(), 15u);
  namespace rm = velmor::rmath;
  for (const auto& r : rows) {
    const std::string& fn = r[0];
    const double a1 = num(r[1]), a2 = num(r[2]), a3 = num(r[3]), a4 = num(r[4]);
    const bool lower = r[5] == "1", log_p = r[6] == "1";
    const double want = num(r[7]);
    double got = 0;
    if (fn == "pnorm") got = rm::pnorm(a1, a2, a3, lower, log_p);
    else if (fn == "qnorm") got = rm::qnorm(a1, a2, a3, lower, log_p);
    else if (fn == "pt") got = rm::pt(a1, a2, lower, log_p);
    else if (fn == "qt") got = rm::qt(a1, a2, lower, log_p);
    else if (fn == "pf") got = rm::pf(a1, a2, a3, lower, log_p);
    else if (fn == "qf") got = rm::qf(a1, a2, a3, lower, log_p);
    else if (fn == "pnf") got = rm::pnf(a1, a2, a3, a4, lower, log_p);
    else FAIL() << "unknown function " << fn;
    EXPECT_NEAR(got, want, 4 * std::abs(std::nextafter(want, 0.0) - want) + 0.0)
        << fn << "(" << r[1] << ", " << r[2] << ", " << r[3] << ", " << r[4] << ")";
  }
}

TEST(RMath, InvalidArgumentsGiveNaNQuietly) {
  testing::internal::CaptureStderr();
  EXPECT_TRUE(std::isnan(velmor::rmath::qt(0.5, -1, true, false)));
  EXPECT_TRUE(std::isnan(velmor::rmath::qnorm(2.0, 0, 1, true, false)));
  EXPECT_TRUE(std::isnan(velmor::rmath::pf(1.0, 0.0 / 0.0, 3, true, false)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The worker executable exports the R C-interface so that libRmath and
// R-derived code bind to it.
TEST(RInterfaceExport, WorkerExportsTheRSymbols) {
  if (std::system("command -v nm >/dev/null 2>&1") != 0) GTEST_SKIP() << "nm is not installed";
  const std::string command = std::string("nm -D --defined-only '") + VELMOR_WORKER_PATH + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::string listing;
  std::array<char, 4096> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe.get())) listing += buffer.data();
  const char* const symbols[] = {
      "R_NaReal", "R_NaN", "R_PosInf", "R_NegInf", "R_NaInt", "R_IsNA", "R_IsNaN", "R_finite",
      "R_isnancpp", "R_pow", "R_pow_di", "Rf_error", "Rf_warning", "Rprintf", "REprintf",
      "R_CheckUserInterrupt", "R_CheckStack", "R_chk_calloc", "R_chk_free",
  };
  for (const char* name : symbols) {
    // A line of nm ends with " <type> <name>".
    const std::string tail = std::string(" ") + name + "\n";
    bool found = false;
    for (std::size_t at = listing.find(tail); at != std::string::npos; at = listing.find(tail, at + 1)) {
      if (at >= 2 && listing[at - 2] == ' ') { found = true; break; }
    }
    EXPECT_TRUE(found) << name << " is not exported by " << VELMOR_WORKER_PATH;
  }
}

}  // namespace
