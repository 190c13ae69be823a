// Crash safety of the save: a child process converts files over and over and is killed (SIGKILL) at a random
// moment, again and again. Whenever it dies, each texture must be exactly one of the states a complete job can leave
// (the original, or the BC1 file of one more conversion), never a mix or a cut; anything else in the folder must be a
// temporary named "~rcv<16 hex digits>.tmp", which no tool takes for a texture. POSIX only.
#include "converter/job.h"
#include "dds/dds.h"
#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace converter {
namespace {

#if !defined(_WIN32)

namespace fs = std::filesystem;
using test::Bytes;

Bytes block_texture(const char (&code)[5], uint32_t w, uint32_t h, uint32_t mips) {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc(code);
    f.width = w;
    f.height = h;
    f.mips = mips;
    Bytes file = test::dds_front(f);
    std::mt19937 rng(w * 31 + h);
    for (uint32_t m = 0; m < mips; ++m) {
        const uint32_t mw = std::max(1u, w >> m), mh = std::max(1u, h >> m);
        for (uint32_t b = 0; b < ((mw + 3) / 4) * ((mh + 3) / 4); ++b) {
            const uint16_t c0 = uint16_t(0x8000 | rng()), c1 = uint16_t(rng() & 0x7FFF);  // c0 > c1: opaque
            const Bytes colour = test::color_block(c0, c1, uint8_t(rng() & 3));
            if (code[3] == '1') {
                test::append(file, colour);
            } else if (code[3] == '3') {
                test::append(file, test::bc2_block_uniform(15, colour));
            } else {
                const uint8_t codes[16] = {};
                test::append(file, test::bc3_block(255, 255, codes, colour));
            }
        }
    }
    return file;
}

constexpr int passes = 4;  // conversions of each file by one child

// The states a texture can be in after 0, 1, ... complete conversions.
std::vector<Bytes> states_of(const Bytes& original, const std::string& scratch) {
    std::vector<Bytes> states{original};
    EXPECT_TRUE(test::write_file(scratch, original));
    for (int k = 0; k < passes; ++k) {
        EXPECT_EQ(reconvert(test::u16(scratch).c_str()), status_done);
        states.push_back(test::read_file(scratch));
        SurfaceSet set;
        EXPECT_EQ(load_dds_file(test::u16(scratch).c_str(), set), S_OK);
        EXPECT_EQ(set.info.format, DXGI_FORMAT_BC1_UNORM);
    }
    std::remove(scratch.c_str());
    return states;
}

bool is_temporary(const std::string& name) {
    return name.size() == 24 && name.rfind("~rcv", 0) == 0 && name.compare(20, 4, ".tmp") == 0 &&
           name.find_first_not_of("0123456789abcdef", 4) == 20 && is_temporary_name(name.data(), name.size());
}

TEST(ReliabilityCrash, KilledAtAnyMomentEveryTextureIsWholeAndLeftoversAreNamedAsTemporaries) {
    const std::string folder = "reliability_crash";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::vector<std::string> names = {"a.dds", "b.dds", "c.dds"};
    const std::vector<Bytes> originals = {block_texture("DXT3", 256, 256, 9), block_texture("DXT5", 128, 256, 9),
                                          block_texture("DXT1", 256, 128, 8)};
    std::vector<std::vector<Bytes>> states;
    for (const Bytes& o : originals) states.push_back(states_of(o, folder + "/reference.dds"));

    auto reset = [&] {
        for (size_t i = 0; i < names.size(); ++i) ASSERT_TRUE(test::write_file(folder + "/" + names[i], originals[i]));
    };
    auto child = [&]() -> pid_t {
        std::fflush(stdout);
    const pid_t pid = fork();
        if (pid == 0) {
            for (int k = 0; k < passes; ++k)
                for (const std::string& n : names) (void)reconvert(test::u16(folder + "/" + n).c_str());
            _exit(0);
        }
        return pid;
    };

    // How long a child takes when it is left alone: kill moments are drawn from that span.
    reset();
    const auto start = std::chrono::steady_clock::now();
    const pid_t whole = child();
    ASSERT_GT(whole, 0);
    int wstatus = 0;
    waitpid(whole, &wstatus, 0);
    ASSERT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0);
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(test::read_file(folder + "/" + names[i]) == states[i].back()) << names[i];

    std::mt19937 rng(12345);
    constexpr int rounds = 60;
    int leftovers = 0, rounds_with_leftovers = 0;
    std::vector<int> reached(passes + 1, 0);
    for (int round = 0; round < rounds; ++round) {
        reset();
        const pid_t pid = child();
        ASSERT_GT(pid, 0);
        const long delay = long(std::uniform_int_distribution<long>(0, span.count())(rng));
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        kill(pid, SIGKILL);
        waitpid(pid, &wstatus, 0);

        for (size_t i = 0; i < names.size(); ++i) {
            const Bytes now = test::read_file(folder + "/" + names[i]);
            const auto found = std::find(states[i].begin(), states[i].end(), now);
            EXPECT_NE(found, states[i].end()) << names[i] << " after a kill at " << delay << " us is neither the "
                                              << "original nor a whole converted file (" << now.size() << " bytes)";
            if (found != states[i].end()) ++reached[size_t(found - states[i].begin())];
        }
        int left = 0;
        for (const auto& e : fs::directory_iterator(folder)) {
            const std::string name = e.path().filename().string();
            if (std::find(names.begin(), names.end(), name) != names.end()) continue;
            EXPECT_TRUE(is_temporary(name)) << name << " is not named as a temporary";
            EXPECT_FALSE(name.size() >= 4 && name.compare(name.size() - 4, 4, ".dds") == 0) << name;
            fs::remove(e.path());
            ++left;
        }
        leftovers += left;
        rounds_with_leftovers += left > 0;
    }
    // Converting a BC1 file again gives the same bytes, so every state after the first conversion is one state.
    std::printf("%d kills within %lld us: %d textures found as the original, %d converted; temporaries left by %d "
                "kills (%d files)\n",
                rounds, static_cast<long long>(span.count()), reached[0], rounds * int(names.size()) - reached[0],
                rounds_with_leftovers, leftovers);
    fs::remove_all(folder);
}

#else

TEST(ReliabilityCrash, KilledAtAnyMomentEveryTextureIsWholeAndLeftoversAreNamedAsTemporaries) {
    GTEST_SKIP() << "needs fork and SIGKILL; the Windows save uses the same sibling file and one MoveFileExW";
}

#endif

}  // namespace
}  // namespace converter
