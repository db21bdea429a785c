#include "charts/palettes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velmor::charts {
namespace {

std::vector<std::string_view> shuffled_for(const std::vector<std::string>& names, std::uint64_t* state_out = nullptr) {
  std::vector<std::string_view> list(kSequentialPalettes.begin(), kSequentialPalettes.end());
  std::uint64_t state = palette_seed(names);
  shuffle_palettes(list, state);
  if (state_out != nullptr) *state_out = state;
  return list;
}

// Expected values were worked out by hand-written arithmetic modulo 2^64 (a
// short Python transcription of the hash and the generator), not by this code.
TEST(PaletteSeed, HashesEachNameWithItsLineFeed) {
  EXPECT_EQ(palette_seed({}), 0xcbf29ce484222325ull);  // the offset basis: nothing hashed
  EXPECT_EQ(palette_seed(std::vector<std::string>{"a"}), 0x089bdc07b544e7b2ull);
  // The line feed separates names: "ab" is not "a" then "b".
  EXPECT_NE(palette_seed(std::vector<std::string>{"ab"}), palette_seed(std::vector<std::string>{"a", "b"}));
}

TEST(ShufflePalettes, OrderFollowsTheNamesAndTheirOrder) {
  std::uint64_t state = 0;
  const std::vector<std::string_view> a = shuffled_for({"a"}, &state);
  const std::vector<std::string_view> want_a = {"PuRd",   "BuPu",   "Oranges", "YlOrBr", "YlOrRd", "GnBu",
                                                "OrRd",   "YlGn",   "YlGnBu",  "PuBuGn", "BuGn",   "RdPu",
                                                "Greens", "Purples", "PuBu",   "Reds",   "Blues"};
  EXPECT_EQ(a, want_a);
  EXPECT_EQ(state, 0x8b8249eac2009a82ull);  // left after 16 draws, for a second list
  EXPECT_EQ(shuffled_for({"a", "b"}).front(), "YlOrRd");
  EXPECT_EQ(shuffled_for({"b", "a"}).front(), "OrRd");
  EXPECT_EQ(shuffled_for({"a", "b"}), shuffled_for({"a", "b"}));
}

TEST(ShufflePalettes, ShortListsAreLeftAloneOrSwappedOnce) {
  std::uint64_t state = 7;
  std::vector<std::string_view> one = {"Reds"};
  shuffle_palettes(one, state);
  EXPECT_EQ(state, 7u);  // no draw for fewer than two entries
  std::vector<std::string_view> none;
  shuffle_palettes(none, state);
  EXPECT_EQ(state, 7u);
}

}  // namespace
}  // namespace velmor::charts
