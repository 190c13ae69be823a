// Runs a command and prints its peak resident set size in bytes. A small process of its own forks the command, so
// the figure starts from this helper's few pages rather than from a large parent's (the peak survives exec).
//   peak_rss COMMAND [ARG...]     the command's output is discarded; exit code: the command's, or 127
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: peak_rss COMMAND [ARG...]\n");
        return 127;
    }
    const pid_t child = fork();
    if (child < 0) return 127;
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child) return 127;
    std::printf("%lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);  // Linux counts KiB
    return WIFEXITED(status) ? WEXITSTATUS(status) : 127;
}
