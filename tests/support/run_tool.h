// Run a built tool as a user would and capture what it prints.
#pragma once

#include <string>

namespace testing_support {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `arguments` is appended to the quoted tool path as shell words; standard input is
// `stdinFile` (nothing by default).
ToolRun RunTool(const std::string& tool, const std::string& arguments,
                const std::string& stdinFile = "/dev/null");

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& prefix);

// A fresh folder that holds the default board's state, as `boardsim init` writes it.
std::string MakeBoardStateDir(const std::string& prefix);

std::string ReadText(const std::string& path);

}  // namespace testing_support
