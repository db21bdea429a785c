/*
 * Sets up a ranger-style forest. init_common stores the data, settings and generator, then calls
 * the forest type's init_internal for its defaults and checks. The shared checks on mtry, sample
 * fraction and regularization run after that call. init_with_data then adds always-split
 * variables, split weights, case weights and manual in-bag lists. create_trees must fill trees_
 * before init_trees hands each tree settings that point into the forest's own vectors.
 */
#include "learners/ranger/forest.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <thread>

#include "learners/ranger/tree_regression.hpp"

namespace ranger {

Forest::Forest() = default;
Forest::~Forest() = default;

void Forest::init_with_data(std::ostream* verbose_out, std::unique_ptr<Data> data,
                            const ForestSettings& s) {
  verbose_out_ = verbose_out;
  init_common(std::move(data), s);
  // This must run before the split weights below, because set_split_weight_vector stores 0 for
  // every always-split variable it finds in deterministic_var_ids_.
  if (!s.always_split_variable_names.empty()) {
    set_always_split_variables(s.always_split_variable_names);
  }
  if (!s.split_select_weights.empty()) set_split_weight_vector(s.split_select_weights);
  // Case weights are one per sample, and an empty vector means none were given.
  if (!s.case_weights.empty()) {
    if (s.case_weights.size() != num_samples_) {
      throw std::runtime_error("Number of case weights not equal to number of samples.");
    }
    case_weights_ = s.case_weights;
  }
  // A non-empty list replaces the single empty entry that init_common appended.
  if (!s.manual_inbag.empty()) manual_inbag_ = s.manual_inbag;
  keep_inbag_ = s.keep_inbag;
}

void Forest::init_common(std::unique_ptr<Data> data, const ForestSettings& s) {
  data_ = std::move(data);
  // Any nonzero seed also fixes every tree seed in init_trees.
  if (s.seed == 0) {
    std::random_device device("/dev/urandom");
    generator_.seed(device());
  } else {
    generator_.seed(s.seed);
  }
  // A thread count of 0 means the hardware concurrency, and 1 when that reports 0.
  num_threads_ = s.num_threads == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                    : s.num_threads;

  mtry_ = s.mtry;
  num_trees_ = s.num_trees;
  seed_ = s.seed;
  importance_mode_ = s.importance_mode;
  min_node_size_ = s.min_node_size;
  min_bucket_ = s.min_bucket;
  prediction_mode_ = s.prediction_mode;
  sample_with_replacement_ = s.sample_with_replacement;
  memory_saving_splitting_ = s.memory_saving_splitting;
  split_rule_ = s.split_rule;
  predict_all_ = s.predict_all;
  sample_fraction_ = s.sample_fraction;
  holdout_ = s.holdout;
  alpha_ = s.alpha;
  minprop_ = s.minprop;
  poisson_tau_ = s.poisson_tau;
  prediction_type_ = s.prediction_type;
  num_random_splits_ = s.num_random_splits;
  max_depth_ = s.max_depth;
  regularization_factor_ = s.regularization_factor;
  regularization_usedepth_ = s.regularization_usedepth;
  save_node_stats_ = s.node_stats;

  num_samples_ = data_->num_rows();
  num_independent_variables_ = data_->num_cols();
  // Ordered flags come from the unordered names only when growing; in prediction mode the data's
  // flags are left unchanged.
  if (!prediction_mode_) data_->set_ordered_from_unordered_names(s.unordered_variable_names);

  // This must follow the two counts above, because the regression version reads them for its mtry
  // default and for its response scans.
  init_internal();

  // These are placeholder entries, so tree_settings always finds an entry 0 when no weights or
  // in-bag lists are given; later assignments replace them.
  split_select_weights_.emplace_back();
  manual_inbag_.emplace_back();

  // The check comes after init_internal, so a default mtry is tested as well.
  if (mtry_ > num_independent_variables_) {
    throw std::runtime_error("mtry can not be larger than number of variables in data.");
  }
  // Only the first fraction is checked. For example, 50 samples with fraction 0.01 gives 0.5,
  // which is below 1 and is refused.
  if (sample_fraction_.empty() ||
      static_cast<double>(num_samples_) * sample_fraction_[0] < 1) {
    throw std::runtime_error("sample_fraction too small, no observations sampled.");
  }
  // Mode 5 reads variables p .. 2p-1 as copies of the columns through this one row permutation.
  // Shuffling a generator copy leaves the seed-0 tree seeds that init_trees draws unchanged.
  if (importance_mode_ == 5) {
    std::vector<std::size_t> ids(num_samples_);
    std::iota(ids.begin(), ids.end(), std::size_t{0});
    Generator copy = generator_;  // the forest's own stream does not advance
    shuffle(ids, copy);
    data_->set_permuted_sample_ids(std::move(ids));
  }
  // The corrected flag is true exactly when importance mode 5 is on.
  if (s.order_snps && !prediction_mode_) data_->order_snp_levels(importance_mode_ == 5);
  if (!regularization_factor_.empty()) {
    // A single factor is spread to every variable, so {0.8} with p = 3 becomes {0.8, 0.8, 0.8}.
    // With p = 1 a single factor already has size p.
    if (regularization_factor_.size() == 1 && num_independent_variables_ > 1) {
      regularization_factor_.assign(num_independent_variables_, regularization_factor_[0]);
    } else if (regularization_factor_.size() != num_independent_variables_) {
      throw std::runtime_error(
          "Use 1 or p (the number of predictor variables) regularization factors.");
    }
    // There is one flag per variable, all false at the start, and every tree receives the same
    // vector through tree_settings.
    split_var_ids_used_.assign(num_independent_variables_, false);
  }
}

void Forest::set_always_split_variables(const std::vector<std::string>& names) {
  deterministic_var_ids_.reserve(names.size());
  // variable_id throws for an unknown name, so nothing past that name is added.
  for (const auto& name : names) deterministic_var_ids_.push_back(data_->variable_id(name));
  // For example, mtry 3 with 2 always-split variables needs p >= 5.
  if (deterministic_var_ids_.size() + mtry_ > num_independent_variables_) {
    throw std::runtime_error(
        "Number of variables to be always considered for splitting plus mtry cannot be larger "
        "than number of independent variables.");
  }
  // Under mode 5 each variable's copy id + p is added too, so with p = 10 the ids {2} become {2,
  // 12}.
  if (importance_mode_ == 5) {
    std::size_t count = deterministic_var_ids_.size();
    for (std::size_t k = 0; k < count; ++k) {
      deterministic_var_ids_.push_back(deterministic_var_ids_[k] + num_independent_variables_);
    }
  }
  std::sort(deterministic_var_ids_.begin(), deterministic_var_ids_.end());
}

void Forest::set_split_weight_vector(const std::vector<std::vector<double>>& weights) {
  // Either one weight vector is shared by all trees, or there is one vector per tree.
  if (weights.size() != 1 && weights.size() != num_trees_) {
    throw std::runtime_error("Size of split select weights not equal to 1 or number of trees.");
  }
  std::size_t p = num_independent_variables_;
  bool shadow = importance_mode_ == 5;
  // Rows start at zero with 2p entries under mode 5, so the copy column j + p receives the same
  // weight as j.
  split_select_weights_.assign(weights.size(), std::vector<double>(shadow ? 2 * p : p, 0.0));
  for (std::size_t t = 0; t < weights.size(); ++t) {
    if (weights[t].size() != p) {
      throw std::runtime_error(
          "Number of split select weights not equal to number of independent variables.");
    }
    std::size_t non_zero = 0;
    for (std::size_t j = 0; j < p; ++j) {
      double w = weights[t][j];
      bool always = std::find(deterministic_var_ids_.begin(), deterministic_var_ids_.end(), j) !=
                    deterministic_var_ids_.end();
      // Zero weights and always-split variables stay 0 and are not counted, and the range check
      // applies only to the remaining weights.
      if (w == 0 || always) continue;  // stored as 0
      if (w < 0 || w > 1) {
        throw std::runtime_error("One or more split select weights not in range [0,1].");
      }
      split_select_weights_[t][j] = w;
      if (shadow) split_select_weights_[t][j + p] = w;
      ++non_zero;
    }
    // For example, mtry 3 with weights {0.5, 0, 0.2, 0} has only two non-zero weights and is
    // refused.
    if (non_zero < mtry_) {
      throw std::runtime_error(
          "Too many zeros in split select weights. Need at least mtry variables to split at.");
    }
  }
}

void Forest::init_trees() {
  for (std::size_t i = 0; i < num_trees_; ++i) {
    // The product wraps to 32 bits. For example, seed 7 gives tree seeds 7, 14, 21. Seed 0 draws
    // one number per tree in index order.
    const auto seed = seed_ == 0 ? static_cast<std::uint32_t>(uniform_index(generator_, 0, 0xFFFFFFFFu))
                                 : static_cast<std::uint32_t>((i + 1) * seed_);
    // The tree receives a raw pointer to data that the forest owns.
    trees_[i]->init(data_.get(), tree_settings(i, seed));
  }
}

TreeSettings Forest::tree_settings(std::size_t i, std::uint32_t tree_seed) {
  TreeSettings s;
  s.mtry = mtry_;
  s.num_samples = num_samples_;
  s.seed = tree_seed;
  s.deterministic_var_ids = &deterministic_var_ids_;
  // A single weight vector is shared by all trees; otherwise tree i takes entry i.
  s.split_select_weights = &split_select_weights_[split_select_weights_.size() == 1 ? 0 : i];
  s.importance_mode = importance_mode_;
  // These are pointers, not copies, so each tree reads the forest's vectors directly.
  s.min_node_size = &min_node_size_;
  s.min_bucket = &min_bucket_;
  s.sample_with_replacement = sample_with_replacement_;
  s.memory_saving_splitting = memory_saving_splitting_;
  s.split_rule = split_rule_;
  s.case_weights = &case_weights_;
  s.manual_inbag = &manual_inbag_[manual_inbag_.size() == 1 ? 0 : i];
  s.keep_inbag = keep_inbag_;
  s.sample_fraction = &sample_fraction_;
  s.alpha = alpha_;
  s.minprop = minprop_;
  s.poisson_tau = poisson_tau_;
  s.holdout = holdout_;
  s.num_random_splits = num_random_splits_;
  s.max_depth = max_depth_;
  s.regularization_factor = &regularization_factor_;
  s.regularization_usedepth = regularization_usedepth_;
  s.split_var_ids_used = &split_var_ids_used_;
  s.save_node_stats = save_node_stats_;
  return s;
}

ForestRegression::~ForestRegression() = default;

// Each call appends num_trees trees after any already present.
void ForestRegression::create_trees() {
  trees_.reserve(num_trees_);
  for (std::size_t i = 0; i < num_trees_; ++i) trees_.push_back(std::make_unique<TreeRegression>());
}

void ForestRegression::init_internal() {
  // An mtry of 0 becomes floor(sqrt(p)) with a minimum of 1. For example, p = 10 gives 3 and p = 0
  // gives 1, which the mtry check in init_common then refuses.
  if (mtry_ == 0) {
    auto root = static_cast<std::uint32_t>(
        std::sqrt(static_cast<double>(num_independent_variables_)));
    mtry_ = std::max(1u, root);
  }
  // Only the single-zero placeholder is replaced, so {0} becomes {5} and the bucket {0} becomes
  // {1}. Per-tree lists are kept as given.
  if (min_node_size_.size() == 1 && min_node_size_[0] == 0) min_node_size_ = {5};
  if (min_bucket_.size() == 1 && min_bucket_[0] == 0) min_bucket_ = {1};

  if (!prediction_mode_ && split_rule_ == TreeRegression::kBeta) {
    for (std::size_t row = 0; row < num_samples_; ++row) {
      double y = data_->y_at(row, 0);
      // The negated range also refuses a NaN response.
      if (!(y >= 0 && y <= 1)) {
        throw std::runtime_error(
            "Beta splitrule applicable to regression data with outcome between 0 and 1 only.");
      }
    }
  }
  if (!prediction_mode_ && split_rule_ == TreeRegression::kPoisson) {
    double sum = 0;
    bool negative = false;
    for (std::size_t row = 0; row < num_samples_; ++row) {
      double y = data_->y_at(row, 0);
      if (!(y >= 0)) negative = true;
      sum += y;
    }
    // Requiring sum > 0 also refuses all-zero responses such as {0, 0, 0}, as well as a NaN sum.
    if (negative || !(sum > 0)) {
      throw std::runtime_error(
          "Poisson splitrule applicable to regression data with non-positive outcome (y>=0 and "
          "sum(y)>0) only.");
    }
  }
  // The sorted per-column positions are built once here for the split search; memory-saving
  // splitting skips them.
  if (!memory_saving_splitting_) data_->build_index();
}

}  // namespace ranger
