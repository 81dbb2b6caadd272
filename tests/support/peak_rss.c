// peak_rss REPORT PROGRAM [ARGUMENT...]
//
// Runs PROGRAM as a child of its own, writes the child's peak resident memory in KiB
// (wait4's ru_maxrss) to the file REPORT as one line, and exits with the child's status,
// or dies of the child's signal.
//
// Linux counts in ru_maxrss what a process held before its exec: a child forked from a
// large test process starts with the parent's pages, so its peak is at least the parent's.
// Exec'd first, this program is small, and so is the copy of it that its own child brings
// to the exec: the figure is the program's own. An alarm set before this program was
// exec'd passes to the child, whose hang it is meant to end.
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fputs("usage: peak_rss REPORT PROGRAM [ARGUMENT...]\n", stderr);
        return 125;
    }
    const unsigned alarm_left = alarm(0);
    const pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        alarm(alarm_left);
        execv(argv[2], argv + 2);
        _exit(126);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return 125;
    FILE* report = fopen(argv[1], "w");
    if (report == NULL || fprintf(report, "%ld\n", usage.ru_maxrss) < 0 || fclose(report) != 0)
        return 125;
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 125;
}
