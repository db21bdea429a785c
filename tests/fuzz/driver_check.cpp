// A fuzz target with a planted fault, for checking that the seeded driver
// finds a fault and reports it. The fault (VELMOR_DRIVER_CHECK: abort,
// overflow, alloc, hang) fires on an input whose first byte is 'B'; the seed
// corpus holds only 'A's, so the driver's mutations have to reach it.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {
std::string g_mode;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* mode = std::getenv("VELMOR_DRIVER_CHECK");
  g_mode = mode ? mode : "";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || data[0] != 'B') return 0;
  if (g_mode == "abort") std::abort();
  if (g_mode == "overflow") {
    // One byte past the input: only AddressSanitizer sees it.
    volatile std::uint8_t past = data[size];
    (void)past;
  }
  if (g_mode == "alloc") {
    char* volatile big = static_cast<char*>(std::malloc(std::size_t{1536} << 20));
    std::free(big);
  }
  if (g_mode == "hang") {
    // Busy, as a run that never ends is: the driver's -timeout counts CPU time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    volatile std::uint64_t spins = 0;
    while (std::chrono::steady_clock::now() < end) spins = spins + 1;
  }
  return 0;
}
