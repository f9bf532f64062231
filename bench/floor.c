/* The floor of a full default run: the file-system and process work of the fourteen runs
 * of vrin that the thirteen cases make, without selection, threads, checks or reports.
 *
 *   floor STAND_IN          fourteen times: create a sandbox directory under TMPDIR (or
 *                           /tmp), write a Perch, the changelog and a Sentinel, posix_spawn
 *                           STAND_IN with piped standard streams and the sandbox in its
 *                           environment, feed it the payload, drain both outputs, wait,
 *                           read the Sentinel back, remove the tree.
 *   floor --prepare DIR     write the same fixtures into DIR (created if missing), so that
 *                           one block-path run of a stand-in can be timed on its own.
 *
 * Exit status 0, or 1 with a message on standard error when an operation fails. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

enum { RUNS = 14 };

static const char PAYLOAD[] = "{\"session_id\":\"test-session\"}";

static const char CHANGELOG[] =
    "# Changelog\n\n"
    "## [1.10.10] - 2026-05-16\n\n- Multi-step test entry for 1.10.10.\n\n"
    "## [1.10.9] - 2026-05-15\n\n- Entry for 1.10.9.\n\n"
    "## [1.10.8] - 2026-05-14\n\n- Entry for 1.10.8.\n\n"
    "## [1.10.7] - 2026-05-13\n\n- Entry for 1.10.7.\n\n"
    "## [1.10.6] - 2026-05-12\n\n- Entry for 1.10.6.\n\n"
    "## [1.10.5] - 2026-05-11\n\n- Entry for 1.10.5.\n";

static const char SENTINEL[] = "{\"version\":\"1.10.9\"}";

/* The sandbox of the run in progress, removed when a run fails (empty otherwise). */
static char current_home[1024];

static int remove_entry(const char* path, const struct stat* info, int type, struct FTW* where) {
  (void)info;
  (void)where;
  return (type == FTW_DP ? rmdir(path) : unlink(path)) == 0 ? 0 : -1;
}

static void fail_run(void) {
  if (current_home[0] != '\0') nftw(current_home, remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  exit(1);
}

static void die(const char* what, const char* path) {
  fprintf(stderr, "floor: %s %s: %s\n", what, path, strerror(errno));
  fail_run();
}

static void write_file(const char* dir, const char* name, const char* bytes, size_t size) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", dir, name);
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("open", path);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n <= 0) die("write", path);
    bytes += n;
    size -= (size_t)n;
  }
  if (close(fd) != 0) die("close", path);
}

static void make_dir(const char* path) {
  if (mkdir(path, 0777) != 0 && errno != EEXIST) die("mkdir", path);
}

static void write_fixtures(const char* home) {
  char dir[4096];
  snprintf(dir, sizeof dir, "%s/vrinery", home);
  make_dir(dir);
  snprintf(dir, sizeof dir, "%s/vrinery/test-vrin", home);
  make_dir(dir);
  write_file(dir, "ready", "", 0);
  char record[512];
  int pid = (int)getpid();
  int size = snprintf(record, sizeof record,
                      "{\"vrin_id\":\"test-vrin\",\"started\":\"2026-05-17 00:00:00 PDT\",\"pid\":%d,"
                      "\"parent_pid\":%d,\"mode\":\"listen\",\"session_id\":\"test-session\","
                      "\"state\":\"listener\",\"project_history\":[]}",
                      pid, pid);
  write_file(dir, "info.json", record, (size_t)size);
  write_file(home, "CHANGELOG.md", CHANGELOG, sizeof CHANGELOG - 1);
  write_file(home, "last-seen-version.json", SENTINEL, sizeof SENTINEL - 1);
}

/* The process environment with the sandbox variables set and the session variables out. */
static char** child_environment(const char* home, char* storage, size_t storage_size) {
  static const char* const replaced[] = {"ZOR_HOME=", "REZAZU_PLUGIN_ROOT=", "HOME=", "USERPROFILE=",
                                         "ZOR_OVERRIDE_PKG_VERSION=", "ZOR_TRAMPOLINE_GUARD=",
                                         "VRIN_ECHO_COMMUNE=", "VRIN_SESSION_ID=", "VRIN_HANDOFF_CHILD=",
                                         "VRIN_SKIP_RESUME="};
  size_t count = 0;
  while (environ[count] != NULL) ++count;
  char** envp = calloc(count + 7, sizeof *envp);
  if (envp == NULL) die("calloc", "environment");
  size_t kept = 0;
  for (size_t i = 0; i < count; ++i) {
    int skip = 0;
    for (size_t r = 0; r < sizeof replaced / sizeof *replaced && !skip; ++r) {
      skip = strncmp(environ[i], replaced[r], strlen(replaced[r])) == 0;
    }
    if (!skip) envp[kept++] = environ[i];
  }
  static const char* const names[] = {"ZOR_HOME", "REZAZU_PLUGIN_ROOT", "HOME", "USERPROFILE"};
  size_t used = 0;
  for (size_t n = 0; n < 4; ++n) {
    envp[kept++] = storage + used;
    used += (size_t)snprintf(storage + used, storage_size - used, "%s=%s", names[n], home) + 1;
  }
  envp[kept++] = "ZOR_OVERRIDE_PKG_VERSION=1.10.10";
  envp[kept++] = "ZOR_TRAMPOLINE_GUARD=1";
  envp[kept] = NULL;
  return envp;
}

static void run_stand_in(const char* stand_in, const char* home) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) die("pipe", "");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  char storage[4 * 4200];
  char** envp = child_environment(home, storage, sizeof storage);
  char* argv[] = {(char*)stand_in, "hook-idle", NULL};
  /* The stand-in starts with an empty signal mask, whatever this run blocks. */
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid;
  int spawned = posix_spawn(&pid, stand_in, &actions, &attr, argv, envp);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  free(envp);
  if (spawned != 0) {
    errno = spawned;
    die("posix_spawn", stand_in);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  /* The payload fits a pipe buffer; a stand-in that exits unread gives EPIPE, ignored. */
  signal(SIGPIPE, SIG_IGN);
  (void)!write(in[1], PAYLOAD, sizeof PAYLOAD - 1);
  close(in[1]);

  struct pollfd fds[2] = {{.fd = out[0], .events = POLLIN}, {.fd = err[0], .events = POLLIN}};
  int open_streams = 2;
  char buffer[8192];
  size_t output_bytes = 0;
  while (open_streams > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      die("poll", "");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        output_bytes += (size_t)n;
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) die("waitpid", stand_in);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || output_bytes == 0) {
    fprintf(stderr, "floor: %s did not take the block path (status %d)\n", stand_in, status);
    fail_run();
  }
}

static void read_sentinel(const char* home) {
  char path[4096];
  snprintf(path, sizeof path, "%s/last-seen-version.json", home);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("open", path);
  char buffer[256];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  close(fd);
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "--prepare") == 0) {
    make_dir(argv[2]);
    write_fixtures(argv[2]);
    return 0;
  }
  if (argc != 2) {
    fprintf(stderr, "usage: floor STAND_IN | floor --prepare DIR\n");
    return 1;
  }
  const char* base = getenv("TMPDIR");
  if (base == NULL || base[0] == '\0') base = "/tmp";
  /* An interruption (hyperfine stopped, a CI job cancelled) is held while a run owns its
   * sandbox and takes effect between runs, when nothing of the floor is on disk. */
  sigset_t interruptions, previous;
  sigemptyset(&interruptions);
  sigaddset(&interruptions, SIGINT);
  sigaddset(&interruptions, SIGTERM);
  sigaddset(&interruptions, SIGHUP);
  for (int run = 0; run < RUNS; ++run) {
    sigprocmask(SIG_BLOCK, &interruptions, &previous);
    char home[sizeof current_home];
    snprintf(home, sizeof home, "%s/.tmpXXXXXX", base);
    if (mkdtemp(home) == NULL) die("mkdtemp", home);
    memcpy(current_home, home, sizeof home);
    write_fixtures(home);
    run_stand_in(argv[1], home);
    read_sentinel(home);
    current_home[0] = '\0';
    if (nftw(home, remove_entry, 16, FTW_DEPTH | FTW_PHYS) != 0) die("remove", home);
    sigprocmask(SIG_SETMASK, &previous, NULL);
  }
  return 0;
}
