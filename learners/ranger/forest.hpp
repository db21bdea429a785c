// A random forest that follows ranger: settings, data, trees and generator,
// the initialisations (data in memory or files) and their checks, the
// regression defaults, the creation and initialisation of the trees, and the
// forest's own threaded growing, prediction, out-of-bag error, permutation
// importance, text output and binary forest file. The forest front end grows
// the trees on threads of its own and uses only the set-up.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "learners/ranger/data.hpp"
#include "learners/ranger/tree.hpp"
#include "learners/ranger/utility.hpp"

namespace ranger {

// The settings of the initialisation with data, in the order of that entry
// (the data and the verbose output are passed apart).
struct ForestSettings {
  std::uint32_t mtry = 0;  // 0: the default of the forest type
  std::size_t num_trees = 500;
  std::uint32_t seed = 0;  // 0: a seed from the system's random device
  std::uint32_t num_threads = 0;
  std::uint32_t importance_mode = 0;
  std::vector<std::uint32_t> min_node_size = {0};  // {0}: the type's default
  std::vector<std::uint32_t> min_bucket = {0};     // {0}: the type's default
  std::vector<std::vector<double>> split_select_weights;
  std::vector<std::string> always_split_variable_names;
  bool prediction_mode = false;
  bool sample_with_replacement = true;
  std::vector<std::string> unordered_variable_names;
  bool memory_saving_splitting = false;
  std::uint32_t split_rule = 1;
  std::vector<double> case_weights;
  std::vector<std::vector<std::size_t>> manual_inbag;
  bool predict_all = false;
  bool keep_inbag = false;
  std::vector<double> sample_fraction = {1.0};
  double alpha = 0.5;
  double minprop = 0.1;
  double poisson_tau = 1.0;
  bool holdout = false;
  std::uint32_t prediction_type = 1;
  std::uint32_t num_random_splits = 1;
  bool order_snps = false;
  std::uint32_t max_depth = 0;
  std::vector<double> regularization_factor;
  bool regularization_usedepth = false;
  bool node_stats = false;
};

// The settings of the file-based initialisation: those of the initialisation
// with data plus the file names. Only the first minimum node size and bucket
// are used; a sample fraction of 0 asks for the default of the sampling.
struct FileSettings : ForestSettings {
  std::string dependent_variable_name;
  std::string status_variable_name;  // optional second response column
  std::uint32_t memory_mode = 0;     // 0 double, 1 float, 2 signed 8-bit
  std::string input_file;
  std::string output_prefix;
  std::string load_forest_filename;  // not empty: prediction mode
  std::string split_select_weights_file;
  std::string case_weights_file;
};

// Impurity importance from per-tree record lists: summed in tree order and
// record order, added to `importance` and divided by the number of trees, so
// the result does not depend on which thread grew which tree.
void sum_importance_records(const std::vector<std::vector<ImportanceRecord>>& records,
                            std::vector<double>& importance);

class Forest {
 public:
  Forest();
  virtual ~Forest();
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;

  // Takes over the data; checks the settings (std::runtime_error with the
  // forest's own messages).
  void init_with_data(std::ostream* verbose_out, std::unique_ptr<Data> data,
                      const ForestSettings& settings);
  // Appends num_trees new trees of the forest's type.
  virtual void create_trees() = 0;
  // Initialises every tree in index order: tree seed (i + 1) * seed, or a
  // number from the forest's generator when the seed is 0.
  void init_trees();
  // The settings init_trees hands tree i, with the given tree seed; they point
  // into this forest, which must outlive the tree.
  TreeSettings tree_settings(std::size_t i, std::uint32_t tree_seed);

  std::vector<std::unique_ptr<Tree>>& trees() { return trees_; }
  const Data& data() const { return *data_; }
  std::size_t num_trees() const { return num_trees_; }
  std::uint32_t mtry() const { return mtry_; }
  const std::vector<std::uint32_t>& min_node_size() const { return min_node_size_; }
  const std::vector<std::uint32_t>& min_bucket() const { return min_bucket_; }
  std::size_t num_independent_variables() const { return num_independent_variables_; }
  const std::vector<std::size_t>& deterministic_var_ids() const { return deterministic_var_ids_; }
  const std::vector<std::vector<double>>& split_select_weights() const {
    return split_select_weights_;
  }
  std::vector<double>& variable_importance() { return variable_importance_; }

  // Reads the data from a text file and checks the settings; a memory mode
  // outside 0 .. 2 is refused before anything is loaded. With a forest file
  // the forest is loaded from it for prediction.
  void init_from_files(std::ostream* verbose_out, const FileSettings& settings);

  // Prediction in prediction mode; otherwise growing, the out-of-bag error
  // when asked, and permutation importance for modes 2, 3, 4 and 6.
  void run(bool verbose, bool compute_oob_error);

  // The summary to the verbose output and the importance and error files
  // (prediction mode: the prediction file), named after the output prefix.
  void write_output();
  // The binary forest file output prefix + ".forest".
  void save_to_file();
  // Appends the trees of a forest file to this (initialised) forest.
  void load_from_file(const std::string& filename);

  void set_output_prefix(std::string prefix) { output_prefix_ = std::move(prefix); }
  const std::vector<std::vector<std::vector<double>>>& predictions() const { return predictions_; }
  double overall_prediction_error() const { return overall_prediction_error_; }
  const std::vector<double>& variable_importance_casewise() const {
    return variable_importance_casewise_;
  }
  const std::vector<std::uint32_t>& thread_ranges() const { return thread_ranges_; }
  std::uint32_t num_threads() const { return num_threads_; }
  bool prediction_mode() const { return prediction_mode_; }
  std::uint32_t memory_mode() const { return memory_mode_; }
  const std::vector<double>& sample_fraction() const { return sample_fraction_; }
  const std::vector<double>& case_weights() const { return case_weights_; }

 protected:
  // Type-specific parts of output, files, prediction and loading.
  virtual void write_output_internal() = 0;
  virtual void write_confusion_file() = 0;
  virtual void write_prediction_file() = 0;
  virtual void save_to_file_internal(std::ostream& out) = 0;
  virtual void allocate_predictions_memory() = 0;
  virtual void predict_internal(std::size_t sample) = 0;
  virtual void compute_prediction_error_internal() = 0;
  virtual void load_from_file_internal(std::istream& in, const std::string& filename) = 0;

  void grow();
  void predict();
  void compute_prediction_error();
  void compute_permutation_importance();
  // Runs work(i) for i in 0 .. count - 1 on the forest's threads (one when
  // `serial`), each thread a contiguous range, while the calling thread
  // reports progress; the first failure is rethrown after all threads ended.
  void run_on_threads(std::size_t count, const std::string& operation,
                      const std::function<void(std::size_t)>& work, bool serial = false);
  // Waits until `max_progress` items are done (or a thread failed),
  // reporting at most every 31 seconds.
  void show_progress(const std::string& operation, std::size_t max_progress);
  // Number of threads, ranges of 0 .. num_trees - 1 for the threaded phases.
  void set_tree_ranges();
  void write_importance_file();

  // Defaults and checks of the forest type; runs inside the initialisation.
  virtual void init_internal() = 0;

  void init_common(std::unique_ptr<Data> data, const ForestSettings& settings);
  void set_always_split_variables(const std::vector<std::string>& names);
  void set_split_weight_vector(const std::vector<std::vector<double>>& weights);

  std::ostream* verbose_out_ = nullptr;
  std::vector<std::string> dependent_variable_names_;
  std::size_t num_trees_ = 500;
  std::uint32_t mtry_ = 0;
  std::vector<std::uint32_t> min_node_size_ = {0};
  std::vector<std::uint32_t> min_bucket_ = {0};
  std::size_t num_independent_variables_ = 0;
  std::uint32_t seed_ = 0;
  std::size_t num_samples_ = 0;
  bool prediction_mode_ = false;
  std::uint32_t memory_mode_ = 0;
  bool sample_with_replacement_ = true;
  bool memory_saving_splitting_ = false;
  std::uint32_t split_rule_ = 1;
  bool predict_all_ = false;
  bool keep_inbag_ = false;
  std::vector<double> sample_fraction_ = {1.0};
  bool holdout_ = false;
  std::uint32_t prediction_type_ = 1;
  std::uint32_t num_random_splits_ = 1;
  std::uint32_t max_depth_ = 0;
  bool save_node_stats_ = false;
  double alpha_ = 0.5;
  double minprop_ = 0.1;
  double poisson_tau_ = 1.0;
  std::uint32_t num_threads_ = 0;
  std::vector<std::uint32_t> thread_ranges_;
  std::mutex progress_lock_;
  std::condition_variable progress_signal_;
  std::vector<std::unique_ptr<Tree>> trees_;
  std::unique_ptr<Data> data_;
  std::vector<std::vector<std::vector<double>>> predictions_;
  double overall_prediction_error_ = std::numeric_limits<double>::quiet_NaN();
  std::vector<std::size_t> deterministic_var_ids_;
  std::vector<std::vector<double>> split_select_weights_;
  std::vector<double> case_weights_;
  std::vector<std::vector<std::size_t>> manual_inbag_;
  Generator generator_;
  std::string output_prefix_;
  std::uint32_t importance_mode_ = 0;
  std::vector<double> regularization_factor_;
  bool regularization_usedepth_ = false;
  std::vector<bool> split_var_ids_used_;
  std::vector<double> variable_importance_;
  std::vector<double> variable_importance_casewise_;
  std::size_t progress_ = 0;
  bool progress_aborted_ = false;  // a thread failed; guarded by progress_lock_
};

class ForestRegression : public Forest {
 public:
  ~ForestRegression() override;
  void create_trees() override;

  // Replaces the trees by trees rebuilt from their node lists (per tree the
  // child lists, split variables and split values) and sets the data's
  // ordered flags; every list is checked before use.
  void load_forest(std::size_t num_trees,
                   std::vector<std::vector<std::vector<std::size_t>>> child_node_ids,
                   std::vector<std::vector<std::size_t>> split_var_ids,
                   std::vector<std::vector<double>> split_values, std::vector<bool> is_ordered);
  // One tree's value or terminal node for one sample of the last prediction.
  double get_tree_prediction(std::size_t tree, std::size_t sample) const;
  std::size_t get_tree_prediction_terminal_node_id(std::size_t tree, std::size_t sample) const;

 protected:
  void init_internal() override;
  void write_output_internal() override;
  void write_confusion_file() override;
  void write_prediction_file() override;
  void save_to_file_internal(std::ostream& out) override;
  void allocate_predictions_memory() override;
  void predict_internal(std::size_t sample) override;
  void compute_prediction_error_internal() override;
  void load_from_file_internal(std::istream& in, const std::string& filename) override;

  // Appends one rebuilt tree after checking its lists.
  void add_loaded_tree(std::vector<std::vector<std::size_t>> child_node_ids,
                       std::vector<std::size_t> split_var_ids, std::vector<double> split_values);
};

}  // namespace ranger
