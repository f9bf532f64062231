/* Two commands side by side, for the effect of one change on a short process:
 *
 *   paired N COMMAND_A [ARG...] -- COMMAND_B [ARG...]
 *
 * runs A and B alternately, N times each after three warm-up rounds (the one that goes
 * first swaps every round), each with standard output and error on /dev/null and standard
 * input from $PAIRED_STDIN (else /dev/null); $PAIRED_PREP, when set, is a shell command run
 * before every run and not timed. Prints the median wall time, CPU time (user and system,
 * from wait4) and minor page faults of each, and the ratios A/B. COMMAND is a path, not
 * looked up in PATH. Exit status 2 on a usage or system error. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { WARM_UP = 3 };

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

static double median(double* values, int count) {
  qsort(values, (size_t)count, sizeof *values, compare);
  return count % 2 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}

static double now_us(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e6 + (double)t.tv_nsec / 1e3;
}

static double timeval_us(struct timeval t) { return (double)t.tv_sec * 1e6 + (double)t.tv_usec; }

int main(int argc, char** argv) {
  int split = 2;
  while (split < argc && strcmp(argv[split], "--") != 0) ++split;
  const int runs = argc > 1 ? atoi(argv[1]) : 0;
  if (runs <= 0 || split == 2 || split >= argc - 1) {
    fprintf(stderr, "usage: paired N COMMAND_A [ARG...] -- COMMAND_B [ARG...]\n");
    return 2;
  }
  argv[split] = NULL;
  char** commands[2] = {argv + 2, argv + split + 1};
  const char* prep = getenv("PAIRED_PREP");
  const char* input = getenv("PAIRED_STDIN");
  double* wall[2];
  double* cpu[2];
  double* faults[2];
  for (int k = 0; k < 2; ++k) {
    wall[k] = calloc((size_t)runs, sizeof(double));
    cpu[k] = calloc((size_t)runs, sizeof(double));
    faults[k] = calloc((size_t)runs, sizeof(double));
    if (!wall[k] || !cpu[k] || !faults[k]) return 2;
  }
  for (int round = 0; round < runs + WARM_UP; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const int k = round % 2 ? 1 - turn : turn;
      if (prep != NULL && system(prep) != 0) {
        fprintf(stderr, "paired: PAIRED_PREP failed\n");
        return 2;
      }
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      const double start = now_us();
      pid_t pid;
      const int spawned = posix_spawn(&pid, commands[k][0], &actions, NULL, commands[k], environ);
      posix_spawn_file_actions_destroy(&actions);
      if (spawned != 0) {
        fprintf(stderr, "paired: %s: %s\n", commands[k][0], strerror(spawned));
        return 2;
      }
      int status;
      struct rusage usage;
      if (wait4(pid, &status, 0, &usage) != pid) {
        perror("paired: wait4");
        return 2;
      }
      const double end = now_us();
      if (round < WARM_UP) continue;
      wall[k][round - WARM_UP] = end - start;
      cpu[k][round - WARM_UP] = timeval_us(usage.ru_utime) + timeval_us(usage.ru_stime);
      faults[k][round - WARM_UP] = (double)usage.ru_minflt;
    }
  }
  double w[2], c[2], f[2];
  for (int k = 0; k < 2; ++k) {
    w[k] = median(wall[k], runs);
    c[k] = median(cpu[k], runs);
    f[k] = median(faults[k], runs);
  }
  printf("A: %8.0f us wall %7.0f us cpu %5.0f faults | B: %8.0f us wall %7.0f us cpu %5.0f faults"
         " | A/B: %.3fx wall %.3fx cpu\n",
         w[0], c[0], f[0], w[1], c[1], f[1], w[0] / w[1], c[0] / c[1]);
  return 0;
}
