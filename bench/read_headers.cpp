// read_headers FOLDER THREADS: reads the first 148 bytes (a DDS header with its DX10 extension) of every *.dds file
// under FOLDER (any case), on THREADS threads: the floor that a run deciding from headers alone cannot go below.
// The walk is part of it, as it is of the tool's run. bench/collection_bench.py compiles and times it.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: read_headers FOLDER THREADS\n");
        return 2;
    }
    std::vector<std::string> paths;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(argv[1], error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        std::string name = it->path().filename().string();
        if (name.size() >= 4) {
            std::string tail = name.substr(name.size() - 4);
            for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
            if (tail == ".dds") paths.push_back(it->path().string());
        }
    }
    if (error) {
        std::fprintf(stderr, "read_headers: %s: %s\n", argv[1], error.message().c_str());
        return 1;
    }
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (int t = std::max(1, std::atoi(argv[2])); t > 0; --t)
        threads.emplace_back([&] {
            char header[148];
            for (size_t i; (i = next.fetch_add(1)) < paths.size();) {
                const int fd = open(paths[i].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0 || read(fd, header, sizeof header) < 0) failed = true;
                if (fd >= 0) close(fd);
            }
        });
    for (auto& t : threads) t.join();
    return failed ? 1 : 0;
}
