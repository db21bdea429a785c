// Tracked memory, error exits and the small shared routines of the rpart core.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "learners/rpart/rpart_internal.hpp"

namespace velmor::rstats {

VELMOR_RPART_STATE RpartState rp{};

namespace {

// Every tracked block starts with this header; the blocks of one list are
// chained so that a failed call can free whatever is left.
struct alignas(std::max_align_t) BlockHeader {
  BlockHeader* prev;
  BlockHeader* next;
  std::size_t bytes;  // the block's size, header included
};

struct BlockList {
  BlockHeader* head = nullptr;
};

VELMOR_RPART_STATE BlockList scratch_list;
VELMOR_RPART_STATE BlockList tree_list;

// Large blocks freed by one call are kept for the thread's next call: a fit
// per window asks for the same row-sized arrays again, and fresh ones cost
// page faults. A reused block is zeroed like a fresh calloc one. At most
// kCachedBlocks blocks and kCachedBytes bytes per thread (a thread that lives
// on keeps them until it ends).
constexpr std::size_t kCacheFrom = 4096;
constexpr std::size_t kCachedBlocks = 64;
constexpr std::size_t kCachedBytes = std::size_t{8} << 20;

struct BlockCache {
  BlockHeader* blocks[kCachedBlocks] = {};
  std::size_t count = 0;
  std::size_t bytes = 0;

  ~BlockCache() {
    for (std::size_t t = 0; t < count; ++t) std::free(blocks[t]);
  }

  // The smallest kept block of `want` to twice `want` bytes, taken out; null
  // when none.
  BlockHeader* take(std::size_t want) {
    std::size_t best = count;
    for (std::size_t t = 0; t < count; ++t) {
      const std::size_t have = blocks[t]->bytes;
      if (have >= want && have / 2 <= want && (best == count || have < blocks[best]->bytes)) best = t;
    }
    if (best == count) return nullptr;
    BlockHeader* block = blocks[best];
    blocks[best] = blocks[--count];
    bytes -= block->bytes;
    return block;
  }

  void give(BlockHeader* block) {
    if (block->bytes < kCacheFrom || count == kCachedBlocks || bytes + block->bytes > kCachedBytes) {
      std::free(block);
      return;
    }
    blocks[count++] = block;
    bytes += block->bytes;
  }
};

thread_local BlockCache block_cache;

void* list_alloc(BlockList& list, std::size_t count, std::size_t size) {
  if (count == 0) count = 1;
  if (size == 0) size = 1;
  if (count > (std::numeric_limits<std::size_t>::max() - sizeof(BlockHeader)) / size)
    rpart_error("out of memory");
  const std::size_t bytes = sizeof(BlockHeader) + count * size;
  BlockHeader* block = bytes >= kCacheFrom ? block_cache.take(bytes) : nullptr;
  if (block != nullptr) {
    const std::size_t capacity = block->bytes;
    std::memset(static_cast<void*>(block), 0, bytes);
    block->bytes = capacity;
  } else {
    block = static_cast<BlockHeader*>(std::calloc(1, bytes));
    if (block == nullptr) rpart_error("out of memory");
    block->bytes = bytes;
  }
  block->prev = nullptr;
  block->next = list.head;
  if (list.head != nullptr) list.head->prev = block;
  list.head = block;
  return block + 1;
}

void list_free(BlockList& list, void* p) {
  if (p == nullptr) return;
  BlockHeader* block = static_cast<BlockHeader*>(p) - 1;
  if (block->prev != nullptr) block->prev->next = block->next;
  else list.head = block->next;
  if (block->next != nullptr) block->next->prev = block->prev;
  block_cache.give(block);
}

void list_free_all(BlockList& list) {
  while (list.head != nullptr) {
    BlockHeader* next = list.head->next;
    block_cache.give(list.head);
    list.head = next;
  }
}

// Bytes of a split element with room for its direction table behind it.
std::size_t split_bytes(int categories) {
  int entries = categories > 1 ? categories : 1;
  return sizeof(RpartSplit) + static_cast<std::size_t>(entries) * sizeof(std::int32_t);
}

RpartSplit* new_split(int categories) {
  auto* s = static_cast<RpartSplit*>(rpart_tree_alloc(1, split_bytes(categories)));
  s->directions = reinterpret_cast<std::int32_t*>(s + 1);
  return s;
}

}  // namespace

void* rpart_scratch_alloc(std::size_t count, std::size_t size) {
  return list_alloc(scratch_list, count, size);
}

void* rpart_tree_alloc(std::size_t count, std::size_t size) {
  return list_alloc(tree_list, count, size);
}

void rpart_tree_free(void* p) { list_free(tree_list, p); }

void rpart_free_all() {
  list_free_all(tree_list);
  list_free_all(scratch_list);
}

void rpart_error(const char* format, ...) {
  if (rp.message != nullptr && rp.message_size > 0) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(rp.message, rp.message_size, format, args);
    va_end(args);
  }
  throw RpartJump{1};
}

int rpart_refuse(char* message, const char* text) {
  if (message != nullptr) std::snprintf(message, sizeof(RpartCoreOutput::message), "%s", text);
  return 1;
}

void rpart_warning() { ++rp.warning_count; }

void rpart_check_cancel() {
  if (rp.cancel != nullptr && rp.cancel(rp.cancel_argument) != 0) throw RpartJump{2};
}

RpartNode* rpart_new_node(bool from_scratch) {
  int num_resp = rp.num_resp > 0 ? rp.num_resp : 1;
  std::size_t bytes = sizeof(RpartNode) + static_cast<std::size_t>(num_resp) * sizeof(double);
  void* raw = from_scratch ? rpart_scratch_alloc(1, bytes) : rpart_tree_alloc(1, bytes);
  auto* node = static_cast<RpartNode*>(raw);
  node->estimates = reinterpret_cast<double*>(node + 1);
  return node;
}

// Inserts into a list kept in decreasing order of improvement and returns the
// element the caller fills, or none when the split does not make the list.
RpartSplit* insert_ranked_split(RpartSplit** list, int categories, double improvement,
                                int capacity) {
  bool fresh_on_reuse = categories > 1;  // a reused element must fit the new table
  if (*list == nullptr) {
    RpartSplit* s = new_split(categories);
    s->next = nullptr;
    *list = s;
    return s;
  }
  if (capacity < 2) {
    if (!(improvement > (*list)->improvement)) return nullptr;
    if (fresh_on_reuse) {
      rpart_tree_free(*list);
      RpartSplit* s = new_split(categories);
      s->next = nullptr;
      *list = s;
      return s;
    }
    return *list;
  }

  // The first element whose improvement is strictly less than the new one;
  // equal improvements keep the earlier element first.
  int length = 0;
  RpartSplit* before = nullptr;  // predecessor of the insertion point
  RpartSplit* found = nullptr;
  RpartSplit* last = nullptr;
  RpartSplit* before_last = nullptr;
  for (RpartSplit* s = *list; s != nullptr; s = s->next) {
    if (found == nullptr && s->improvement < improvement) {
      found = s;
      before = last;
    }
    before_last = last;
    last = s;
    ++length;
  }

  RpartSplit* element;
  if (length >= capacity) {
    if (found == nullptr) return nullptr;
    // Take the last element out of the list.
    if (before_last == nullptr) *list = nullptr;
    else before_last->next = nullptr;
    if (fresh_on_reuse) {
      rpart_tree_free(last);
      element = new_split(categories);
    } else {
      element = last;
    }
  } else {
    element = new_split(categories);
    if (found == nullptr) before = last;
  }
  if (before == nullptr) {
    element->next = *list;
    *list = element;
  } else {
    element->next = before->next;
    before->next = element;
  }
  return element;
}

// Quicksort of x[start..stop] (inclusive) with idx moved along; small ranges
// by insertion sort. The pivot and partition rules decide the order of equal
// values, which the trees depend on.
void sort_with_index(int start, int stop, double* x, int* idx) {
  while (start < stop) {
    if (stop - start < 11) {
      for (int i = start + 1; i <= stop; ++i) {
        double tx = x[i];
        int ti = idx[i];
        int j = i - 1;
        while (j >= start && x[j] > tx) {
          x[j + 1] = x[j];
          idx[j + 1] = idx[j];
          --j;
        }
        x[j + 1] = tx;
        idx[j + 1] = ti;
      }
      return;
    }

    int i = start;
    int j = stop;
    int m = (start + stop) / 2;
    double pivot = x[m];
    if (x[i] >= x[m]) {
      if (x[j] > x[m]) pivot = x[i] < x[j] ? x[i] : x[j];
    } else if (x[j] < x[m]) {
      pivot = x[i] > x[j] ? x[i] : x[j];
    }

    while (i < j) {
      while (x[i] < pivot) ++i;
      while (x[j] > pivot) --j;
      if (i < j) {
        if (x[i] > x[j]) {
          double tx = x[i];
          x[i] = x[j];
          x[j] = tx;
          int ti = idx[i];
          idx[i] = idx[j];
          idx[j] = ti;
        }
        ++i;
        --j;
      }
    }

    while (i > start && x[i] >= pivot) --i;
    while (j < stop && x[j] <= pivot) ++j;

    if (i - start < stop - j) {
      if (i - start > 0) sort_with_index(start, i, x, idx);
      start = j;
    } else {
      if (stop - j > 0) sort_with_index(j, stop, x, idx);
      stop = i;
    }
  }
}

void free_subtree(RpartNode* node, bool free_node) {
  if (node->right != nullptr) free_subtree(node->right, true);
  if (node->left != nullptr) free_subtree(node->left, true);
  for (RpartSplit* s = node->surrogate; s != nullptr;) {
    RpartSplit* next = s->next;
    rpart_tree_free(s);
    s = next;
  }
  for (RpartSplit* s = node->primary; s != nullptr;) {
    RpartSplit* next = s->next;
    rpart_tree_free(s);
    s = next;
  }
  if (free_node) {
    rpart_tree_free(node);
  } else {
    node->surrogate = nullptr;
    node->primary = nullptr;
    node->right = nullptr;
    node->left = nullptr;
  }
}

}  // namespace velmor::rstats
