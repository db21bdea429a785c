// Long name lists: the repeat and membership tests on 10^5 and 10^6 names,
// and a method refusing a list of 10^5 unknown names as it refuses a short
// one (dsi's predictors on its shipped example). A pairwise scan would take
// seconds at 10^5 names and hours at 10^6.
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/name_list.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"

int main() {
  for (const int n : {100000, 1000000}) {
    std::vector<std::string> names;
    for (int i = 0; i < n; ++i) names.push_back("u" + std::to_string(i));
    names.push_back(names.front());
    std::size_t sink = 0;
    const double s = velmor::bench::best_seconds(3, [&] {
      sink += velmor::first_repeat(names) + velmor::first_repeated(names);
      sink += velmor::NameSet(names).contains("absent") ? 1 : 0;
    });
    velmor::bench::report("name_list_repeats", std::to_string(n) + "_names", 1, s);
    if (sink == 0) std::printf("(no repeat found)\n");
  }

  const velmor::TableBuffer data =
      velmor::read_csv_table(std::string(VELMOR_SOURCE_DIR) + "/examples/dsi/dsi.csv", "data", {});
  const velmor_table table = data.table();
  std::string params = R"({"layer":"data","lon":"lon","lat":"lat","y":"y","models":["error_lm"],"predictors":[)";
  for (int i = 0; i < 100000; ++i) params += (i ? ",\"u" : "\"u") + std::to_string(i) + "\"";
  params += "]}";
  const double s = velmor::bench::best_seconds(3, [&] {
    velmor_result* r = velmor::run_method("dsi", params.c_str(), &table, 1, nullptr, nullptr, nullptr);
    velmor_result_free(r);
  });
  velmor::bench::report("name_list_dsi_refusal", "100000_names", 1, s);
  return 0;
}
