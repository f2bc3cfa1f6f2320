// Run a built tool as a user would and capture what it prints.
#pragma once

#include <string>
#include <utility>

namespace testing_support {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `arguments` is appended to the quoted tool path as shell words; standard input is
// `stdinFile` (nothing by default). Every run has a fresh board: without a --state in
// `arguments` the tool runs with --fresh, and in any case XDG_STATE_HOME points into a folder
// of this run alone, so no run reaches the user's own board folder.
ToolRun RunTool(const std::string& tool, const std::string& arguments,
                const std::string& stdinFile = "/dev/null");

// As RunTool, with `environment` (shell assignments, "XDG_STATE_HOME='/tmp/x' HOME=...")
// before the tool and nothing added to `arguments`: a run without --state uses the board
// folder that environment names, shared by every run given the same one.
ToolRun RunToolWithEnvironment(const std::string& environment, const std::string& tool,
                               const std::string& arguments,
                               const std::string& stdinFile = "/dev/null");

// A fresh empty folder under the system's temporary folder.
std::string MakeTempDir(const std::string& prefix);

// A fresh folder that holds the default board's state, as `boardsim init` writes it.
std::string MakeBoardStateDir(const std::string& prefix);

// A folder made by one of the two above, removed with all it holds when it goes out of scope,
// so a test that fails half-way leaves nothing behind either.
class ScopedDir {
  public:
    explicit ScopedDir(std::string path) : path_(std::move(path)) {}
    ~ScopedDir();
    ScopedDir(const ScopedDir&) = delete;
    ScopedDir& operator=(const ScopedDir&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

std::string ReadText(const std::string& path);

}  // namespace testing_support
