/* The floor of korvex-info -m for run_info_bench.py: each FILE read once,
 * whole, and a file of SIZE bytes written into DIR under its name, as its
 * map would be; nothing else. Linked like the baseline.
 *
 *   korvex_info_map_floor DIR FILE SIZE [FILE SIZE]... */
#include <string.h>

#include "floor_io.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc % 2 != 0) {
    fprintf(stderr, "usage: korvex_info_map_floor DIR FILE SIZE [FILE SIZE]...\n");
    return 2;
  }
  static char path[4096];
  for (int i = 2; i + 1 < argc; i += 2) {
    size_t size = 0;
    char* data = read_whole(argv[i], &size);
    size_t wanted = strtoul(argv[i + 1], NULL, 10);
    char* map = malloc(wanted + 1);
    if (!map) fail("malloc");
    for (size_t at = 0; at < wanted; ++at) map[at] = data[at % (size + 1)];
    snprintf(path, sizeof path, "%s/%s.svg", argv[1], argv[i]);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(path);
    write_all(fd, map, wanted);
    if (close(fd) != 0) fail(path);
    free(map);
    free(data);
  }
  return 0;
}
