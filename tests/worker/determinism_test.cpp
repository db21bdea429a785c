// The written result of a real method does not depend on the thread count or
// the run mode: the bytes of the result message are compared, so every table,
// field, document and message is covered at once.
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "worker/wire.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<unsigned char> result_bytes(const velmor_table& table, const std::string& params, int threads,
                                        int mode) {
  const velmor_options options{threads, mode};
  velmor_result* result = velmor::run_method("opgd", params.c_str(), &table, 1, &options, nullptr, nullptr);
  EXPECT_EQ(result->status, 0) << result->message_en;

  velmor::wire::Writer counter = velmor::wire::Writer::counting();
  velmor::wire::write_result(counter, *result);
  std::vector<unsigned char> bytes(counter.count());
  velmor::wire::Writer writer = velmor::wire::Writer::to_memory(bytes.data(), bytes.size());
  velmor::wire::write_result(writer, *result);
  EXPECT_EQ(writer.finish(), 0);
  velmor_result_free(result);
  return bytes;
}

TEST(Determinism, OpgdExampleGivesTheSameResultBytesAtAnyThreadCountAndRunMode) {
  const std::string dir = std::string(VELMOR_SOURCE_DIR) + "/examples/opgd/";
  velmor::TableReadOptions options;
  options.strings = {"soil"};
  const velmor::TableBuffer data = velmor::read_csv_table(dir + "opgd.csv", "data", options);
  const std::string params = read_text(dir + "opgd.json");

  const std::vector<unsigned char> reference = result_bytes(data.table(), params, 1, 1);
  ASSERT_GT(reference.size(), 1000u);
  for (const int mode : {0, 1}) {
    for (const int threads : {1, 2, 8}) {
      EXPECT_EQ(result_bytes(data.table(), params, threads, mode), reference)
          << threads << " threads, run mode " << mode;
    }
  }
}

}  // namespace
