/* A "shell" for hyperfine that costs next to nothing, so that a command can get its
 * standard input from a file without a real shell's start-up in the figure:
 *
 *   floor_shell -c "PROGRAM [ARGUMENT...] [< FILE]"
 *
 * splits the command at spaces (no quoting), opens FILE as standard input and replaces
 * itself with PROGRAM. An empty command exits 0: that is the run hyperfine times and
 * subtracts as the shell's own cost. Exit status 127 when the command cannot be started. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { MAX_WORDS = 64 };

int main(int argc, char** argv) {
  if (argc != 3 || strcmp(argv[1], "-c") != 0) {
    fprintf(stderr, "usage: floor_shell -c \"PROGRAM [ARGUMENT...] [< FILE]\"\n");
    return 127;
  }
  char* words[MAX_WORDS + 1];
  int count = 0;
  const char* input = NULL;
  int next_is_input = 0;
  for (char* word = strtok(argv[2], " "); word != NULL; word = strtok(NULL, " ")) {
    if (next_is_input) {
      input = word;
      next_is_input = 0;
    } else if (strcmp(word, "<") == 0) {
      next_is_input = 1;
    } else if (count < MAX_WORDS) {
      words[count++] = word;
    } else {
      fprintf(stderr, "floor_shell: more than %d words\n", MAX_WORDS);
      return 127;
    }
  }
  if (count == 0) return 0;
  words[count] = NULL;
  if (input != NULL) {
    int fd = open(input, O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) {
      perror(input);
      return 127;
    }
    close(fd);
  }
  execv(words[0], words);
  perror(words[0]);
  return 127;
}
