// A host program with threads of its own, as a mod manager has: N threads each convert their own copy of one
// texture at the same moment, through reconvert_dxt3 of the library named on the command line (so that two builds
// of the library can be timed by the same program). The copies are made and flushed before the clock starts.
// Prints one line per round and then the median: the wall time from the start signal until the last call returned,
// and the most threads the process held at once (sampled from /proc/self/task).
//   host_threads LIBRARY.so FILE.dds THREADS ROUNDS
#include "reconvert.h"
#include "utf16.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

size_t threads_alive() {
    size_t n = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(tasks)) n += e->d_name[0] != '.';
        closedir(tasks);
    }
    return n;
}

bool copy_flushed(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = in >= 0 && out >= 0;
    std::vector<char> buffer(1 << 20);
    for (ssize_t n; ok && (n = read(in, buffer.data(), buffer.size())) > 0;) ok = write(out, buffer.data(), n) == n;
    ok = ok && fsync(out) == 0;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: host_threads LIBRARY.so FILE.dds THREADS ROUNDS\n");
        return 64;
    }
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto reconvert = library ? reinterpret_cast<reconvert_dxt3_fn>(dlsym(library, "reconvert_dxt3")) : nullptr;
    if (reconvert == nullptr) {
        std::fprintf(stderr, "host_threads: %s has no reconvert_dxt3\n", argv[1]);
        return 1;
    }
    const std::string source = argv[2];
    const int threads = std::atoi(argv[3]), rounds = std::atoi(argv[4]);
    if (threads < 1 || rounds < 1) return 64;

    std::vector<double> seconds;
    size_t most = 0;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::u16string> paths(threads);
        for (int t = 0; t < threads; ++t) {
            const std::string name = source + ".host" + std::to_string(t) + ".dds";
            if (!copy_flushed(source, name) || !converter::bench::utf8_to_utf16(name, paths[t])) return 2;
        }
        std::atomic<int> ready{0}, failed{0};
        std::atomic<bool> go{false}, done{false};
        std::atomic<size_t> round_most{0};
        std::thread watcher([&] {
            while (!done) {
                round_most = std::max(round_most.load(), threads_alive());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::vector<std::thread> hosts;
        for (int t = 0; t < threads; ++t)
            hosts.emplace_back([&, t] {
                ++ready;
                while (!go) std::this_thread::yield();
                if (reconvert(paths[t].c_str()) != 0) ++failed;
            });
        while (ready < threads) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        go = true;
        for (std::thread& h : hosts) h.join();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        watcher.join();
        if (failed != 0) return 3;
        seconds.push_back(s);
        // Less this program's main and watching threads: what the hosts and the library held.
        most = std::max(most, round_most.load() - 2);
        std::printf("round %d: %.2f ms, %zu threads\n", round, s * 1e3, round_most.load() - 2);
        for (int t = 0; t < threads; ++t) std::remove((source + ".host" + std::to_string(t) + ".dds").c_str());
    }
    std::sort(seconds.begin(), seconds.end());
    std::printf("median %.6f s, most %zu threads\n", seconds[seconds.size() / 2], most);
    return 0;
}
