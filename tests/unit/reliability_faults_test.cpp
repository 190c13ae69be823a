// Faults the operating system produces for real, met by the whole job: a missing file or folder, a folder in place
// of the file, a file that may not be read, a folder or a file that may not be written, the file-size limit, a full
// file system and a read-only one. For each: the status and result of the step that failed, the texture byte for
// byte as it was, no temporary file left, and (under the sanitizers and valgrind) nothing leaked.
//
// On POSIX each case runs in a child process, which can drop root's privileges (root ignores permission bits), lower
// its file-size limit or mount a small file system of its own. Cases the system cannot set up are skipped.
#include "converter/job.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#define CONVERTER_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#define CONVERTER_LEAK_CHECK 1
#endif
#endif

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// An opaque DXT3 texture of 128 x 128 with its mip chain: 21,920 bytes, about 11 KB once converted.
Bytes texture() {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc("DXT3");
    f.width = 128;
    f.height = 128;
    f.mips = 8;
    Bytes file = test::dds_front(f);
    for (uint32_t m = 0; m < 8; ++m) {
        const uint32_t side = std::max(1u, 128u >> m), blocks = std::max(1u, side / 4) * std::max(1u, side / 4);
        for (uint32_t b = 0; b < blocks; ++b)
            test::append(file, test::bc2_block_uniform(15, test::color_block(uint16_t(0xA000 + 7 * b), 0x2104, 1)));
    }
    return file;
}

std::string hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<uint32_t>(hr));
    return text;
}

struct Scene {
    std::string folder;
    std::string path;  // what the job is given
    Bytes original;    // what must still be at `path` afterwards (empty: nothing is there)
};

#if !defined(_WIN32)

// Runs `body` in a child and returns what it answered ("crashed" if it did not exit normally).
std::string in_child(const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    std::fflush(stdout);  // or the child would hand on what is still buffered
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string answer = body();
#if defined(CONVERTER_LEAK_CHECK)
        if (__lsan_do_recoverable_leak_check() != 0) answer += " LEAKED";
#endif
        (void)!write(fds[1], answer.data(), answer.size());
        _exit(0);
    }
    close(fds[1]);
    std::string answer;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) answer.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? answer : "crashed";
}

// Only the effective ids change, so that the child can look at the result as root again afterwards.
bool drop_to_nobody() { return geteuid() != 0 || (setegid(65534) == 0 && seteuid(65534) == 0); }
void regain_root() {
    if (getuid() == 0 && geteuid() != 0) (void)!(seteuid(0) == 0 && setegid(0) == 0);
}

// A private mount namespace: what the child mounts is seen by it alone and vanishes with it. (The file-system type
// is ignored by these calls; "none" rather than null keeps valgrind from taking it for a bad pointer.)
bool private_mounts() { return unshare(CLONE_NEWNS) == 0 && mount("none", "/", "none", MS_REC | MS_PRIVATE, nullptr) == 0; }

#else

std::string in_child(const std::function<std::string()>& body) { return body(); }

#endif

// Runs the job and describes what it did: "status S result R", then "intact" or "CHANGED", then anything left in
// the folder beside the texture.
std::string run_and_describe(const Scene& s) {
    JobReport report;
    const int32_t status = run_job(test::u16(s.path).c_str(), JobOptions{}, &report);
#if !defined(_WIN32)
    regain_root();
#endif
    std::string answer = "status " + std::to_string(status) + " result " + hex(report.result);
    if (!s.original.empty()) answer += test::read_file(s.path) == s.original ? " intact" : " CHANGED";
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(s.folder, ec)) {
        const std::string name = e.path().filename().string();
        if (s.folder + "/" + name != s.path) answer += " left:" + name;
    }
    return answer;
}

struct FaultCase {
    const char* what;
    // Lays out the folder, returns the scene. Runs in the test process.
    std::function<Scene(const std::string& folder)> prepare;
    // Runs in the child before the job; returns "" to go on, or "skip: why".
    std::function<std::string(const Scene&)> arrange;
    std::string expected;
};

Scene plain(const std::string& folder) {
    Scene s{folder, folder + "/texture.dds", texture()};
    EXPECT_TRUE(test::write_file(s.path, s.original));
    return s;
}

std::string nothing(const Scene&) { return ""; }

std::string expect(int status, HRESULT hr, bool intact = true) {
    return "status " + std::to_string(status) + " result " + hex(hr) + (intact ? " intact" : "");
}

std::vector<FaultCase> fault_cases() {
    std::vector<FaultCase> cases = {
        {"missing file",
         [](const std::string& folder) { return Scene{folder, folder + "/missing.dds", {}}; }, nothing,
         expect(1, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), false)},
        {"missing folder",
         [](const std::string& folder) { return Scene{folder, folder + "/no/texture.dds", {}}; }, nothing,
         expect(1, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), false)},
        {"a folder in place of the file",
         [](const std::string& folder) {
             fs::create_directories(folder + "/texture.dds");
             return Scene{folder, folder + "/texture.dds", {}};
         },
         nothing, expect(1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false)},
    };
#if !defined(_WIN32)
    const std::vector<FaultCase> posix = {
        {"a file that may not be read",
         [](const std::string& folder) {
             Scene s = plain(folder);
             chmod(s.path.c_str(), 0200);
             return s;
         },
         [](const Scene&) { return drop_to_nobody() ? "" : "skip: cannot drop root's privileges"; },
         expect(1, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))},
        {"a folder that may not be written",
         [](const std::string& folder) {
             Scene s = plain(folder);
             chmod(s.path.c_str(), 0666);
             chmod(folder.c_str(), 0555);
             return s;
         },
         [](const Scene&) { return drop_to_nobody() ? "" : "skip: cannot drop root's privileges"; },
         expect(4, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))},
        {"a read-only file in a writable folder",
         [](const std::string& folder) {
             Scene s = plain(folder);
             chmod(s.path.c_str(), 0444);
             chmod(folder.c_str(), 0777);
             return s;
         },
         [](const Scene&) { return drop_to_nobody() ? "" : "skip: cannot drop root's privileges"; },
         expect(4, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))},
        {"the file-size limit reached part-way through the save", plain,
         [](const Scene&) {
             std::signal(SIGXFSZ, SIG_IGN);  // write() then fails with EFBIG instead of the signal ending the job
             rlimit limit{4096, 4096};
             return setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "skip: setrlimit";
         },
         expect(4, HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))},
        {"a full file system",
         [](const std::string& folder) { return Scene{folder, folder + "/texture.dds", texture()}; },
         [](const Scene& s) {
             if (!private_mounts() || mount("tmpfs", s.folder.c_str(), "tmpfs", 0, "size=64k") != 0)
                 return std::string("skip: cannot mount a small tmpfs here");
             if (!test::write_file(s.path, s.original)) return std::string("skip: the texture does not fit");
             // Fill what is left, then free one page: the save starts and runs out of room part-way.
             const std::string filler = s.folder + "/filler";
             FILE* f = std::fopen(filler.c_str(), "wb");
             const std::vector<char> page(4096, 'x');
             size_t written = 0;
             while (f != nullptr && std::fwrite(page.data(), 1, page.size(), f) == page.size()) written += page.size();
             if (f != nullptr) std::fclose(f);
             if (written < 4096 || truncate(filler.c_str(), off_t(written - 4096)) != 0)
                 return std::string("skip: cannot fill the tmpfs");
             return std::string();
         },
         expect(4, HRESULT_FROM_WIN32(112)) + " left:filler"},  // ERROR_DISK_FULL
        {"a read-only file system", plain,
         [](const Scene& s) {
             if (!private_mounts() || mount(s.folder.c_str(), s.folder.c_str(), "none", MS_BIND, nullptr) != 0 ||
                 mount("none", s.folder.c_str(), "none", MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
                 return "skip: cannot make a read-only bind mount here";
             return "";
         },
         expect(4, HRESULT_FROM_WIN32(19))},  // ERROR_WRITE_PROTECT
    };
    cases.insert(cases.end(), posix.begin(), posix.end());
#else
    cases.push_back({"a read-only file",
                     [](const std::string& folder) {
                         Scene s = plain(folder);
                         fs::permissions(s.path, fs::perms::owner_write | fs::perms::group_write |
                                                     fs::perms::others_write, fs::perm_options::remove);
                         return s;
                     },
                     nothing, expect(4, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED))});
#endif
    return cases;
}

TEST(ReliabilityFaults, RealFileSystemFaultsKeepTheTextureAndLeaveNothingBehind) {
    int run = 0;
    for (const FaultCase& c : fault_cases()) {
        const std::string folder = "reliability_fault_" + std::to_string(run++);
        fs::remove_all(folder);
        fs::create_directories(folder);
        const Scene scene = c.prepare(folder);
        const std::string answer = in_child([&] {
            const std::string arranged = c.arrange(scene);
            return arranged.empty() ? run_and_describe(scene) : arranged;
        });
#if !defined(_WIN32)
        chmod(folder.c_str(), 0755);
#endif
        std::error_code ec;
        fs::permissions(scene.path, fs::perms::owner_all, fs::perm_options::add, ec);
        std::printf("%-55s %s\n", c.what, answer.c_str());
        if (answer.rfind("skip", 0) != 0) {
            EXPECT_EQ(answer, c.expected) << c.what;
        }
        fs::remove_all(folder);
    }
}

}  // namespace
}  // namespace converter
