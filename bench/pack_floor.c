/* The floor a run of korvex-pack is measured against: the reads and writes
 * no packer can avoid. It reads the descriptor in one piece, reads each
 * distinct block file that its CodeName lines name once, and writes SIZE
 * bytes (the blocks, then zeros) to a temporary file beside OUTPUT, flushes
 * it to disk, renames it over OUTPUT and flushes OUTPUT's directory, so that
 * the new name survives a power cut. It checks nothing and lays out no AY
 * structure.
 *
 *   korvex_pack_floor DESCRIPTOR OUTPUT SIZE
 *
 * With SIZE "none" it stops once the files are read, as a refusal does.
 *
 * Block file names are taken relative to the current directory.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_io.h"

/* The distinct names seen so far: open addressing on a power-of-two table. */
static const char** names;
static size_t name_slots, name_count;

static uint64_t hash(const char* s) {
  uint64_t h = 1469598103934665603u;
  for (; *s; ++s) h = (h ^ (unsigned char)*s) * 1099511628211u;
  return h;
}

static int insert_new(const char* name) {
  if (2 * (name_count + 1) > name_slots) {
    size_t old_slots = name_slots;
    const char** old = names;
    name_slots = name_slots ? 2 * name_slots : 1024;
    names = calloc(name_slots, sizeof *names);
    if (!names) fail("calloc");
    name_count = 0;
    for (size_t i = 0; i < old_slots; ++i)
      if (old[i]) insert_new(old[i]);
    free(old);
  }
  size_t i = (size_t)hash(name) & (name_slots - 1);
  for (; names[i]; i = (i + 1) & (name_slots - 1))
    if (strcmp(names[i], name) == 0) return 0;
  names[i] = name;
  ++name_count;
  return 1;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s DESCRIPTOR OUTPUT SIZE\n", argv[0]);
    return 2;
  }
  const int refuse = strcmp(argv[3], "none") == 0;
  const size_t out_size = refuse ? 0 : (size_t)strtoull(argv[3], NULL, 10);
  char* out = calloc(out_size + 1, 1);
  if (!out) fail("calloc");
  size_t out_fill = 0;

  size_t size;
  char* text = read_whole(argv[1], &size);
  static const char key[] = "CodeName=";
  for (char* line = text; line < text + size;) {
    char* end = memchr(line, '\n', (size_t)(text + size - line));
    if (!end) end = text + size;
    char* next = end + 1;
    if (end > line && end[-1] == '\r') --end;
    if ((size_t)(end - line) > sizeof key - 1 && memcmp(line, key, sizeof key - 1) == 0) {
      *end = 0;
      const char* name = line + sizeof key - 1;
      if (insert_new(name)) {
        size_t block_size;
        char* block = read_whole(name, &block_size);
        size_t part = block_size < out_size - out_fill ? block_size : out_size - out_fill;
        memcpy(out + out_fill, block, part);
        out_fill += part;
        free(block);
      }
    }
    line = next;
  }

  if (refuse) return 0;
  size_t temp_size = strlen(argv[2]) + 16;
  char* temp = malloc(temp_size);
  if (!temp) fail("malloc");
  snprintf(temp, temp_size, "%s.tmp%ld", argv[2], (long)getpid());
  int fd = open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) fail(temp);
  write_all(fd, out, out_size);
  if (fsync(fd) != 0 || close(fd) != 0) fail(temp);
  if (rename(temp, argv[2]) != 0) fail("rename");
  const char* slash = strrchr(argv[2], '/');
  char* dir = slash ? strndup(argv[2], (size_t)(slash - argv[2]) + 1) : strdup(".");
  if (!dir) fail("malloc");
  int dir_fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0 || fsync(dir_fd) != 0 || close(dir_fd) != 0) fail(dir);
  return 0;
}
