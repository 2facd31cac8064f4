// SPDX-License-Identifier: MIT
/*
 * Runs one program and reports what it cost:
 *
 *   measure OUT PROGRAM [ARGS...]
 *
 * writes "STATUS SECONDS CPU_SECONDS MAIN_CPU_SECONDS MAXRSS_KB" to the file
 * OUT (wall time, user plus system time of all its threads, the time its
 * main thread ran, peak resident memory) and exits with the program's
 * status (128 + signal number when a signal ended it). The main thread's
 * time is read from the exited child before it is reaped (-1 when the
 * kernel does not keep it), so the time of the other threads shows.
 *
 * The peak RSS is the kernel's figure for the child. A child's peak starts
 * at the peak of the process it was forked from, so the program is started
 * from this small process rather than from the (much larger) script that
 * drives the benchmark.
 */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: measure OUT PROGRAM [ARGS...]\n");
    return 2;
  }
  FILE *out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  double start = now();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pid == 0) {
    fclose(out);
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  /* Exited but not yet reaped: its main thread's schedstat is still there. */
  siginfo_t info;
  if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOWAIT) < 0) {
    perror("waitid");
    return 2;
  }
  double main_cpu = -1;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", (int)pid, (int)pid);
  FILE *sched = fopen(path, "r");
  if (sched) {
    unsigned long long ns;
    if (fscanf(sched, "%llu", &ns) == 1) main_cpu = (double)ns / 1e9;
    fclose(sched);
  }
  int status;
  struct rusage ru;
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("wait4");
    return 2;
  }
  double seconds = now() - start;
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  double cpu = (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
               (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  fprintf(out, "%d %.6f %.6f %.6f %ld\n", code, seconds, cpu, main_cpu, ru.ru_maxrss);
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 2;
  }
  return code;
}
