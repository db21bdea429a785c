// libFuzzer target for the methods: the input's bytes choose a public method,
// one of its base requests (the example requests, then those under
// tests/fuzz/methods/<method>/) and the run options, and then mutate the
// request's parameter object key by key. The request runs through run_method
// over the method's small committed tables. Every run must end in a record
// with a status and both texts; a run that fails must say why in both
// languages, and an internal error is a fault of ours.
//
// Set VELMOR_FUZZ_SEEDS=DIR to write one seed per base request and run mode
// into DIR and exit; VELMOR_FUZZ_METHOD=NAME runs only that method (for long
// runs of one method; the first byte is then ignored); VELMOR_FUZZ_COUNTS=FILE
// keeps the number of runs per method in FILE, rewritten every 500 runs;
// VELMOR_FUZZ_SHOW=1 prints each run's method, options and parameters before
// it runs (so a hang shows its request) and its status and text after;
// VELMOR_FUZZ_THREADS=1 runs every input on one thread (long runs with one
// fuzzer per core, where a second thread only competes for the cores).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "worker/wire.hpp"
#include "tests/fuzz/method_sets.hpp"

namespace {

using namespace velmor_fuzz;

std::vector<MethodSet>* g_sets = nullptr;
int g_only = -1;  // the one method to run, or -1
std::uint64_t g_runs[kMethodCount] = {};
const char* g_counts = nullptr;
bool g_show = false;
bool g_one_thread = false;

void write_counts() {
  std::ofstream out(g_counts);
  for (std::size_t m = 0; m < kMethodCount; ++m) out << kMethods[m] << ' ' << g_runs[m] << '\n';
}

// Texts that go into the parameter text unquoted (not all of them JSON).
const char* const kRawTokens[] = {"1e999", "-1e999", "NaN", "Infinity", "-Infinity", "1e-400", "-0",
                                  "9007199254740993", "18446744073709551616", "1.5e308", "0.1e1"};

const double kNumbers[] = {0,   -1,  1,   2,   3,   0.5,         -0.5,        1e-300,      4.9e-324,
                           30,  999, 1000, 65535, 2147483647, 2147483648.0, -2147483648.0, 1e9, 1e15,
                           1e300, -1e300, 0.95, 0.05, 1.0000000000000002, 100.5};

const char* const kTexts[] = {"", "NaN", "Inf", "-Inf", "NA", "null", "true", "0", "1e999", "auto",
                              "x", "\xe4\xb8\xad", "a\"b", "equal", "natural", "quantile", "sd", "km",
                              "metres", "degrees", "package", "calculator", "native", "swift"};

// A marker string that becomes a raw token after dumping.
std::string raw_marker(std::size_t i) { return "\x01raw" + std::to_string(i); }

class Mutator {
 public:
  Mutator(Bytes& in, const MethodSet& set) : in_(in), set_(set) {}

  Json value(int depth) {
    switch (in_.next() % 14) {
      case 0: return Json(static_cast<int>(in_.next()) - 3);
      case 1: return Json(kNumbers[in_.next() % std::size(kNumbers)]);
      case 2: return raw(kRawTokens[in_.next() % std::size(kRawTokens)]);
      case 3: return Json(kTexts[in_.next() % std::size(kTexts)]);
      case 4: return column();
      case 5: return Json(static_cast<bool>(in_.next() & 1));
      case 6: return raw("null");
      case 7: return Json::array();
      case 8: {  // one value repeated: up to 1023 copies, of a list up to 15
        const std::uint32_t n = in_.next16() % (depth == 0 ? 1024 : 16);
        const Json v = depth == 0 ? value(1) : column();
        Json a = Json::array();
        for (std::uint32_t i = 0; i < n; ++i) a.push(v);
        return a;
      }
      case 9: {  // a short list of anything
        const int n = in_.next() % 6;
        Json a = Json::array();
        for (int i = 0; i < n; ++i) a.push(depth < 2 ? value(depth + 1) : column());
        return a;
      }
      case 10: {  // every column name, some twice
        Json a = Json::array();
        for (const std::string& c : set_.columns) {
          a.push(Json(c));
          if (in_.next() & 1) a.push(Json(c));
        }
        return a;
      }
      case 11: {  // an object
        Json o = Json::object();
        if (depth < 2) o.set(key(), value(depth + 1));
        return o;
      }
      case 12: return Json(std::string(in_.next16() % 5000, 'a'));
      default: return Json(std::ldexp(static_cast<double>(in_.next16()), static_cast<int>(in_.next() % 80) - 16) *
                           ((in_.next() & 1) ? -1 : 1));
    }
  }

  std::string key() { return set_.keys[in_.next() % set_.keys.size()]; }

  Json column() {
    return set_.columns.empty() ? Json("") : Json(set_.columns[in_.next() % set_.columns.size()]);
  }

  Json raw(const char* token) {
    raws_.push_back(token);
    return Json(raw_marker(raws_.size() - 1));
  }

  // The mutated object as text, raw tokens in place of their markers (in one
  // pass: a list may hold thousands of them).
  std::string text(const Json& params) const {
    const std::string dumped = params.dump();
    const std::string prefix = Json(raw_marker(0)).dump().substr(0, Json(raw_marker(0)).dump().size() - 2);
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = dumped.find(prefix); at != std::string::npos; at = dumped.find(prefix, from)) {
      const std::size_t close = dumped.find('"', at + prefix.size());
      const std::size_t i = std::stoul(dumped.substr(at + prefix.size(), close - at - prefix.size()));
      out.append(dumped, from, at - from);
      out += raws_[i];
      from = close + 1;
    }
    out.append(dumped, from, std::string::npos);
    return out;
  }

 private:
  Bytes& in_;
  const MethodSet& set_;
  std::vector<std::string> raws_;
};

// Applies the mutations the rest of the input asks for.
Json mutate(Json params, Bytes& in, Mutator& m) {
  if (params.kind != Json::Kind::object) params = Json::object();
  while (!in.done()) {
    const std::uint8_t op = in.next() % 8;
    if (op < 4) {  // set a key to a new value
      params.set(m.key(), m.value(0));
    } else if (op < 6 && !params.members().empty()) {  // drop a key
      const std::string k = params.members()[in.next() % params.members().size()].first;
      Json copy = Json::object();
      for (const auto& member : params.members()) {
        if (member.first != k) copy.set(member.first, member.second);
      }
      params = copy;
    } else if (!params.members().empty()) {  // change one element of a list
      const auto& member = params.members()[in.next() % params.members().size()];
      if (member.second.kind == Json::Kind::array && !member.second.elements().empty()) {
        Json list = Json::array();
        const std::size_t pick = in.next() % member.second.elements().size();
        for (std::size_t i = 0; i < member.second.elements().size(); ++i) {
          list.push(i == pick ? m.value(1) : member.second.elements()[i]);
        }
        params.set(member.first, list);
      } else {
        params.set(member.first, m.value(0));
      }
    }
  }
  return params;
}

void write_seeds(const char* dir) {
  for (std::size_t m = 0; m < kMethodCount; ++m) {
    for (std::size_t b = 0; b < (*g_sets)[m].requests.size(); ++b) {
      for (std::uint8_t mode = 0; mode < 2; ++mode) {
        const std::uint8_t seed[3] = {static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(b), mode};
        const std::string path = std::string(dir) + "/" + kMethods[m] + "-" + std::to_string(b) + "-" +
                                 std::to_string(mode);
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(seed), sizeof seed);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_sets = new std::vector<MethodSet>();
  for (const char* m : kMethods) g_sets->push_back(load_set(m));
  if (const char* only = std::getenv("VELMOR_FUZZ_METHOD")) {
    for (std::size_t m = 0; m < kMethodCount; ++m) {
      if (std::strcmp(only, kMethods[m]) == 0) g_only = static_cast<int>(m);
    }
    if (g_only < 0) {
      std::fprintf(stderr, "fuzz_methods: no method '%s'\n", only);
      std::exit(2);
    }
  }
  g_counts = std::getenv("VELMOR_FUZZ_COUNTS");
  g_show = std::getenv("VELMOR_FUZZ_SHOW") != nullptr;
  if (const char* threads = std::getenv("VELMOR_FUZZ_THREADS")) g_one_thread = std::strcmp(threads, "1") == 0;
  if (const char* dir = std::getenv("VELMOR_FUZZ_SEEDS")) {
    write_seeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{data, size};
  const std::size_t first = in.next() % kMethodCount;
  const std::size_t method = g_only >= 0 ? static_cast<std::size_t>(g_only) : first;
  const MethodSet& set = (*g_sets)[method];
  const std::string& base = set.requests[in.next() % set.requests.size()];
  const std::uint8_t opt = in.next();
  // Threads 1 or 2 (the machine is shared); run mode 0, 1 or, rarely, one
  // that does not exist.
  const velmor_options options{g_one_thread ? 1 : 1 + ((opt >> 2) & 1), opt == 255 ? 7 : (opt & 1)};

  std::string params = base;
  if (!in.done()) {
    Mutator m(in, set);
    Json parsed;
    try {
      parsed = Json::parse(base);
    } catch (...) {
      parsed = Json::object();
    }
    params = m.text(mutate(parsed, in, m));
    // Megabytes of parameters only time the JSON reader, which has its own
    // fuzz target in the wire messages.
    if (params.size() > (std::size_t{1} << 20)) return 0;
  }

  if (g_show) {
    std::fprintf(stderr, "%s threads %d mode %d %s\n", kMethods[method], options.threads, options.run_mode,
                 params.c_str());
  }
  velmor_result* r = velmor::run_method(kMethods[method], params.c_str(), set.tables.data(),
                                        static_cast<int>(set.tables.size()), &options, nullptr, nullptr);
  if (g_show) std::fprintf(stderr, "  status %d: %s\n", r->status, r->message_en);
  check_record(r, kMethods[method]);
  velmor_result_free(r);
  if (g_counts && ++g_runs[method] % 500 == 0) write_counts();
  return 0;
}
