/* The floor of korvex-info for run_info_bench.py: every file named on the
 * command line read once, whole, and nothing else; one line with the sum of
 * the sizes goes out, so that no read can be left out. Linked like the
 * baseline. */
#include "floor_io.h"

int main(int argc, char** argv) {
  unsigned long long total = 0;
  for (int i = 1; i < argc; ++i) {
    size_t size = 0;
    char* data = read_whole(argv[i], &size);
    total += size + (unsigned char)data[size / 2];
    free(data);
  }
  printf("%llu\n", total);
  return 0;
}
