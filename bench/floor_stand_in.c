/* The least a stand-in for vrin hook-idle on the block path can do: drain standard input,
 * read the Sentinel, rewrite it whole (temporary file and rename, as a correct writer must),
 * and print a decision of about 1 KiB. No parsing, no allocation, no C++ runtime.
 * Reads ZOR_HOME; exits 2 when it is unset or a file operation fails. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) return -1;
    bytes += n;
    size -= (size_t)n;
  }
  return 0;
}

int main(void) {
  char buffer[4096];
  while (read(0, buffer, sizeof buffer) > 0) {
  }

  const char* home = getenv("ZOR_HOME");
  if (home == NULL) return 2;
  char sentinel[4096];
  char temporary[4096];
  snprintf(sentinel, sizeof sentinel, "%s/last-seen-version.json", home);
  snprintf(temporary, sizeof temporary, "%s/.last-seen-version.json.%d", home, (int)getpid());

  int fd = open(sentinel, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
  }

  static const char record[] = "{\"version\":\"1.10.10\"}";
  fd = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return 2;
  if (write_all(fd, record, sizeof record - 1) != 0 || close(fd) != 0) return 2;
  if (rename(temporary, sentinel) != 0) return 2;

  /* {"decision":"block","reason":"xxx...x"} and a line feed: 1024 bytes in all. */
  static char decision[1024];
  static const char head[] = "{\"decision\":\"block\",\"reason\":\"";
  static const char tail[] = "\"}\n";
  memcpy(decision, head, sizeof head - 1);
  memset(decision + sizeof head - 1, 'x', sizeof decision - (sizeof head - 1) - (sizeof tail - 1));
  memcpy(decision + sizeof decision - (sizeof tail - 1), tail, sizeof tail - 1);
  return write_all(1, decision, sizeof decision) == 0 ? 0 : 2;
}
