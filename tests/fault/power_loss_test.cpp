// The power goes at every numbered operation of a tool run over a small folder, with and without --backup, on a disk
// that keeps only what was flushed: names once their folder is flushed, or every rename in order (both kinds of file
// system). Afterwards every texture is its original or its complete conversion, every backup is whole, every leftover
// temporary is empty or whole, a converted texture always has its backup, and the same command then finishes the job.
#include "power_model.h"

#include "support/dds_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <sys/wait.h>

namespace converter {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

const char* const marker_text =
    "This folder holds original textures saved by reconvert --backup.\n"
    "reconvert never converts files below a folder that holds this file.\n";

Bytes opaque(const char* fourcc, uint32_t side, uint32_t mips, uint16_t seed) {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc(fourcc[3] == '3' ? "DXT3" : "DXT5");
    f.width = f.height = side;
    f.mips = mips;
    Bytes file = test::dds_front(f);
    const uint8_t codes[16] = {};
    for (uint32_t m = 0; m < mips; ++m) {
        const uint32_t s = std::max(1u, side >> m), blocks = std::max(1u, s / 4) * std::max(1u, s / 4);
        for (uint32_t b = 0; b < blocks; ++b) {
            const Bytes colour = test::color_block(uint16_t(0x8000 + seed * 97 + b * 13), uint16_t(0x1000 + b), 1);
            test::append(file, fourcc[3] == '3' ? test::bc2_block_uniform(15, colour)
                                                : test::bc3_block(255, 255, codes, colour));
        }
    }
    return file;
}

Bytes with_alpha() {
    test::DdsFront f;
    f.pf_fourcc = test::fourcc("DXT3");
    f.width = f.height = 8;
    Bytes file = test::dds_front(f);
    for (int b = 0; b < 4; ++b) test::append(file, test::bc2_block_uniform(7, test::color_block(0x7BEF, 0x0841, 2)));
    return file;
}

const std::map<std::string, Bytes>& originals() {
    static const std::map<std::string, Bytes> files = {
        {"a.dds", opaque("DXT3", 16, 3, 1)},
        {"deep/b.dds", opaque("DXT5", 8, 2, 2)},
        {"deep/deeper/c.dds", opaque("DXT3", 8, 1, 3)},
        {"alpha.dds", with_alpha()},
    };
    return files;
}

void lay_out(const fs::path& textures) {
    fs::remove_all(textures.parent_path());
    for (const auto& [rel, data] : originals()) {
        fs::create_directories((textures / rel).parent_path());
        ASSERT_TRUE(test::write_file((textures / rel).string(), data));
    }
}

// Runs the tool of the fault build over `root`/textures; `power` is the environment of the power-cut model, if any.
int run_tool(const fs::path& root, bool backup, const std::string& power) {
    std::string command = "CONVERTER_THREADS=1 " + power + " '" RECONVERT_POWER "' -q -j 1 ";
    if (backup) command += "--backup '" + (root / "backup").string() + "' ";
    command += "'" + (root / "textures").string() + "' >'" + (root.string() + ".log") + "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string log_of(const fs::path& root) {
    const Bytes text = test::read_file(root.string() + ".log");
    return std::string(text.begin(), text.end());
}

bool is_temporary(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.size() == 24 && name.rfind("~rcv", 0) == 0 && name.substr(20) == ".tmp";
}

// A backup folder's manifest (one per run): its lines are appended one write and one flush each.
bool is_manifest(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.rfind("reconvert-manifest-", 0) == 0 && name.size() > 6 && name.substr(name.size() - 6) == ".jsonl";
}

// Only complete lines, each one JSON object: what was flushed, never a line cut short.
bool is_whole_manifest(const Bytes& data) {
    const std::string text(data.begin(), data.end());
    if (text.empty()) return true;  // created, its first line not flushed yet
    if (text.back() != '\n') return false;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        if (end - start < 2 || text[start] != '{' || text[end - 1] != '}') return false;
        start = end + 1;
    }
    return true;
}

struct Case {
    const char* renames;
    bool backup;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.renames << (c.backup ? " renames last, with backups" : " renames last"); }

class PowerLoss : public ::testing::TestWithParam<Case> {};

TEST_P(PowerLoss, EveryCutLeavesWholeFilesAndTheSameCommandFinishesTheJob) {
    const Case c = GetParam();
    const std::string name = std::string("power_") + c.renames + (c.backup ? "_backup" : "");
    const fs::path root = fs::absolute(name);

    // What a run without a cut makes of each texture.
    lay_out(root / "textures");
    ASSERT_EQ(run_tool(root, c.backup, ""), 0) << log_of(root);
    std::map<std::string, Bytes> converted;
    for (const auto& [rel, data] : originals()) converted[rel] = test::read_file((root / "textures" / rel).string());
    ASSERT_NE(converted["a.dds"], originals().at("a.dds"));
    ASSERT_EQ(converted["alpha.dds"], originals().at("alpha.dds"));
    std::set<Bytes> whole;  // every complete content a file of the run may have
    for (const auto& [rel, data] : originals()) {
        whole.insert(data);
        whole.insert(converted[rel]);
    }
    whole.insert(Bytes(marker_text, marker_text + std::strlen(marker_text)));

    // The number of operations a run makes.
    lay_out(root / "textures");
    const std::string model = "CONVERTER_POWER_ROOT='" + root.string() + "' CONVERTER_POWER_RENAMES=" + c.renames;
    const fs::path count_file = root.string() + ".count";
    ASSERT_EQ(run_tool(root, c.backup, model + " CONVERTER_POWER_COUNT='" + count_file.string() + "'"), 0)
        << log_of(root);
    const Bytes count_text = test::read_file(count_file.string());
    const int operations = std::atoi(std::string(count_text.begin(), count_text.end()).c_str());
    ASSERT_GT(operations, 10);

    int converted_at_cut = 0;
    for (int cut = 1; cut <= operations; ++cut) {
        SCOPED_TRACE("power cut before operation " + std::to_string(cut) + " of " + std::to_string(operations));
        lay_out(root / "textures");
        ASSERT_EQ(run_tool(root, c.backup, model + " CONVERTER_POWER_CUT=" + std::to_string(cut)),
                  power::power_cut_status)
            << log_of(root);
        for (const auto& [rel, data] : originals()) {
            const Bytes now = test::read_file((root / "textures" / rel).string());
            const bool done = now == converted[rel] && now != data;
            ASSERT_TRUE(now == data || done) << rel << " is neither its original nor its conversion";
            converted_at_cut += done;
            if (c.backup && done) {
                ASSERT_TRUE(fs::exists(root / "backup" / rel)) << rel << " was converted without its backup";
                ASSERT_TRUE(test::read_file((root / "backup" / rel).string()) == data) << rel << ": its backup";
            }
        }
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            const Bytes data = test::read_file(entry.path().string());
            if (is_temporary(entry.path()))
                ASSERT_TRUE(data.empty() || whole.count(data) != 0) << entry.path() << ": a partial temporary";
            else if (is_manifest(entry.path()))
                ASSERT_TRUE(is_whole_manifest(data)) << entry.path() << ": a manifest with a partial line";
            else
                ASSERT_TRUE(whole.count(data) != 0) << entry.path() << " is not whole";
        }
        // The same command again finishes the job; leftovers are reported, nothing fails.
        ASSERT_EQ(run_tool(root, c.backup, ""), 0) << log_of(root);
        for (const auto& [rel, data] : originals()) {
            ASSERT_TRUE(test::read_file((root / "textures" / rel).string()) == converted[rel]) << rel;
            if (c.backup && converted[rel] != data) {
                ASSERT_TRUE(test::read_file((root / "backup" / rel).string()) == data) << rel << ": its backup";
            }
        }
    }
    EXPECT_GT(converted_at_cut, 0);
    std::printf("%d power cuts (%s renames last%s): every file whole, every re-run finished the job\n", operations,
                c.renames, c.backup ? ", with backups" : "");
    fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Disks, PowerLoss,
                         ::testing::Values(Case{"flushed", false}, Case{"flushed", true}, Case{"all", false},
                                           Case{"all", true}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.renames) + (info.param.backup ? "_with_backup" : "");
                         });

}  // namespace
}  // namespace converter
