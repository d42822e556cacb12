/* The floor of a cold index: the first 8 KiB of every file named on stdin, read on N
 * threads (open, one pread, close), and nothing else. With a second argument, a second
 * 8 KiB pread at that offset too: the header walk reads on past the first 8 KiB when the
 * frame header lies beyond them (after an EXIF block with its thumbnail, say), and the
 * kernel's readahead answers a read past its first window with a larger one.
 * With "drop" instead of a thread count it drops each file's pages from the page cache
 * (posix_fadvise POSIX_FADV_DONTNEED; the files must be clean, so sync first), which is
 * how the cold runs start without dropping every other process's cache.
 *
 *   headfloor N [OFFSET] < list      prints "files F threads N seconds S"
 *   headfloor drop < list
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static char **names;
static size_t count;
static atomic_size_t next;
static atomic_ulong bytes;
static long second = -1;

static void *reader(void *arg) {
  (void)arg;
  char buf[8192];
  for (;;) {
    size_t i = atomic_fetch_add(&next, 1);
    if (i >= count) return NULL;
    int fd = open(names[i], O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ssize_t n = pread(fd, buf, sizeof buf, 0);
    if (n > 0) atomic_fetch_add(&bytes, (unsigned long)n);
    if (second >= 0) {
      n = pread(fd, buf, sizeof buf, (off_t)second);
      if (n > 0) atomic_fetch_add(&bytes, (unsigned long)n);
    }
    close(fd);
  }
}

int main(int argc, char **argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: headfloor N [OFFSET] | drop < list\n");
    return 2;
  }
  size_t cap = 1024;
  names = malloc(cap * sizeof *names);
  char *line = NULL;
  size_t len = 0;
  ssize_t got;
  while ((got = getline(&line, &len, stdin)) > 0) {
    if (line[got - 1] == '\n') line[got - 1] = 0;
    if (count == cap) names = realloc(names, (cap *= 2) * sizeof *names);
    names[count++] = strdup(line);
  }
  if (strcmp(argv[1], "drop") == 0) {
    for (size_t i = 0; i < count; i++) {
      int fd = open(names[i], O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
      close(fd);
    }
    return 0;
  }
  if (argc == 3) second = atol(argv[2]);
  int threads = atoi(argv[1]);
  if (threads < 1) threads = 1;
  pthread_t *t = malloc((size_t)threads * sizeof *t);
  struct timespec a, b;
  clock_gettime(CLOCK_MONOTONIC, &a);
  for (int i = 0; i < threads; i++) pthread_create(&t[i], NULL, reader, NULL);
  for (int i = 0; i < threads; i++) pthread_join(t[i], NULL);
  clock_gettime(CLOCK_MONOTONIC, &b);
  double s = (double)(b.tv_sec - a.tv_sec) + (double)(b.tv_nsec - a.tv_nsec) / 1e9;
  printf("files %zu threads %d seconds %.6f (bytes %lu)\n", count, threads, s, (unsigned long)bytes);
  return 0;
}
