#include "run_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "board/board.h"

namespace testing_support {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string MakeTempDir(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp overwrites the six X in place; an empty string tells the caller it failed.
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

std::string MakeBoardStateDir(const std::string& prefix) {
    const std::string dir = MakeTempDir(prefix);
    if (!dir.empty())
        board::Board::MakeDefault()->InitState(dir);
    return dir;
}

ScopedDir::~ScopedDir() {
    std::error_code ignored;
    if (!path_.empty())
        std::filesystem::remove_all(path_, ignored);
}

ToolRun RunToolWithEnvironment(const std::string& environment, const std::string& tool,
                               const std::string& arguments, const std::string& stdinFile) {
    const std::string dir = MakeTempDir("tl_run_");
    const std::string out = dir + "/out";
    const std::string err = dir + "/err";
    const std::string command = environment + " '" + tool + "' " + arguments + " >'" + out +
                                "' 2>'" + err + "' <'" + stdinFile + "'";
    int status = std::system(command.c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    std::filesystem::remove_all(dir);
    return run;
}

ToolRun RunTool(const std::string& tool, const std::string& arguments,
                const std::string& stdinFile) {
    // The programs that keep a board folder; any other program (iasl, a shell) runs as given.
    constexpr std::string_view kBoardTools[] = {"tunelink", "fwflash", "fwflash32", "boardsim"};
    const std::string name = std::filesystem::path(tool).filename().string();
    const bool boardTool =
        std::find(std::begin(kBoardTools), std::end(kBoardTools), name) != std::end(kBoardTools);
    const bool namesState = (" " + arguments + " ").find(" --state ") != std::string::npos ||
                            (" " + arguments).find(" --state=") != std::string::npos;
    const bool fresh = boardTool && !namesState;
    const std::string stateHome = MakeTempDir("tl_home_");
    ToolRun run = RunToolWithEnvironment("XDG_STATE_HOME='" + stateHome + "'", tool,
                                         fresh ? "--fresh " + arguments : arguments, stdinFile);
    std::filesystem::remove_all(stateHome);
    return run;
}

}  // namespace testing_support
