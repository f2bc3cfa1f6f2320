/*
 * Runs a command line through the shell with its output sent to files in a fresh temporary folder,
 * then reads the files back and deletes the folder. It also makes temporary and board-state
 * folders for tests.
 */
#include "run_tool.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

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

ToolRun RunTool(const std::string& tool, const std::string& arguments,
                const std::string& stdinFile) {
    const std::string dir = MakeTempDir("tl_run_");
    const std::string out = dir + "/out";
    const std::string err = dir + "/err";
    const std::string command =
        "'" + tool + "' " + arguments + " >'" + out + "' 2>'" + err + "' <'" + stdinFile + "'";
    int status = std::system(command.c_str());
    ToolRun run;
    // -1 stands for a shell that did not exit normally.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadText(out);
    run.err = ReadText(err);
    // Both files must be read before this.
    std::filesystem::remove_all(dir);
    return run;
}

}  // namespace testing_support
