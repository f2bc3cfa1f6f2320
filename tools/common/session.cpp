#include "session.h"

#include <cctype>
#include <climits>
#include <filesystem>

#include <fmt/format.h>

#include "platform.h"

namespace tools {

void SessionOptions::AddTo(CLI::App& app) {
    app.add_option("--board", boardFile, "Board profile (JSON) merged over the built-in board");
    auto* state = app.add_option(
        "--state", stateDir,
        "Folder holding the board's state between runs (boardsim init makes one); default: "
        "the user's own board folder");
    app.add_flag("--fresh", fresh,
                 "Run on a throwaway board made from the profile: no state folder is read or "
                 "written")
        ->excludes(state);
    app.add_option("--state-wait", stateWaitSeconds,
                   "Seconds to wait while another run holds --state (default 10)")
        ->check(CLI::Range(0.0, 3600.0));
    app.add_option("--hw-log", hwLog, "Write every hardware access as JSON lines to FILE");
    app.add_flag("--trace", trace, "Show the library's debug-output lines as they come");
}

std::string SessionOptions::StateFolder() const {
    if (fresh)
        return {};
    if (!stateDir.empty())
        return stateDir;
    const std::filesystem::path folder = UserBoardFolder();
    if (folder.empty()) {
        throw UsageError(
            "no home folder to keep the board in (neither XDG_STATE_HOME nor HOME is set): give "
            "--state DIR or --fresh");
    }
    return folder.string();
}

std::filesystem::path UserBoardFolder() {
    const std::filesystem::path home = platform::UserStateHome();
    return home.empty() ? home : home / "tunelink" / "board";
}

Session::Session(const SessionOptions& options, StateLoad load)
    : stateDir_(options.StateFolder()), powerCycled_(load == StateLoad::PowerCycled) {
    // The folder first: a run that cannot use it does no work at all. The user's own folder
    // is made on first use; a folder named with --state must already hold a board.
    bool makeBoard = false;
    if (!stateDir_.empty()) {
        const bool own = options.UsesUserFolder();
        lock_ = std::make_unique<StateFolderLock>(
            stateDir_, own ? StateFolderLock::Mode::Create : StateFolderLock::Mode::Existing,
            options.StateWait());
        makeBoard = own && !board::Board::HoldsState(stateDir_);
    }
    std::unique_ptr<board::Board> made;
    try {
        auto profile = options.boardFile.empty() ? board::Profile::Default()
                                                 : board::Profile::FromFile(options.boardFile);
        made = std::make_unique<board::Board>(profile);
    } catch (const std::exception& e) {
        // Anything a profile can make the board refuse (a bad key, a table that does not
        // fit, claims that overlap) is an input error.
        const std::string what = e.what();
        const bool namesFile =
            options.boardFile.empty() || what.find(options.boardFile) != std::string::npos;
        throw UsageError(namesFile ? what : fmt::format("--board {}: {}", options.boardFile, what));
    }
    if (makeBoard) {
        try {
            made->InitState(stateDir_);
        } catch (const std::exception& e) {
            throw UsageError(fmt::format("--state {}: {}", stateDir_, e.what()));
        }
        fmt::print(stderr,
                   "{}: a new board in {} (kept between runs; --state DIR uses another, "
                   "--fresh a throwaway one)\n",
                   platform::ExecutablePath().stem().string(), stateDir_);
    } else if (!stateDir_.empty()) {
        try {
            made->LoadState(stateDir_, load == StateLoad::Powered);
        } catch (const std::exception& e) {
            throw UsageError(fmt::format("--state {}: {}", stateDir_, e.what()));
        }
    }
    // A tool keeps no access log in memory: it streams one with --hw-log, or none at all.
    made->Log().SetKeepEntries(false);
    if (!options.hwLog.empty()) {
        hwLog_ = std::fopen(options.hwLog.c_str(), "w");
        if (!hwLog_)
            throw UsageError(fmt::format("--hw-log {}: cannot write", options.hwLog));
        // Lines are formatted into one reused buffer and handed to a large stdio buffer.
        std::setvbuf(hwLog_, nullptr, _IOFBF, 1 << 20);
        made->Log().SetSink([f = hwLog_, line = std::string()](const board::Access& a) mutable {
            line.clear();
            board::AppendJsonLine(line, a);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), f);
        });
    }
    if (options.trace) {
        // A traced run sees the device registers exactly as a logged one does.
        made->Memory().TrapEveryAccess(true);
        made->SetDebugSink([](const std::string& text) {
            std::fwrite(text.data(), 1, text.size(), stderr);
            std::fflush(stderr);
        });
    }
    // A fault knob cut the power: the machine stops with the tool. What a power loss keeps
    // (the chip already holds every programmed byte) is saved, then the process dies.
    made->SetPowerLossHandler([this] {
        if (hwLog_)
            std::fflush(hwLog_);
        std::fflush(stdout);
        std::fflush(stderr);
        if (!stateDir_.empty()) {
            try {
                ForgetChanges();
                board_->SaveStateAfterPowerLoss(stateDir_);
            } catch (const std::exception&) {
                // Nothing more can be kept.
            }
        }
        platform::EndProcessAbruptly();
    });
    // A power cut between two steps of a state file's write: the process ends there, with
    // nothing more saved, as the machine would.
    if (const uint64_t cutAt = made->Faults().PowerLossAtWrite(); cutAt != 0) {
        board::SetWritePointObserver(
            [this, cutAt, passed = uint64_t{0}](board::WritePoint) mutable {
                if (++passed != cutAt)
                    return;
                if (hwLog_)
                    std::fflush(hwLog_);
                std::fflush(stdout);
                std::fflush(stderr);
                platform::EndProcessAbruptly();
            });
    }
    board_ = made.get();
    board::Board::Install(std::move(made));
}

Session::~Session() {
    if (board_) {
        board_->Log().SetSink(nullptr);
        board_->SetDebugSink(nullptr);
    }
    if (hwLog_)
        std::fclose(hwLog_);
}

void Session::SaveState() {
    if (stateDir_.empty())
        return;
    try {
        if (powerCycled_)
            ForgetChanges();
        board_->SaveState(stateDir_);
    } catch (const std::exception& e) {
        throw UsageError(fmt::format("--state {}: {}", stateDir_, e.what()));
    }
}

void Session::ForgetChanges() const {
    for (const char* file : {kChangeJournalFile, kFanRecordFile}) {
        std::error_code ec;
        std::filesystem::remove(std::filesystem::path(stateDir_) / file, ec);
    }
}

std::string BesideExecutable(const std::string& file) {
    const std::filesystem::path self = platform::ExecutablePath();
    if (self.empty())
        return file;
    return (self.parent_path() / file).string();
}

long long ParseInteger(const std::string& text, const std::string& what) {
    // C notation only: decimal, 0x hexadecimal or 0 octal, an optional minus sign, no blanks.
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    auto notANumber = [&] {
        return UsageError(fmt::format("{} \"{}\" is not a number", what, text));
    };
    if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0])))
        throw notANumber();
    unsigned long long magnitude = 0;
    size_t used = 0;
    bool tooLarge = false;
    try {
        magnitude = std::stoull(digits, &used, 0);
    } catch (const std::out_of_range&) {
        tooLarge = true;
        used = digits.size();
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != digits.size())
        throw notANumber();
    if (tooLarge || magnitude > (negative ? 0x80000000ull : 0xFFFFFFFFull)) {
        throw UsageError(fmt::format("{} \"{}\" does not fit in 32 bits", what, text));
    }
    return negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
}

}  // namespace tools
