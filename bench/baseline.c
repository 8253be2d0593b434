/* The floor a run of the tool is measured against: given the plan that
 * korvex_bench_input wrote, it does only the work no implementation can
 * avoid. It reads the input once, prints the console text in one write,
 * creates every block file with one write of its bytes, and writes the
 * descriptor through a 64 KiB buffer, formatting each block line from the
 * plan's lists. It checks nothing and parses no AY structure.
 *
 *   korvex_baseline PLANFILE AYFILE
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_io.h"

enum { OutSize = 64 * 1024 };

struct file_entry {
  long offset;
  long length;
  char* name;
  size_t name_length;
};

struct list {
  long count;
  long* files;
  unsigned* addresses;
};

static char out[OutSize];
static size_t out_fill;
static int out_fd;

static void put(const char* data, size_t size) {
  while (size > 0) {
    size_t room = OutSize - out_fill;
    size_t part = size < room ? size : room;
    memcpy(out + out_fill, data, part);
    out_fill += part;
    data += part;
    size -= part;
    if (out_fill == OutSize) {
      write_all(out_fd, out, out_fill);
      out_fill = 0;
    }
  }
}

static void put_decimal(unsigned value) {
  char digits[12];
  char *end = digits + sizeof digits, *p = end;
  do *--p = (char)('0' + value % 10);
  while ((value /= 10) != 0);
  put(p, (size_t)(end - p));
}

/* The plan's words: keyword, then numbers or the rest of the line. */
static char* cursor;

static char* word(void) {
  while (*cursor == ' ' || *cursor == '\n') ++cursor;
  char* start = cursor;
  while (*cursor && *cursor != ' ' && *cursor != '\n') ++cursor;
  if (*cursor) *cursor++ = 0;
  return start;
}

static long number(void) { return strtol(word(), NULL, 10); }

static char* raw(long size) {
  char* start = cursor;
  cursor += size + 1; /* the bytes and their closing newline */
  return start;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s PLANFILE AYFILE\n", argv[0]);
    return 2;
  }
  size_t plan_size, input_size;
  cursor = read_whole(argv[1], &plan_size);
  char* input = read_whole(argv[2], &input_size);
  if (strcmp(word(), "korvex-plan") != 0 || number() != 1) fail("plan");

  struct file_entry* files = NULL;
  long file_count = 0, file_room = 0;
  struct list* lists = NULL;
  long list_count = 0, list_room = 0;
  char* descriptor = NULL;

  for (;;) {
    char* keyword = word();
    if (strcmp(keyword, "end") == 0) break;
    if (strcmp(keyword, "descriptor") == 0) {
      descriptor = word();
    } else if (strcmp(keyword, "console") == 0) {
      long size = number();
      write_all(1, raw(size), (size_t)size);
    } else if (strcmp(keyword, "file") == 0) {
      if (file_count == file_room) {
        file_room = file_room ? 2 * file_room : 64;
        files = realloc(files, (size_t)file_room * sizeof *files);
      }
      struct file_entry* f = &files[file_count++];
      f->offset = number();
      f->length = number();
      f->name = word();
      f->name_length = strlen(f->name);
      if (f->offset + f->length > (long)input_size) fail("file range");
      int fd = open(f->name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) fail(f->name);
      write_all(fd, input + f->offset, (size_t)f->length);
      if (close(fd) != 0) fail(f->name);
    } else if (strcmp(keyword, "text") == 0 || strcmp(keyword, "list") == 0 ||
               strcmp(keyword, "repeat") == 0) {
      if (out_fd == 0) {
        out_fd = open(descriptor, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out_fd < 0) fail(descriptor);
      }
      const struct list* l;
      if (keyword[0] == 't') {
        long size = number();
        put(raw(size), (size_t)size);
        continue;
      }
      if (keyword[0] == 'l') {
        if (list_count == list_room) {
          list_room = list_room ? 2 * list_room : 16;
          lists = realloc(lists, (size_t)list_room * sizeof *lists);
        }
        struct list* n = &lists[list_count++];
        n->count = number();
        n->files = malloc((size_t)n->count * sizeof *n->files);
        n->addresses = malloc((size_t)n->count * sizeof *n->addresses);
        for (long i = 0; i < n->count; ++i) {
          n->files[i] = number();
          n->addresses[i] = (unsigned)number();
        }
        l = n;
      } else {
        l = &lists[number()];
      }
      for (long i = 0; i < l->count; ++i) {
        const struct file_entry* f = &files[l->files[i]];
        put("CodeName=", 9);
        put(f->name, f->name_length);
        put("\r\nCodeAddress=", 14);
        put_decimal(l->addresses[i]);
        put("\r\n", 2);
      }
    } else {
      fail(keyword);
    }
  }
  write_all(out_fd, out, out_fill);
  if (close(out_fd) != 0) fail(descriptor);
  return 0;
}
