// The forest's files: the initialisation from a text data file, the text
// output (summary, importance, error and prediction files) and the binary
// forest file with its loader. File names are used exactly as the caller
// gives them; every count read from a forest file is checked against the
// bytes left before anything is allocated for it.
#include <fstream>
#include <stdexcept>

#include "learners/ranger/forest.hpp"
#include "learners/ranger/tree_regression.hpp"

namespace ranger {

namespace {

// Loading runs in a fixed order: init_from_files reads the dependent variable names from the head
// of the forest file, loads the data and calls init_common, then load_from_file reopens the file,
// steps past the names, reads the tree count and ordered flags, and passes the stream on to
// load_from_file_internal for the variable count, this tree type tag and the trees. save_to_file
// writes the same fields in the same order, with save_to_file_internal and each tree's
// append_to_file supplying the tail. Each ForestFileReader counts the bytes left from the stream
// position at its creation, so a later reader on the same stream starts where the earlier one
// stopped.
constexpr std::uint32_t kRegressionTreeType = 3;

// Reads the values of a forest file; a file that ends early is a read failure.
class ForestFileReader {
 public:
  ForestFileReader(std::istream& in, std::string filename)
      : in_(in), filename_(std::move(filename)) {
    // The byte budget runs from the current position, not the file start, so a reader created
    // after other reads counts only what is left.
    std::istream::pos_type here = in_.tellg();
    in_.seekg(0, std::ios::end);
    std::istream::pos_type end = in_.tellg();
    in_.seekg(here);
    // tellg yields -1 when the stream cannot report a position; an end before the start position
    // is treated the same way, as a read failure.
    if (here < 0 || end < here) fail();
    remaining_ = static_cast<std::uint64_t>(end - here);
  }

  template <typename T>
  T value() {
    T result{};
    // The size is charged to the budget before reading, so a file cut short throws with the
    // filename instead of returning a zero-filled value.
    take(sizeof result);
    in_.read(reinterpret_cast<char*>(&result), sizeof result);
    if (!in_) fail();
    return result;
  }

  template <typename T>
  std::vector<T> list() {
    // A list is a 64-bit element count followed by the raw elements; the ordered flags that
    // save_to_file writes as a 64-bit count and one byte per flag are read back with this layout.
    auto length = value<std::uint64_t>();
    // Dividing the budget avoids overflowing length * sizeof(T) and rejects an oversized count
    // before the vector is allocated: with 20 bytes left and T = double, 20 / 8 = 2, so a count of
    // 3 fails without allocating.
    if (length > remaining_ / sizeof(T)) fail();
    std::vector<T> result(static_cast<std::size_t>(length));
    take(result.size() * sizeof(T));
    in_.read(reinterpret_cast<char*>(result.data()),
             static_cast<std::streamsize>(result.size() * sizeof(T)));
    if (!in_) fail();
    return result;
  }

  // A text costs 8 bytes for its length plus one byte per character.
  std::string text() {
    std::vector<char> chars = list<char>();
    return std::string(chars.begin(), chars.end());
  }

  // Every read error, short file or bad stream, throws the same runtime_error naming the file.
  [[noreturn]] void fail() const {
    throw std::runtime_error("Could not read from input file: " + filename_ + ".");
  }

 private:
  // Subtracts only after the check, so remaining_ never wraps below zero.
  void take(std::uint64_t bytes) {
    if (bytes > remaining_) fail();
    remaining_ -= bytes;
  }

  std::istream& in_;
  std::string filename_;
  // Bytes not yet charged between the reader's position and the end of the stream.
  std::uint64_t remaining_ = 0;
};

// Binary mode keeps the raw values from text translation; an unreadable file throws before any
// reader is made.
std::ifstream open_forest_file(const std::string& filename) {
  std::ifstream in(filename, std::ios::binary);
  if (!in.good()) throw std::runtime_error("Could not read from input file: " + filename + ".");
  return in;
}

// The dependent variable names at the head of a forest file.
std::vector<std::string> read_dependent_variable_names(ForestFileReader& reader) {
  // The 32-bit count is not checked up front, but each name costs at least its 8-byte length, so a
  // huge count runs out of bytes after about remaining / 8 names and throws.
  auto count = reader.value<std::uint32_t>();
  std::vector<std::string> names;
  for (std::uint32_t k = 0; k < count; ++k) names.push_back(reader.text());
  return names;
}

// Text mode; what names the kind of file in the error message, for example "importance".
std::ofstream open_output(const std::string& filename, const std::string& what) {
  std::ofstream out(filename);
  if (!out.good()) {
    throw std::runtime_error("Could not write to " + what + " file: " + filename + ".");
  }
  return out;
}

// Any value other than 0, 1 or 2 throws, which lets init_from_files reject a bad mode before any
// member is set.
std::unique_ptr<Data> data_for_memory_mode(std::uint32_t memory_mode) {
  switch (memory_mode) {
    case 0:
      return std::make_unique<DataDouble>();
    case 1:
      return std::make_unique<DataFloat>();
    case 2:
      return std::make_unique<DataChar>();
    default:
      throw std::runtime_error("Unknown memory mode: use 0 (double), 1 (float) or 2 (char).");
  }
}

}  // namespace

// Order matters: the dependent variable names must be final before the data is loaded, the data
// must exist before init_common and load_from_file, and the weight files are checked against
// counts known only after loading.
void Forest::init_from_files(std::ostream* verbose_out, const FileSettings& files) {
  // Refused before anything is read.
  std::unique_ptr<Data> data = data_for_memory_mode(files.memory_mode);
  memory_mode_ = files.memory_mode;
  verbose_out_ = verbose_out;
  output_prefix_ = files.output_prefix;

  // A status variable name, when given, becomes the second dependent variable.
  dependent_variable_names_ = {files.dependent_variable_name};
  if (!files.status_variable_name.empty()) {
    dependent_variable_names_.push_back(files.status_variable_name);
  }

  ForestSettings settings = files;
  // With a forest file the run becomes a prediction run, and the names saved in the file replace
  // those from the settings before the data is loaded with them.
  if (!files.load_forest_filename.empty()) {
    settings.prediction_mode = true;
    std::ifstream in = open_forest_file(files.load_forest_filename);
    ForestFileReader reader(in, files.load_forest_filename);
    dependent_variable_names_ = read_dependent_variable_names(reader);
  }
  // An empty or zero first sample fraction means unset: it becomes 1 with replacement and 0.632
  // without, so 1000 samples without replacement give 632 in-bag samples per tree.
  if (settings.sample_fraction.empty()) settings.sample_fraction = {0.0};
  if (settings.sample_fraction[0] == 0) {
    settings.sample_fraction[0] = settings.sample_with_replacement ? 1 : 0.632;
  }

  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Loading input file: " << files.input_file << "." << std::endl;
  }
  // The loader reports whether values were rounded or overflowed in the chosen storage type.
  bool rounded = data->load_from_file(files.input_file, dependent_variable_names_);
  if (rounded && verbose_out_ != nullptr) {
    *verbose_out_ << "Warning: Rounding or Integer overflow occurred. Use FLOAT or DOUBLE "
                     "precision to avoid this."
                  << std::endl;
  }

  // resize(1, 0) keeps only the first node size and bucket size, or sets 0 when none is given.
  settings.min_node_size.resize(1, 0);
  settings.min_bucket.resize(1, 0);
  settings.order_snps = false;
  init_common(std::move(data), settings);

  // Runs only after init_common, since load_from_file needs the data for the ordered flags and the
  // variable count.
  if (prediction_mode_) load_from_file(files.load_forest_filename);

  set_always_split_variables(files.always_split_variable_names);

  if (!files.split_select_weights_file.empty()) {
    std::vector<double> weights;
    // One weight vector serves every tree and must give one entry per independent variable.
    load_double_vector(weights, files.split_select_weights_file);
    if (weights.size() != num_independent_variables_) {
      throw std::runtime_error(
          "Number of split select weights is not equal to number of independent variables.");
    }
    set_split_weight_vector({weights});
  }

  if (!files.case_weights_file.empty()) {
    // Read straight into case_weights_; one entry per sample is required.
    load_double_vector(case_weights_, files.case_weights_file);
    if (case_weights_.size() != num_samples_) {
      throw std::runtime_error("Number of case weights is not equal to number of samples.");
    }
  }
  // With holdout the zero-weight cases form the out-of-bag set, so the fraction is scaled to the
  // share of positive weights: 60 of 100 turn 0.632 into 0.632 * 0.6 = 0.3792.
  if (holdout_ && !case_weights_.empty()) {
    std::size_t positive = 0;
    for (double w : case_weights_) positive += w > 0 ? 1 : 0;
    sample_fraction_[0] *= static_cast<double>(positive) / static_cast<double>(num_samples_);
  }

  if (!files.unordered_variable_names.empty()) {
    // An empty message means every listed variable passed the check.
    std::string message = check_unordered_levels(*data_, files.unordered_variable_names);
    if (!message.empty()) throw std::runtime_error(message);
  }
}

// The summary goes only to the verbose stream; a prediction run then writes its prediction file
// and nothing else.
void Forest::write_output() {
  if (verbose_out_ != nullptr) {
    std::ostream& out = *verbose_out_;
    out << std::endl;
    // The subclass line, the tree type for regression, comes first in the summary.
    write_output_internal();
    if (!dependent_variable_names_.empty()) {
      out << "Dependent variable name:           " << dependent_variable_names_[0] << std::endl;
    }
    out << "Number of trees:                   " << num_trees_ << std::endl;
    out << "Sample size:                       " << num_samples_ << std::endl;
    out << "Number of independent variables:   " << num_independent_variables_ << std::endl;
    out << "Mtry:                              " << mtry_ << std::endl;
    // at(0) throws if min_node_size_ is empty.
    out << "Target node size:                  " << min_node_size_.at(0) << std::endl;
    out << "Variable importance mode:          " << importance_mode_ << std::endl;
    out << "Memory mode:                       " << memory_mode_ << std::endl;
    out << "Seed:                              " << seed_ << std::endl;
    out << "Number of threads:                 " << num_threads_ << std::endl;
    out << std::endl;
  }

  if (prediction_mode_) {
    write_prediction_file();
    return;
  }
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Overall OOB prediction error:      " << overall_prediction_error_
                  << std::endl;
  }
  // The warning needs both a non-empty outer list and a non-empty first weight vector.
  if (!split_select_weights_.empty() && !split_select_weights_[0].empty() &&
      verbose_out_ != nullptr) {
    *verbose_out_ << "Warning: Split select weights used. Variable importance measures are only "
                     "comparable for variables with equal weights."
                  << std::endl;
  }
  // Mode 0 computes no importance, so no importance file is written; the confusion file is written
  // in every growing run.
  if (importance_mode_ != 0) write_importance_file();
  write_confusion_file();
}

// Mode 6 writes a matrix with one column per variable and one row per sample; other modes write
// one name and value per line.
void Forest::write_importance_file() {
  std::string filename = output_prefix_ + ".importance";
  std::ofstream out = open_output(filename, "importance");
  const std::vector<std::string>& names = data_->variable_names();

  if (importance_mode_ == 6) {
    for (std::size_t j = 0; j < num_independent_variables_; ++j) out << names.at(j) << " ";
    out << std::endl;
    for (std::size_t i = 0; i < num_samples_; ++i) {
      for (std::size_t j = 0; j < num_independent_variables_; ++j) {
        // The case-wise vector is variable-major, all samples of variable 0 and then of variable
        // 1, so with 3 samples variable 1 and sample 2 sit at 1 * 3 + 2 = 5; the bounds check
        // throws instead of reading past the end.
        std::size_t entry = j * num_samples_ + i;
        if (entry >= variable_importance_casewise_.size()) {
          throw std::runtime_error("Memory error in local variable importance.");
        }
        out << variable_importance_casewise_[entry] << " ";
      }
      out << std::endl;
    }
  } else {
    for (std::size_t j = 0; j < num_independent_variables_; ++j) {
      // at() throws out_of_range when there are fewer names or importances than independent
      // variables.
      out << names.at(j) << ": " << variable_importance_.at(j) << std::endl;
    }
  }
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Saved variable importance to file " << filename << "." << std::endl;
  }
}

// Layout: 32-bit name count, each name as a char list, 64-bit tree count, 64-bit flag count with
// one byte per ordered flag, then the subclass header and every tree.
void Forest::save_to_file() {
  std::string filename = output_prefix_ + ".forest";
  // Checked before the file is opened, so no partial file is left behind.
  if (dependent_variable_names_.empty()) {
    throw std::runtime_error("Missing dependent variable name.");
  }
  std::ofstream out(filename, std::ios::binary);
  if (!out.good()) throw std::runtime_error("Could not write to output file: " + filename + ".");

  write_value(out, static_cast<std::uint32_t>(dependent_variable_names_.size()));
  for (const std::string& name : dependent_variable_names_) {
    write_list(out, std::vector<char>(name.begin(), name.end()));
  }
  write_value(out, static_cast<std::uint64_t>(trees_.size()));
  const std::vector<bool>& ordered = data_->ordered();
  write_value(out, static_cast<std::uint64_t>(ordered.size()));
  // One byte per flag, matching reader.list<std::uint8_t>() after the count written above.
  for (bool flag : ordered) write_value(out, static_cast<std::uint8_t>(flag ? 1 : 0));
  save_to_file_internal(out);
  for (const auto& tree : trees_) tree->append_to_file(out);

  // Flushing first lets buffered write errors reach the good() check below.
  out.flush();
  if (!out.good()) throw std::runtime_error("Could not write to output file: " + filename + ".");
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Saved forest to file " << filename << "." << std::endl;
  }
}

// Needs the data already loaded; the names in the file are stepped over, since init_from_files
// read them before loading the data.
void Forest::load_from_file(const std::string& filename) {
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Loading forest from file " << filename << "." << std::endl;
  }
  if (data_ == nullptr) throw std::runtime_error("The forest has no data.");
  std::ifstream in = open_forest_file(filename);
  {
    // The reader lives only in this block; load_from_file_internal makes its own, whose byte count
    // starts at the position reached here.
    ForestFileReader reader(in, filename);
    read_dependent_variable_names(reader);  // read beforehand where needed
    // The tree count is not bounded here; load_from_file_internal reads that many trees and throws
    // on the first one the bytes cannot cover.
    num_trees_ = reader.value<std::uint64_t>();
    // The loaded flags are appended after those the data already holds, then set_ordered stores
    // the result.
    std::vector<bool> ordered = data_->ordered();
    for (std::uint8_t flag : reader.list<std::uint8_t>()) ordered.push_back(flag != 0);
    data_->set_ordered(std::move(ordered));
  }
  // Old trees are dropped before add_loaded_tree appends the loaded ones.
  trees_.clear();
  load_from_file_internal(in, filename);
  // Thread ranges are rebuilt for the loaded tree count.
  set_tree_ranges();
}

void ForestRegression::write_output_internal() {
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Tree type:                         " << "Regression" << std::endl;
  }
}

// For regression the confusion file holds only the overall out-of-bag MSE.
void ForestRegression::write_confusion_file() {
  std::string filename = output_prefix_ + ".confusion";
  std::ofstream out = open_output(filename, "confusion");
  out << "Overall OOB prediction error (MSE): " << overall_prediction_error_ << std::endl;
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Saved prediction error to file " << filename << "." << std::endl;
  }
}

// predict_all_ writes one block per tree with one value per sample; otherwise every stored value
// is written in storage order, one per line.
void ForestRegression::write_prediction_file() {
  std::string filename = output_prefix_ + ".prediction";
  std::ofstream out = open_output(filename, "prediction");
  out << "Predictions: " << std::endl;
  if (predict_all_) {
    for (std::size_t k = 0; k < num_trees_; ++k) {
      out << "Tree " << k << ":" << std::endl;
      // Each per-sample row has one entry per tree, so at(k) picks tree k for every sample.
      for (const auto& per_tree : predictions_.at(0)) out << per_tree.at(k) << std::endl;
      out << std::endl;
    }
  } else {
    // Without predict_all_ this is one row of averages, or with prediction type 2 a sample-by-tree
    // matrix of terminal node ids written sample by sample.
    for (const auto& block : predictions_) {
      for (const auto& row : block) {
        for (double value : row) out << value << std::endl;
      }
    }
  }
  if (verbose_out_ != nullptr) {
    *verbose_out_ << "Saved predictions to file " << filename << "." << std::endl;
  }
}

// These follow the ordered flags in the file; load_from_file_internal reads them back in this
// order.
void ForestRegression::save_to_file_internal(std::ostream& out) {
  write_value(out, static_cast<std::uint64_t>(num_independent_variables_));
  write_value(out, kRegressionTreeType);
}

// The tag is checked before any tree is read, so a forest of another type throws without building
// trees.
void ForestRegression::load_from_file_internal(std::istream& in, const std::string& filename) {
  ForestFileReader reader(in, filename);
  auto saved_variables = reader.value<std::uint64_t>();
  if (reader.value<std::uint32_t>() != kRegressionTreeType) {
    throw std::runtime_error("Wrong treetype. Loaded file is not a regression forest.");
  }
  for (std::size_t t = 0; t < num_trees_; ++t) {
    auto num_child_lists = reader.value<std::uint64_t>();
    // Bounds the list count before reading, so a corrupt count cannot drive a long loop;
    // add_loaded_tree further requires two or three lists.
    if (num_child_lists > 3) throw std::runtime_error("Loaded forest holds an invalid tree.");
    std::vector<std::vector<std::size_t>> child_node_ids;
    for (std::uint64_t k = 0; k < num_child_lists; ++k) {
      child_node_ids.push_back(reader.list<std::size_t>());
    }
    std::vector<std::size_t> split_var_ids = reader.list<std::size_t>();
    std::vector<double> split_values = reader.list<double>();
    if (saved_variables != num_independent_variables_) {
      throw std::runtime_error(
          "Number of independent variables in data does not match with the loaded forest.");
    }
    add_loaded_tree(std::move(child_node_ids), std::move(split_var_ids), std::move(split_values));
  }
  // The ordered flags must cover every independent variable, since splits look up a flag by
  // variable id.
  if (data_->ordered().size() < num_independent_variables_) {
    throw std::runtime_error(
        "Number of independent variables in data does not match with the loaded forest.");
  }
}

// Builds the forest from per-tree vectors in memory with the same checks as a file load: outer
// sizes equal to num_trees, flags covering every variable, and add_loaded_tree for each tree.
void ForestRegression::load_forest(
    std::size_t num_trees, std::vector<std::vector<std::vector<std::size_t>>> child_node_ids,
    std::vector<std::vector<std::size_t>> split_var_ids,
    std::vector<std::vector<double>> split_values, std::vector<bool> is_ordered) {
  if (data_ == nullptr) throw std::runtime_error("The forest has no data.");
  if (child_node_ids.size() != num_trees || split_var_ids.size() != num_trees ||
      split_values.size() != num_trees) {
    throw std::runtime_error("Loaded forest holds an invalid tree.");
  }
  if (is_ordered.size() < num_independent_variables_) {
    throw std::runtime_error(
        "Number of independent variables in data does not match with the loaded forest.");
  }
  num_trees_ = num_trees;
  data_->set_ordered(std::move(is_ordered));
  trees_.clear();
  trees_.reserve(num_trees);
  for (std::size_t t = 0; t < num_trees; ++t) {
    add_loaded_tree(std::move(child_node_ids[t]), std::move(split_var_ids[t]),
                    std::move(split_values[t]));
  }
  // Ranges follow the num_trees_ set above.
  set_tree_ranges();
}

// Children are always created after their parent, so a child id must lie
// above its node and below the node count, which also rules out cycles; a
// node has either both a left and a right child or neither (terminal).
void ForestRegression::add_loaded_tree(std::vector<std::vector<std::size_t>> child_node_ids,
                                       std::vector<std::size_t> split_var_ids,
                                       std::vector<double> split_values) {
  // A child id 0 means none, as the root lies below every node; with three nodes, node 2 can only
  // be terminal, since no id lies above 2 and below 3.
  const std::size_t nodes = split_var_ids.size();
  bool valid = (child_node_ids.size() == 2 || child_node_ids.size() == 3) && nodes > 0 &&
               split_values.size() == nodes;
  // Every child list needs one entry per node, which keeps the lookups below in range.
  for (std::size_t k = 0; valid && k < child_node_ids.size(); ++k) {
    valid = child_node_ids[k].size() == nodes;
  }
  auto is_child = [&](std::size_t node, std::size_t child) {
    return child > node && child < nodes;
  };
  for (std::size_t node = 0; valid && node < nodes; ++node) {
    std::size_t left = child_node_ids[0][node];
    std::size_t right = child_node_ids[1][node];
    // The split variable must name an independent variable, so prediction never reads a column
    // past the data.
    valid = split_var_ids[node] < num_independent_variables_ &&
            ((left == 0 && right == 0) || (is_child(node, left) && is_child(node, right)));
    if (valid && child_node_ids.size() == 3) {
      std::size_t missing = child_node_ids[2][node];
      // A missing-value child of 0 means none; otherwise it obeys the same bounds as the other
      // children.
      valid = missing == 0 || is_child(node, missing);
    }
  }
  if (!valid) throw std::runtime_error("Loaded forest holds an invalid tree.");
  trees_.push_back(std::make_unique<TreeRegression>(
      std::move(child_node_ids), std::move(split_var_ids), std::move(split_values)));
}

}  // namespace ranger
