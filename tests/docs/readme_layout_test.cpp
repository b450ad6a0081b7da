// The layout table of the README against the source tree: each folder named once, every
// folder it names there, every top-level folder and every document of docs/ in it.
#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kel::docs {
namespace {

namespace fs = std::filesystem;

struct LayoutRow {
    std::string folders; // the first cell
    std::string text;    // the second
};

// Returns the rows of the table under "## Layout" of markdown, header rows left out.
std::vector<LayoutRow> LayoutRows(const std::string& markdown) {
    std::vector<LayoutRow> rows;
    std::istringstream lines(markdown);
    bool inLayout = false;
    static const std::regex row(R"(^\|\s*([^|]*`[^|]*)\|\s*(.*)\|\s*$)");
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("## "))
            inLayout = line == "## Layout";
        std::smatch m;
        if (inLayout && std::regex_match(line, m, row))
            rows.push_back({m[1].str(), m[2].str()});
    }
    return rows;
}

class ReadmeLayout : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string readme = test::ReadFile(source_ + "/README.md");
        ASSERT_FALSE(readme.empty()) << "README.md is missing";
        rows_ = LayoutRows(readme);
        ASSERT_FALSE(rows_.empty()) << "no layout table under \"## Layout\"";
        static const std::regex folder("`([^`]+/)`");
        for (const LayoutRow& row : rows_)
            for (std::sregex_iterator it(row.folders.begin(), row.folders.end(), folder), end;
                 it != end; ++it)
                ++named_[(*it)[1].str()];
    }

    const std::string source_ = KEL_SOURCE_DIR;
    std::vector<LayoutRow> rows_;
    std::map<std::string, int> named_; // folder ("src/util/") and how often named
};

TEST_F(ReadmeLayout, NamesEveryFolderOnceAndOnlyFoldersThatExist) {
    for (const auto& [folder, times] : named_) {
        EXPECT_EQ(times, 1) << folder << " is named more than once";
        EXPECT_TRUE(fs::is_directory(source_ + "/" + folder)) << folder << " does not exist";
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(source_)) {
        const std::string name = entry.path().filename().string();
        // Hidden folders and build trees are no part of the layout.
        if (!entry.is_directory() || name.starts_with(".") || name.starts_with("build"))
            continue;
        const bool covered = named_.count(name + "/") > 0 ||
                             std::any_of(named_.begin(), named_.end(), [&](const auto& named) {
                                 return named.first.starts_with(name + "/");
                             });
        EXPECT_TRUE(covered) << name << "/ is missing from the layout table";
    }
}

TEST_F(ReadmeLayout, TheDocsRowNamesEveryDocument) {
    const auto docs = std::find_if(rows_.begin(), rows_.end(), [](const LayoutRow& row) {
        return row.folders.find("`docs/`") != std::string::npos;
    });
    ASSERT_NE(docs, rows_.end()) << "no row for docs/";
    for (const fs::directory_entry& entry : fs::directory_iterator(source_ + "/docs")) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".md") {
            EXPECT_NE(docs->text.find("`" + name + "`"), std::string::npos)
                << "docs/" << name << " is missing from the docs/ row";
        }
    }
}

} // namespace
} // namespace kel::docs
