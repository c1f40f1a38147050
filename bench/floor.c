/* The I/O floor of a run: makes a new sparse image of SIZE bytes and then
 * exactly the writes of a recorded run (offset, length and bytes, in the
 * order the run made them), then one fsync. Nothing else: no reads, no
 * tables, no checks. What a program that writes those bytes cannot do
 * without.
 *
 *   floor IMAGE SIZE WRITES
 *
 * WRITES holds records of a little-endian u64 offset, a u32 length and the
 * bytes (bench/extras.sh makes it from an strace of the run). */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: floor IMAGE SIZE WRITES\n");
    return 64;
  }
  int in = open(argv[3], O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (in < 0 || fstat(in, &st) != 0) return 66;
  const uint8_t* w = st.st_size > 0 ? mmap(NULL, st.st_size, PROT_READ, MAP_PRIVATE, in, 0) : NULL;
  if (st.st_size > 0 && w == MAP_FAILED) return 66;
  int fd = open(argv[1], O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, strtoll(argv[2], NULL, 10)) != 0) return 73;
  for (off_t at = 0; at + 12 <= st.st_size;) {
    uint64_t offset;
    uint32_t length;
    memcpy(&offset, w + at, 8);
    memcpy(&length, w + at + 8, 4);
    if (pwrite(fd, w + at + 12, length, (off_t)offset) != (ssize_t)length) return 74;
    at += 12 + length;
  }
  if (fsync(fd) != 0) return 74;
  return close(fd) == 0 ? 0 : 74;
}
