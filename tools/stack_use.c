// A preloaded library (LD_PRELOAD) that measures how much stack each thread of a process
// used: the pages of its stack that are resident when the thread ends, or when the process
// ends or raises a signal (for threads still running then), counted with mincore. A page
// counts once it has been touched, so this is the deepest use, page by page. Threads are
// the ones started through pthread_create; the main thread's stack is the [stack] mapping,
// whose pages include the arguments and the environment. glibc may hand a finished thread's
// stack to the next one: what that one shows is then the deepest of both, never less.
//
// Each measure of the program STACK_USE_PROGRAM (an absolute path; every program when it is
// unset) is appended to the file STACK_USE_LOG as one line:
//   <kind> <thread name> <bytes used> <bytes of stack>
// kind "main" or "thread". Built and used by tools/stack_use.sh.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static size_t resident(void* low, size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  const size_t pages = (size + page - 1) / page;
  unsigned char* vector = malloc(pages);
  if (vector == NULL || mincore(low, pages * page, vector) != 0) {
    free(vector);
    return 0;
  }
  size_t count = 0;
  for (size_t i = 0; i < pages; ++i) count += vector[i] & 1;
  free(vector);
  return count * page;
}

// Whether this process is the one measured: STACK_USE_PROGRAM names its executable, so that
// the other programs a run starts with the same environment (a shell, a fake vrin) count
// for nothing.
static int measured(void) {
  const char* program = getenv("STACK_USE_PROGRAM");
  if (program == NULL) return 1;
  char self[4096];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length < 0) return 0;
  self[length] = '\0';
  return strcmp(self, program) == 0;
}

static void record(const char* kind, const char* name, size_t used, size_t size) {
  const char* path = getenv("STACK_USE_LOG");
  if (path == NULL || !measured()) return;
  char line[256];
  const int length = snprintf(line, sizeof line, "%s %s %zu %zu\n", kind, name, used, size);
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (length > 0) (void)!write(fd, line, (size_t)length);
  close(fd);
}

// Threads started and not yet measured: their stacks, measured at the end if still there.
#define MAX_THREADS 4096
static struct {
  pthread_t id;
  void* low;
  size_t size;
  int live;
} threads[MAX_THREADS];
static pthread_mutex_t threads_lock = PTHREAD_MUTEX_INITIALIZER;

static void measure_thread(pthread_t id, void* low, size_t size) {
  char name[32] = "?";
  pthread_getname_np(id, name, sizeof name);
  for (char* c = name; *c; ++c) {
    if (*c == ' ') *c = '_';
  }
  record("thread", name, resident(low, size), size);
}

static void measure_main(void) {
  FILE* maps = fopen("/proc/self/maps", "re");
  if (maps == NULL) return;
  char line[512];
  while (fgets(line, sizeof line, maps) != NULL) {
    if (strstr(line, "[stack]") == NULL) continue;
    unsigned long low = 0, high = 0;
    if (sscanf(line, "%lx-%lx", &low, &high) == 2) {
      record("main", "main", resident((void*)low, high - low), high - low);
    }
  }
  fclose(maps);
}

static void measure_all_live(void) {
  pthread_mutex_lock(&threads_lock);
  for (int i = 0; i < MAX_THREADS; ++i) {
    if (!threads[i].live) continue;
    threads[i].live = 0;
    measure_thread(threads[i].id, threads[i].low, threads[i].size);
  }
  pthread_mutex_unlock(&threads_lock);
}

struct start {
  void* (*routine)(void*);
  void* argument;
};

static void* run(void* argument) {
  struct start start = *(struct start*)argument;
  free(argument);
  pthread_attr_t attributes;
  void* low = NULL;
  size_t size = 0;
  int slot = -1;
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    pthread_mutex_lock(&threads_lock);
    for (int i = 0; i < MAX_THREADS; ++i) {
      if (!threads[i].live) {
        threads[i].id = pthread_self();
        threads[i].low = low;
        threads[i].size = size;
        threads[i].live = 1;
        slot = i;
        break;
      }
    }
    pthread_mutex_unlock(&threads_lock);
  }
  void* result = start.routine(start.argument);
  pthread_mutex_lock(&threads_lock);
  const int mine = slot >= 0 && threads[slot].live;
  if (mine) threads[slot].live = 0;
  pthread_mutex_unlock(&threads_lock);
  if (mine) measure_thread(pthread_self(), low, size);
  return result;
}

int pthread_create(pthread_t* id, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument) {
  static int (*real)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (real == NULL) real = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  struct start* start = malloc(sizeof *start);
  if (start == NULL) return EAGAIN;
  start->routine = routine;
  start->argument = argument;
  const int error = real(id, attributes, run, start);
  if (error != 0) free(start);
  return error;
}

// A process that ends by a signal it raises runs no destructor: measure first.
int raise(int signal) {
  static int (*real)(int);
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "raise");
  measure_all_live();
  measure_main();
  return real(signal);
}

__attribute__((destructor)) static void at_exit(void) {
  measure_all_live();
  measure_main();
}
