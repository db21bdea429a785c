// The forest's files: initialisation from a data file, the binary forest
// file and its loader, the rebuilt forest, the text outputs and every
// message of the set-up and the files.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>

#include "learners/ranger/forest.hpp"
#include "support/temp_files.hpp"
#include "support/text_file.hpp"
#include "tests/ranger/support.hpp"

namespace {

using velmor::forest::DataVelmor;

// y depends on the first of p columns, plus noise; values with two decimals.
struct FileSample : ranger_test::SignalData {
  FileSample(std::size_t rows, std::size_t cols) : SignalData(rows, cols, 5, 3, 0) {}
  // "x1,...,xp,y" and one line per sample, every number exact.
  std::string csv() const {
    // The header names the columns x1 to xp and then y; row i takes x[j * n + i] because x is
    // stored column by column, and %.17g prints enough digits for every double to read back
    // unchanged.
    std::string text;
    for (std::size_t j = 1; j <= p; ++j) text += "x" + std::to_string(j) + ",";
    text += "y\n";
    char buffer[32];
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) {
        std::snprintf(buffer, sizeof buffer, "%.17g,", x[j * n + i]);
        text += buffer;
      }
      std::snprintf(buffer, sizeof buffer, "%.17g\n", y[i]);
      text += buffer;
    }
    return text;
  }
};

using velmor::testing::read_text;

// Formats with the stream's default of six significant digits, so the expected texts come out
// exactly as the forest's text outputs they are compared with.
std::string number_text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

class RangerForestFiles : public TempDirTest {
 protected:
  // Training settings on the data file of `sample`.
  ranger::FileSettings training(const FileSample& sample, const std::string& name = "data.csv") {
    // Writes the CSV into the temporary directory; the prefix "train" makes the forest save to
    // train.forest and write train.importance and train.confusion, and the fixed seed makes every
    // run repeat.
    ranger::FileSettings f;
    f.dependent_variable_name = "y";
    f.input_file = write(name, sample.csv());
    f.output_prefix = path("train");
    f.mtry = 2;
    f.num_trees = 10;
    f.seed = 5;
    f.num_threads = 2;
    f.importance_mode = 1;
    return f;
  }
  // Prediction settings: the same data file, the saved forest.
  ranger::FileSettings predicting(const std::string& forest_file) {
    // Reads data.csv, so training must have written it first; naming a forest file puts the forest
    // in prediction mode, and its outputs go under the prefix "pred".
    ranger::FileSettings f;
    f.input_file = path("data.csv");
    f.load_forest_filename = forest_file;
    f.output_prefix = path("pred");
    f.seed = 1;
    f.num_threads = 3;
    return f;
  }
  // A trained and saved forest; returns the forest file's name.
  std::string save_trained(const FileSample& sample) {
    ranger::ForestRegression forest;
    forest.init_from_files(nullptr, training(sample));
    forest.run(false, true);
    forest.save_to_file();
    return path("train.forest");
  }
};

// Each tree's value of every sample, from the trained trees.
std::vector<std::vector<double>> tree_values(ranger::Forest& forest) {
  std::vector<std::vector<double>> values;
  for (auto& tree : forest.trees()) {
    // Predicts every row with each tree; the entry of split_values at a terminal node is the
    // leaf's value, so values[t][i] is tree t's prediction for sample i.
    tree->predict(&forest.data(), false);
    values.emplace_back();
    for (std::size_t node : tree->prediction_terminal_node_ids) {
      values.back().push_back(tree->split_values[node]);
    }
  }
  return values;
}

TEST_F(RangerForestFiles, SaveLoadRoundTripPredictsIdentically) {
  FileSample s(80, 3);
  ranger::ForestRegression trained;
  trained.init_from_files(nullptr, training(s));
  trained.run(false, true);
  trained.save_to_file();
  std::vector<std::vector<double>> values = tree_values(trained);

  // Forest file header: one dependent name "y", 10 trees, 3 ordered flags,
  // 3 variables and tree type 3.
  std::string bytes = read_text(path("train.forest"));
  // Header offsets: a 4-byte name count at 0, 8 bytes from 4, the name byte "y" at 12, the tree
  // count at 13, the flag count at 21 and three one-byte flags from 29, the variable count at 32
  // and the 4-byte tree type at 40; memcpy reads them whatever their alignment, in the host's byte
  // order.
  ASSERT_GT(bytes.size(), 44u);
  std::uint32_t names;
  std::uint64_t trees, flags, variables;
  std::uint32_t type;
  std::memcpy(&names, bytes.data(), 4);
  std::memcpy(&trees, bytes.data() + 13, 8);
  std::memcpy(&flags, bytes.data() + 21, 8);
  std::memcpy(&variables, bytes.data() + 32, 8);
  std::memcpy(&type, bytes.data() + 40, 4);
  EXPECT_EQ(names, 1u);
  EXPECT_EQ(bytes.substr(12, 1), "y");
  EXPECT_EQ(trees, 10u);
  EXPECT_EQ(flags, 3u);
  EXPECT_EQ(variables, 3u);
  EXPECT_EQ(type, 3u);

  struct Case {
    bool predict_all;
    std::uint32_t type;
  };
  // Type 1 without predict_all gives one mean per sample in predictions[0]; with predict_all,
  // predictions[i][t] is tree t's value; type 2 gives terminal node ids stored as doubles. Loading
  // on three threads must reproduce what the two-thread training grew.
  for (const Case c : {Case{false, 1}, Case{true, 1}, Case{false, 2}}) {
    SCOPED_TRACE(c.predict_all);
    SCOPED_TRACE(c.type);
    ranger::FileSettings f = predicting(path("train.forest"));
    f.predict_all = c.predict_all;
    f.prediction_type = c.type;
    ranger::ForestRegression loaded;
    loaded.init_from_files(nullptr, f);
    ASSERT_TRUE(loaded.prediction_mode());
    loaded.run(false, false);
    const auto& predictions = loaded.predictions().at(0);
    for (std::size_t i = 0; i < s.n; ++i) {
      if (c.type == 2) {
        for (std::size_t t = 0; t < 10; ++t) {
          EXPECT_EQ(predictions[i][t],
                    static_cast<double>(trained.trees()[t]->prediction_terminal_node_ids[i]));
          EXPECT_EQ(loaded.get_tree_prediction_terminal_node_id(t, i),
                    trained.trees()[t]->prediction_terminal_node_ids[i]);
        }
      } else if (c.predict_all) {
        for (std::size_t t = 0; t < 10; ++t) EXPECT_EQ(predictions[i][t], values[t][i]);
      } else {
        double sum = 0;
        for (std::size_t t = 0; t < 10; ++t) sum += values[t][i];
        // Exact equality: the mean is the sum in tree order divided by 10, so the forest must add
        // the trees in that same order.
        EXPECT_EQ(predictions[0][i], sum / 10) << i;
      }
    }
  }
}

// A forest rebuilt from the node lists of grown trees predicts as they do.
TEST_F(RangerForestFiles, RebuiltForestPredictsAsTheGrownTrees) {
  FileSample s(60, 3);
  ranger::ForestSettings settings;
  settings.num_trees = 7;
  settings.seed = 9;
  settings.num_threads = 2;
  ranger::ForestRegression grown;
  grown.init_with_data(nullptr, std::make_unique<DataVelmor>(s.x.data(), s.y.data(), s.n, s.p),
                       settings);
  grown.run(false, false);
  std::vector<std::vector<double>> values = tree_values(grown);

  // Copies each grown tree's child lists, split variables and split values, the three lists that
  // load_forest takes for each tree.
  std::vector<std::vector<std::vector<std::size_t>>> children;
  std::vector<std::vector<std::size_t>> variables;
  std::vector<std::vector<double>> splits;
  for (auto& tree : grown.trees()) {
    children.push_back(tree->child_node_ids);
    variables.push_back(tree->split_var_ids);
    splits.push_back(tree->split_values);
  }
  // With prediction_mode set, init_with_data grows nothing; load_forest supplies the trees, with
  // all three variables flagged as ordered.
  settings.prediction_mode = true;
  settings.num_threads = 5;
  ranger::ForestRegression rebuilt;
  rebuilt.init_with_data(nullptr, std::make_unique<DataVelmor>(s.x.data(), s.y.data(), s.n, s.p),
                         settings);
  rebuilt.load_forest(7, children, variables, splits, std::vector<bool>(3, true));
  // Seven trees on five threads: 7 mod 5 = 2 threads take two trees and three take one, giving the
  // bounds 0, 2, 4, 5, 6, 7.
  EXPECT_EQ(rebuilt.thread_ranges(), (std::vector<std::uint32_t>{0, 2, 4, 5, 6, 7}));
  rebuilt.run(false, false);
  for (std::size_t i = 0; i < s.n; ++i) {
    double sum = 0;
    for (std::size_t t = 0; t < 7; ++t) {
      sum += values[t][i];
      EXPECT_EQ(rebuilt.get_tree_prediction(t, i), values[t][i]);
    }
    EXPECT_EQ(rebuilt.predictions().at(0).at(0).at(i), sum / 7);
  }
}

TEST_F(RangerForestFiles, WriteOutputSummaryAndFiles) {
  FileSample s(40, 3);
  std::ostringstream verbose;
  ranger::ForestRegression forest;
  forest.init_from_files(&verbose, training(s));
  forest.run(false, true);
  // Clears the training messages so that only write_output's text is compared.
  verbose.str("");
  forest.write_output();

  std::string error = number_text(forest.overall_prediction_error());
  // The summary repeats the training settings; target node size 5 and memory mode 0 were not set
  // by training() and show the defaults.
  std::string expected =
      "\nTree type:                         Regression\n"
      "Dependent variable name:           y\n"
      "Number of trees:                   10\n"
      "Sample size:                       40\n"
      "Number of independent variables:   3\n"
      "Mtry:                              2\n"
      "Target node size:                  5\n"
      "Variable importance mode:          1\n"
      "Memory mode:                       0\n"
      "Seed:                              5\n"
      "Number of threads:                 2\n"
      "\n"
      "Overall OOB prediction error:      " + error + "\n"
      "Saved variable importance to file " + path("train.importance") + ".\n"
      "Saved prediction error to file " + path("train.confusion") + ".\n";
  EXPECT_EQ(verbose.str(), expected);

  // The importance file has one line per variable, giving the name, a colon and the value, in
  // column order.
  std::string importance;
  for (std::size_t j = 0; j < 3; ++j) {
    importance += "x" + std::to_string(j + 1) + ": " +
                  number_text(forest.variable_importance()[j]) + "\n";
  }
  EXPECT_EQ(read_text(path("train.importance")), importance);
  EXPECT_EQ(read_text(path("train.confusion")),
            "Overall OOB prediction error (MSE): " + error + "\n");
}

TEST_F(RangerForestFiles, CasewiseImportanceAndPredictionFiles) {
  FileSample s(12, 2);
  ranger::FileSettings f = training(s);
  // Mode 6 writes case-wise importance; the weights file gives x1 weight 0.5 and x2 weight 1, and
  // these weights add the warning after the error line.
  f.importance_mode = 6;
  f.mtry = 1;
  f.min_node_size = {3};
  f.split_select_weights_file = write("weights.txt", "0.5 1\n");
  std::ostringstream verbose;
  ranger::ForestRegression forest;
  forest.init_from_files(&verbose, f);
  forest.run(false, true);
  forest.save_to_file();
  verbose.str("");
  forest.write_output();
  EXPECT_NE(verbose.str().find("Overall OOB prediction error:      " +
                               number_text(forest.overall_prediction_error()) +
                               "\nWarning: Split select weights used. Variable importance "
                               "measures are only comparable for variables with equal "
                               "weights.\nSaved variable importance"),
            std::string::npos);

  // The case-wise file starts with the names, each followed by a space, then has one line per
  // sample; the values are stored variable by variable, so sample i of x2 is at n + i.
  std::string casewise = "x1 x2 \n";
  const auto& values = forest.variable_importance_casewise();
  for (std::size_t i = 0; i < s.n; ++i) {
    casewise += number_text(values[i]) + " " + number_text(values[s.n + i]) + " \n";
  }
  EXPECT_EQ(read_text(path("train.importance")), casewise);

  for (bool all : {false, true}) {
    ranger::FileSettings g = predicting(path("train.forest"));
    g.predict_all = all;
    std::ostringstream out;
    ranger::ForestRegression loaded;
    loaded.init_from_files(&out, g);
    loaded.run(false, false);
    out.str("");
    loaded.write_output();
    // With predict_all the file has one block per tree, made of "Tree t:", one line per sample and
    // a blank line; otherwise it has one line per sample holding the mean.
    std::string text = "Predictions: \n";
    const auto& p = loaded.predictions().at(0);
    if (all) {
      for (std::size_t t = 0; t < 10; ++t) {
        text += "Tree " + std::to_string(t) + ":\n";
        for (std::size_t i = 0; i < s.n; ++i) text += number_text(p[i][t]) + "\n";
        text += "\n";
      }
    } else {
      for (double v : p[0]) text += number_text(v) + "\n";
    }
    EXPECT_EQ(read_text(path("pred.prediction")), text);
    EXPECT_NE(out.str().find("Saved predictions to file " + path("pred.prediction") + ".\n"),
              std::string::npos);
  }
}

// FileSample fraction 0 asks for the sampling's default; holdout scales it by
// the share of positive case weights.
TEST_F(RangerForestFiles, SampleFractionDefaultsAndHoldout) {
  FileSample s(8, 2);
  struct Case {
    bool replace;
    bool holdout;
    const char* weights;
    double fraction;
  };
  // Fraction 0 gives 1 with replacement and 0.632 without; with holdout, 4 of the 8 case weights
  // are positive, so 1 scales to 4 / 8 = 0.5, while the same weights without holdout leave it at
  // 1.
  const Case cases[] = {{true, false, "", 1.0},
                        {false, false, "", 0.632},
                        {true, true, "1 0 2 0 0 1 1 0\n", 0.5},
                        {true, false, "1 0 2 0 0 1 1 0\n", 1.0}};
  for (const auto& c : cases) {
    ranger::FileSettings f = training(s);
    f.sample_fraction = {0};
    f.sample_with_replacement = c.replace;
    f.holdout = c.holdout;
    // An empty weights text means no case-weights file at all, and case_weights then stays empty.
    if (*c.weights != 0) f.case_weights_file = write("cw.txt", c.weights);
    ranger::ForestRegression forest;
    forest.init_from_files(nullptr, f);
    EXPECT_EQ(forest.sample_fraction().at(0), c.fraction);
    EXPECT_EQ(forest.case_weights().size(), *c.weights != 0 ? 8u : 0u);
  }
}

TEST_F(RangerForestFiles, VerboseTextsOfLoadingAndSaving) {
  FileSample s(20, 2);
  ranger::FileSettings f = training(s);
  f.memory_mode = 2;  // 8-bit values: the two decimals are rounded away
  std::ostringstream out;
  ranger::ForestRegression forest;
  forest.init_from_files(&out, f);
  // Memory mode 2 stores the values in 8 bits, so the two-decimal values round and initialisation
  // warns right after the loading line.
  EXPECT_EQ(out.str(), "Loading input file: " + path("data.csv") +
                           ".\nWarning: Rounding or Integer overflow occurred. Use FLOAT or "
                           "DOUBLE precision to avoid this.\n");
  EXPECT_EQ(forest.memory_mode(), 2u);
  forest.run(false, false);
  out.str("");
  forest.save_to_file();
  EXPECT_EQ(out.str(), "Saved forest to file " + path("train.forest") + ".\n");

  ranger::FileSettings g = predicting(path("train.forest"));
  // Float storage of the same data gives no warning: loading prints only the input file line and
  // the forest file line.
  g.memory_mode = 1;
  out.str("");
  ranger::ForestRegression loaded;
  loaded.init_from_files(&out, g);
  EXPECT_EQ(out.str(), "Loading input file: " + path("data.csv") +
                           ".\nLoading forest from file " + path("train.forest") + ".\n");
}

TEST_F(RangerForestFiles, EveryMessage) {
  FileSample s(30, 3);
  std::string forest_file = save_trained(s);
  std::string bytes = read_text(forest_file);
  // Writes a copy of the saved forest with one field overwritten; the tree-type field at 40 is 4
  // bytes wide, and each other field patched here is 8.
  auto corrupted = [&](const std::string& name, std::size_t offset, std::uint64_t value) {
    std::string copy = bytes;
    std::memcpy(copy.data() + offset, &value, offset == 40 ? 4 : 8);
    return write(name, copy);
  };
  // Layout: 4 + 8 + 1 (name), 8 (trees), 8 + 3 (flags), 8 + 4 (variables,
  // type); the first tree starts at 44 with its child-list count, the left
  // children of its nodes at 60 and the right children after them.
  std::string wrong_type = corrupted("type.forest", 40, 1);
  std::string self_loop = corrupted("loop.forest", 60, 0);  // root: right child only
  std::string far_child = corrupted("far.forest", 60, 1000);
  // Sets the 8-byte count at 52, just before the left children at 60, to 2^60; loading must then
  // fail with the read error, as it does for the file cut short by five bytes below.
  std::string huge_list = corrupted("huge.forest", 52, std::uint64_t{1} << 60);
  std::string truncated = write("short.forest", bytes.substr(0, bytes.size() - 5));
  // Two columns, where the saved forest has three.
  FileSample narrow(30, 2);
  write("narrow.csv", narrow.csv());

  // in_memory builds a check that only initialises from memory, so it reaches the setting checks
  // of init_with_data; from_files runs initialisation, growing, write_output and save_to_file, so
  // a message from any of these stages can come out. Both return callables that are stored in the
  // table and run later in this test, while s stays alive.
  auto in_memory = [&](auto change) {
    return [&s, change] {
      ranger::ForestSettings settings;
      settings.seed = 3;
      settings.num_trees = 4;
      change(settings);
      ranger::ForestRegression forest;
      forest.init_with_data(
          nullptr, std::make_unique<DataVelmor>(s.x.data(), s.y.data(), s.n, s.p), settings);
    };
  };
  auto from_files = [&](auto change) {
    return [this, &s, change] {
      ranger::FileSettings f = training(s);
      change(f);
      ranger::ForestRegression forest;
      forest.init_from_files(nullptr, f);
      forest.run(false, true);
      forest.write_output();
      forest.save_to_file();
    };
  };
  // The directory is never created, so every file opened under this prefix fails.
  const std::string nowhere = path("no_such_dir") + "/out";

  struct Case {
    const char* what;
    std::function<void()> run;
    std::string message;
  };
  // Numbers behind the in-memory cases, on 30 samples and 3 variables: 29 case weights; mtry 4
  // over 3 variables; a fraction of 0.03 gives 0.9 of a sample; 2 regularization factors, neither
  // 1 nor 3; 2 always-split names plus mtry 2 make 4; 2 weight lists for 4 trees; 2 weights for 3
  // variables; 1.5 lies outside [0, 1].
  const std::vector<Case> cases = {
      {"case weights", in_memory([](auto& c) { c.case_weights.assign(29, 1.0); }),
       "Number of case weights not equal to number of samples."},
      {"mtry", in_memory([](auto& c) { c.mtry = 4; }),
       "mtry can not be larger than number of variables in data."},
      {"fraction", in_memory([](auto& c) { c.sample_fraction = {0.03}; }),
       "sample_fraction too small, no observations sampled."},
      {"regularization", in_memory([](auto& c) { c.regularization_factor = {1, 1}; }),
       "Use 1 or p (the number of predictor variables) regularization factors."},
      {"always split", in_memory([](auto& c) {
         c.mtry = 2;
         c.always_split_variable_names = {"x1", "x3"};
       }),
       "Number of variables to be always considered for splitting plus mtry cannot be larger "
       "than number of independent variables."},
      {"always split name", in_memory([](auto& c) { c.always_split_variable_names = {"z"}; }),
       "Variable z not found."},
      {"weight lists", in_memory([](auto& c) { c.split_select_weights.assign(2, {1, 1, 1}); }),
       "Size of split select weights not equal to 1 or number of trees."},
      {"weight count", in_memory([](auto& c) { c.split_select_weights = {{1, 1}}; }),
       "Number of split select weights not equal to number of independent variables."},
      {"weight range", in_memory([](auto& c) { c.split_select_weights = {{0.5, 1.5, 1}}; }),
       "One or more split select weights not in range [0,1]."},
      {"weight zeros", in_memory([](auto& c) {
         c.mtry = 2;
         c.always_split_variable_names = {"x2"};
         c.split_select_weights = {{0, 0.5, 1}};  // x2 always tried: counts as a zero
       }),
       "Too many zeros in split select weights. Need at least mtry variables to split at."},
      {"memory mode", from_files([](auto& f) {
         f.memory_mode = 3;
         // The input file does not exist, yet the memory mode message comes out, so the mode is
         // checked before the file is opened.
         f.input_file = "/nonexistent/data.csv";
       }),
       "Unknown memory mode: use 0 (double), 1 (float) or 2 (char)."},
      {"weights file", from_files([this](auto& f) {
         // Two weights in the file for three variables.
         f.split_select_weights_file = write("w2.txt", "0.5 0.5\n");
       }),
       "Number of split select weights is not equal to number of independent variables."},
      {"weights file missing", from_files([this](auto& f) {
         f.split_select_weights_file = path("none.txt");
       }),
       "Could not open file: " + path("none.txt")},
      {"case weights file", from_files([this](auto& f) {
         // Three case weights for 30 samples.
         f.case_weights_file = write("cw3.txt", "1 1 1\n");
       }),
       "Number of case weights is not equal to number of samples."},
      {"unordered levels", from_files([](auto& f) { f.unordered_variable_names = {"x2"}; }),
       "Not all values in unordered categorical variable x2 are positive integers."},
      {"no forest file", from_files([this](auto& f) { f.load_forest_filename = path("none"); }),
       "Could not read from input file: " + path("none") + "."},
      {"tree type", from_files([&](auto& f) { f.load_forest_filename = wrong_type; }),
       "Wrong treetype. Loaded file is not a regression forest."},
      {"truncated", from_files([&](auto& f) { f.load_forest_filename = truncated; }),
       "Could not read from input file: " + truncated + "."},
      {"huge list", from_files([&](auto& f) { f.load_forest_filename = huge_list; }),
       "Could not read from input file: " + huge_list + "."},
      {"child loop", from_files([&](auto& f) { f.load_forest_filename = self_loop; }),
       "Loaded forest holds an invalid tree."},
      {"child out of range", from_files([&](auto& f) { f.load_forest_filename = far_child; }),
       "Loaded forest holds an invalid tree."},
      {"variables", from_files([&](auto& f) {
         // Predicts with the three-variable forest on the two-column data.
         f.input_file = path("narrow.csv");
         f.load_forest_filename = forest_file;
       }),
       "Number of independent variables in data does not match with the loaded forest."},
      {"importance file", from_files([&](auto& f) { f.output_prefix = nowhere; }),
       "Could not write to importance file: " + nowhere + ".importance."},
      {"confusion file", from_files([&](auto& f) {
         f.output_prefix = nowhere;
         // Importance mode 0 writes no importance file, so the confusion file is the first write
         // to fail.
         f.importance_mode = 0;
       }),
       "Could not write to confusion file: " + nowhere + ".confusion."},
      {"prediction file", from_files([&](auto& f) {
         f.output_prefix = nowhere;
         // A loaded forest predicts instead of training, so the prediction file is the one that
         // gets written.
         f.load_forest_filename = forest_file;
       }),
       "Could not write to prediction file: " + nowhere + ".prediction."},
      {"forest file", [&] {
         ranger::FileSettings f = training(s);
         f.output_prefix = nowhere;
         ranger::ForestRegression forest;
         forest.init_from_files(nullptr, f);
         // Saved without running; opening the .forest file under the missing directory fails.
         forest.save_to_file();
       },
       "Could not write to output file: " + nowhere + ".forest."},
      {"dependent name", [&] {
         ranger::ForestSettings settings;
         settings.seed = 3;
         ranger::ForestRegression forest;
         forest.init_with_data(
             nullptr, std::make_unique<DataVelmor>(s.x.data(), s.y.data(), s.n, s.p), settings);
         // The settings name no dependent variable, so save_to_file throws, and it does so before
         // creating unnamed.forest, as the check after the loop shows.
         forest.set_output_prefix(path("unnamed"));
         forest.save_to_file();
       },
       "Missing dependent variable name."},
      {"case-wise importance missing", [&] {
         ranger::FileSettings f = training(s);
         f.importance_mode = 6;
         ranger::ForestRegression forest;
         forest.init_from_files(nullptr, f);
         forest.write_output();  // nothing computed yet
       },
       "Memory error in local variable importance."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      // Reached only if run did not throw; an exception of any type other than runtime_error would
      // leave the test.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path("unnamed.forest")));
}

}  // namespace
