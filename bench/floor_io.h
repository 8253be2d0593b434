/* The plain reads and writes of the two floor programs (baseline.c and
 * pack_floor.c): whole files in, whole buffers out, and the first failure
 * ends the process. */
#ifndef KORVEX_BENCH_FLOOR_IO_H
#define KORVEX_BENCH_FLOOR_IO_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static inline void fail(const char* what) {
  perror(what);
  exit(1);
}

/* Reads all of path into a new buffer, with a zero byte after its end; its
 * size in *size. */
static inline char* read_whole(const char* path, size_t* size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (fd < 0 || fstat(fd, &info) != 0) fail(path);
  char* data = malloc((size_t)info.st_size + 1);
  if (!data) fail("malloc");
  size_t done = 0;
  while (done < (size_t)info.st_size) {
    ssize_t got = read(fd, data + done, (size_t)info.st_size - done);
    if (got <= 0) fail(path);
    done += (size_t)got;
  }
  close(fd);
  data[done] = 0;
  *size = done;
  return data;
}

static inline void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t put = write(fd, data, size);
    if (put <= 0) fail("write");
    data += put;
    size -= (size_t)put;
  }
}

#endif
