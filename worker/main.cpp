// Entry point of the worker process.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argv;
  if (argc < 3) {
    std::fputs("usage: velmorworker --request-fd N --result-fd N --progress-fd N\n"
               "(started by the Tolvane app; not meant to be run by hand)\n",
               stderr);
    return 2;
  }
  return 2;
}
