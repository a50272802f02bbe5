// peak_memory PROGRAM [ARGS...]: runs PROGRAM with this process's streams and
// exits as it did, writing its peak resident memory in KiB to descriptor 3.
// It exists because a child's peak includes the pages of whatever process
// forked it: forked from this small process, the figure is the program's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(3);
        ::execvp(argv[1], argv + 1);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child) return 2;
    ::dprintf(3, "%ld", usage.ru_maxrss);
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    return WEXITSTATUS(status);
}
