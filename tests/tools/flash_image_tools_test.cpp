// The board's flash image as the field's own tools read it: UEFIExtract (UEFITool's command
// line) parses the dump of a fresh board, the flash after an update and the image inside a
// capsule, and finds the descriptor, both regions, every volume of the layout with its files,
// the Volume Top File and the variables `boardsim var list` shows; flashrom's dummy
// programmer reads the BIOS region through the descriptor. scripts/install-deps installs both
// (uefitool-cli, flashrom); the tests find them on PATH.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "byte_order/little_endian.h"
#include "run_tool.h"

namespace {

using nlohmann::json;
using testing_support::ReadText;
using testing_support::RunTool;
using testing_support::ToolRun;

// The volumes of the flash layout: name and flash address.
constexpr std::pair<const char*, uint32_t> kVolumes[] = {
    {"FV_BIOS_RECOVERY_PATH", 0x700000},
    {"FV_MAIN_EXTENDED", 0x710000},
    {"NVRAM", 0x1000000},
    {"NVRAM_BACKUP", 0x1030000},
    {"FV_BACKUP", 0x1060000},
    {"FV_EVENT_LOG", 0x1070000},
    {"FV_DATA", 0x1090000},
    {"FV_US_MAIN", 0x1290000},
    {"FV_MAIN", 0x12D0000},
    {"FV_US_MR_ROM", 0x1CC0000},
    {"FV_BB_AFTER_MEMORY_WRAPPER", 0x1CD0000},
    {"FV_FSP_S", 0x1D90000},
    {"FV_FSP_M", 0x1E10000},
    {"FV_FSP_T", 0x1EF0000},
    {"FV_BB", 0x1F00000},
};
constexpr uint32_t kBiosRegion = 0x700000;
constexpr uint32_t kFlashSize = 0x2000000;
constexpr uint32_t kCapsuleHeaderSize = 0x1000;

// One row of the report: type, subtype, base, size and name (without the tree marks).
struct ReportRow {
    std::string type, subtype;
    uint32_t base = 0, size = 0;
    std::string name;
};

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    const auto last = text.find_last_not_of(' ');
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::vector<ReportRow> ParseReport(const std::string& report) {
    std::vector<ReportRow> rows;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> cells;
        std::istringstream fields(line);
        std::string cell;
        while (std::getline(fields, cell, '|')) cells.push_back(cell);
        if (cells.size() < 6 || Trim(cells[0]) == "Type")
            continue;
        ReportRow row;
        row.type = Trim(cells[0]);
        row.subtype = Trim(cells[1]);
        row.base = static_cast<uint32_t>(std::stoul(Trim(cells[2]), nullptr, 16));
        row.size = static_cast<uint32_t>(std::stoul(Trim(cells[3]), nullptr, 16));
        std::string name = cells[5];
        for (size_t i = 6; i < cells.size(); ++i) name += "|" + cells[i];
        row.name = Trim(name.substr(name.find_first_not_of(" -")));
        rows.push_back(row);
    }
    return rows;
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

uint32_t Le32(const std::string& b, size_t at) {
    return le::Get32(reinterpret_cast<const uint8_t*>(b.data()) + at);
}

class FlashImageTools : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = testing_support::MakeTempDir("tl_image_tools_");
        state_ = root_ + "/state";
        ASSERT_EQ(Boardsim("init").exitCode, 0);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(root_); }

    static ToolRun Boardsim(const std::string& arguments) {
        return RunTool(BOARDSIM_TOOL, "--state '" + state_ + "' " + arguments);
    }
    static ToolRun Fwflash(const std::string& arguments) {
        return RunTool(FWFLASH_TOOL, "--state '" + state_ + "' " + arguments);
    }
    static std::string Dump(const std::string& name) {
        const std::string path = root_ + "/" + name;
        auto run = Boardsim("flash dump '" + path + "'");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return path;
    }
    // The non-volatile variables `boardsim var list` shows: name -> size.
    static std::map<std::string, uint32_t> StoredVariables() {
        std::map<std::string, uint32_t> out;
        auto run = Boardsim("var list --json");
        EXPECT_EQ(run.exitCode, 0) << run.err;
        for (const auto& v : json::parse(run.out)) {
            if (v["attributes"].get<uint32_t>() & 1)
                out[v["guid"].get<std::string>() + " | " + v["name"].get<std::string>()] =
                    v["size"].get<uint32_t>();
        }
        return out;
    }

    // UEFIExtract's report of `image`, checked as a firmware engineer reading it would.
    static std::vector<ReportRow> CheckedReport(const std::string& image) {
        EXPECT_EQ(std::system("command -v UEFIExtract >/dev/null"), 0)
            << "UEFIExtract not found: scripts/install-deps installs uefitool-cli";
        auto run = RunTool("UEFIExtract", "'" + image + "' report");
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        const std::string report = ReadText(image + ".report.txt");
        const std::string all = Lower(run.out + run.err + report);
        for (const char* bad :
             {"invalid", "corrupted", "non-uefi data", "not a single volume top file"}) {
            EXPECT_EQ(all.find(bad), std::string::npos) << image << ": " << bad << "\n"
                                                        << run.out << run.err;
        }
        return ParseReport(report);
    }

    // What every image of this board holds: the descriptor and both regions, each volume of
    // the layout with at least one file, the Volume Top File, and in both variable stores the
    // variables of `expected` with their sizes.
    static void ExpectBoardImage(const std::vector<ReportRow>& rows, const std::string& image,
                                 const std::map<std::string, uint32_t>& expected) {
        auto has = [&](const std::string& type, const std::string& name, uint32_t base) {
            return std::any_of(rows.begin(), rows.end(), [&](const ReportRow& r) {
                return r.type == type && r.name == name && r.base == base;
            });
        };
        EXPECT_TRUE(has("Region", "Descriptor region", 0x0));
        EXPECT_TRUE(has("Region", "ME region", 0x1000));
        EXPECT_TRUE(has("Region", "BIOS region", kBiosRegion));
        for (const auto& [name, base] : kVolumes) {
            SCOPED_TRACE(name);
            const auto volume = std::find_if(rows.begin(), rows.end(), [&](const ReportRow& r) {
                return r.type == "Volume" && r.base == base;
            });
            ASSERT_NE(volume, rows.end());
            const bool store = std::string(name).rfind("NVRAM", 0) == 0;
            const char* item = store ? "VSS entry" : "File";
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [&](const ReportRow& r) {
                                        return r.type == item && r.base >= base &&
                                               r.base < base + volume->size;
                                    }))
                << "no " << item;
            if (!store)
                continue;
            // The store's variables, their data sizes read from each record's header
            // (authenticated variable header: name size at 36, data size at 40).
            const std::string bytes = ReadText(image);
            std::map<std::string, uint32_t> found;
            for (const auto& r : rows) {
                if (r.type == "VSS entry" && r.base >= base && r.base < base + volume->size)
                    found[r.name] = Le32(bytes, r.base + 40);
            }
            EXPECT_EQ(found, expected);
        }
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const ReportRow& r) {
            return r.type == "File" &&
                   r.name == "1BA0062E-C779-4582-8566-336AE8F78F09 | Volume Top File" &&
                   r.base + r.size == kFlashSize;
        })) << "the Volume Top File ends at the top of the flash";
    }

    static inline std::string root_, state_;
};

TEST_F(FlashImageTools, FreshImageIsReadWhole) {
    const std::string image = Dump("fresh.bin");
    ExpectBoardImage(CheckedReport(image), image, StoredVariables());
    // The whole tree extracted as well.
    auto all = RunTool("UEFIExtract", "'" + image + "' all");
    EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
    EXPECT_TRUE(std::filesystem::is_directory(image + ".dump"));
}

TEST_F(FlashImageTools, CapsuleImageAndTheUpdatedFlashAreReadWhole) {
    const std::string capsule = root_ + "/new.cap";
    // A new version: the boot volume with the identity record is rebuilt for it.
    auto made = Boardsim("make-capsule '" + capsule +
                         "' --change FV_MAIN --change FV_DATA --version 99.42");
    ASSERT_EQ(made.exitCode, 0) << made.err;
    const std::string bytes = ReadText(capsule);
    ASSERT_EQ(bytes.size(), kCapsuleHeaderSize + kFlashSize);
    const std::string image = root_ + "/capsule-image.bin";
    std::ofstream(image, std::ios::binary) << bytes.substr(kCapsuleHeaderSize);
    ExpectBoardImage(CheckedReport(image), image, StoredVariables());
    // The identity record behind its anchor carries the version (major at 112, minor at 116).
    const size_t record = bytes.find("$BOOTEFI$", kCapsuleHeaderSize + 0x1FE0000);
    ASSERT_EQ(record, kCapsuleHeaderSize + 0x1FE0000 + 28);
    EXPECT_EQ(bytes.substr(record + 112, 3), std::string("99\0", 3));
    EXPECT_EQ(bytes.substr(record + 116, 3), std::string("42\0", 3));

    auto update = Fwflash("update -y '" + capsule + "'");
    ASSERT_EQ(update.exitCode, 0) << update.out << update.err;
    const std::string updated = Dump("updated.bin");
    ExpectBoardImage(CheckedReport(updated), updated, StoredVariables());
}

TEST_F(FlashImageTools, VariableSetShowsInTheImagesStore) {
    ASSERT_EQ(Boardsim("var set Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 0x2 1 0x5A").exitCode,
              0);
    const std::string image = Dump("after-set.bin");
    const auto rows = CheckedReport(image);
    ExpectBoardImage(rows, image, StoredVariables());
    const std::string bytes = ReadText(image);
    int seen = 0;
    for (const auto& r : rows) {
        if (r.type != "VSS entry" || r.name != "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 | Setup")
            continue;
        ++seen;
        const uint32_t data = r.base + 60 + Le32(bytes, r.base + 36);
        EXPECT_EQ(static_cast<uint8_t>(bytes[data + 2]), 0x5A) << std::hex << r.base;
    }
    EXPECT_EQ(seen, 2) << "in NVRAM and NVRAM_BACKUP";
    ASSERT_EQ(Boardsim("var set Setup EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9 0x2 1 0").exitCode, 0);
}

TEST_F(FlashImageTools, FlashromReadsTheBiosRegionThroughTheDescriptor) {
    ASSERT_EQ(std::system("command -v flashrom >/dev/null"), 0)
        << "flashrom not found: scripts/install-deps installs flashrom";
    const std::string image = Dump("flashrom.bin");
    // The dummy programmer writes its chip back to the file when it ends: give it a copy.
    const std::string chip = root_ + "/chip.bin";
    std::filesystem::copy_file(image, chip, std::filesystem::copy_options::overwrite_existing);
    const std::string out = root_ + "/bios.bin";
    auto run = RunTool("flashrom", "-p dummy:emulate=VARIABLE_SIZE,size=33554432,image='" + chip +
                                       "' --ifd -i bios -r '" + out + "'");
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("Using region: \"bios\""), std::string::npos) << run.out;
    const std::string read = ReadText(out), dumped = ReadText(image);
    ASSERT_EQ(read.size(), kFlashSize);
    EXPECT_TRUE(read.compare(kBiosRegion, kFlashSize - kBiosRegion, dumped, kBiosRegion,
                             kFlashSize - kBiosRegion) == 0);
}

}  // namespace
