// A random forest that follows ranger: settings, data, trees and generator,
// the initialisation with data in memory and its checks, the regression
// defaults, and the creation and initialisation of the trees. Growing is
// driven from outside (the forest front end grows the trees on its own
// threads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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

 protected:
  // Defaults and checks of the forest type; runs inside the initialisation.
  virtual void init_internal() = 0;

  void init_common(std::unique_ptr<Data> data, const ForestSettings& settings);
  void set_always_split_variables(const std::vector<std::string>& names);
  void set_split_weight_vector(const std::vector<std::vector<double>>& weights);

  std::ostream* verbose_out_ = nullptr;
  std::size_t num_trees_ = 500;
  std::uint32_t mtry_ = 0;
  std::vector<std::uint32_t> min_node_size_ = {0};
  std::vector<std::uint32_t> min_bucket_ = {0};
  std::size_t num_independent_variables_ = 0;
  std::uint32_t seed_ = 0;
  std::size_t num_samples_ = 0;
  bool prediction_mode_ = false;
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
  std::vector<std::unique_ptr<Tree>> trees_;
  std::unique_ptr<Data> data_;
  std::vector<std::size_t> deterministic_var_ids_;
  std::vector<std::vector<double>> split_select_weights_;
  std::vector<double> case_weights_;
  std::vector<std::vector<std::size_t>> manual_inbag_;
  Generator generator_;
  std::uint32_t importance_mode_ = 0;
  std::vector<double> regularization_factor_;
  bool regularization_usedepth_ = false;
  std::vector<bool> split_var_ids_used_;
  std::vector<double> variable_importance_;
};

class ForestRegression : public Forest {
 public:
  ~ForestRegression() override;
  void create_trees() override;

 protected:
  void init_internal() override;
};

}  // namespace ranger
