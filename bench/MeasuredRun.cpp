// rackmere-bench-measured FIGURES PROGRAM [ARGUMENT…]
//
// Runs PROGRAM and writes its CPU time and peak memory into FIGURES as "user-µs system-µs
// peak-kB"; ends with PROGRAM's status. A child's peak as the kernel reports it counts the
// memory its parent had at the fork: started from this small program rather than from the
// bench, a program's own peak is what shows.

#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: rackmere-bench-measured FIGURES PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(argv[2], argv + 2);
        std::perror(argv[2]);
        ::_exit(127);
    }
    if (pid < 0)
        return 126;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    std::FILE *figures = std::fopen(argv[1], "w");
    if (!figures)
        return 126;
    std::fprintf(figures, "%lld %lld %ld\n",
                 static_cast<long long>(usage.ru_utime.tv_sec) * 1000000 + usage.ru_utime.tv_usec,
                 static_cast<long long>(usage.ru_stime.tv_sec) * 1000000 + usage.ru_stime.tv_usec,
                 usage.ru_maxrss);
    if (std::fclose(figures) != 0)
        return 126;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
