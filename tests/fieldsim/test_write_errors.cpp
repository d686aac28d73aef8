// fieldsim's writes that fail: a match log or summary it cannot write ends it
// with one line and status 1, and what reached the disk stays.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string tempName(const std::string& name) {
    return (std::filesystem::temp_directory_path() / (name + "." + std::to_string(::getpid()))).string();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Its lines but the one that names the port.
std::vector<std::string> linesButListening(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("fieldsim: listening on ", 0) != 0) out.push_back(l);
    return out;
}

long lineCount(const std::string& path) {
    std::ifstream in(path);
    long n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

}  // namespace

TEST(FieldsimWrites, ALogOrSummaryThatCannotBeWrittenEndsItWithOneLine) {
    const std::string log = tempName("fieldsim_writes_log");
    struct Case {
        std::string args;     // after the common ones
        std::string stdout_;  // where its standard output goes
        std::string says;     // its one line
    };
    const Case cases[] = {
        {"--log /dev/full", "/dev/null", "fieldsim: cannot write the match log /dev/full: No space left on device"},
        {"--log /nonexistent-quorvane-folder/match.jsonl", "/dev/null",
         "fieldsim: cannot write the match log /nonexistent-quorvane-folder/match.jsonl: No such file or directory"},
        {"--log " + log, "/dev/full", "fieldsim: cannot write the summary to the standard output: No space left on device"},
    };
    for (const Case& c : cases) {
        // A lock-step clock with nobody to wait for runs free: two simulated seconds at once.
        const std::string cmd = std::string(FIELDSIM_PATH) +
                                " --port 0 --monitor-port 0 --lockstep --quiet --end-after 2 --start-mode PlayOn " +
                                c.args + " 2>&1 >" + c.stdout_;
        FILE* p = ::popen(cmd.c_str(), "r");
        ASSERT_TRUE(p);
        std::string output;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, p)) output.append(buf, n);
        const int status = ::pclose(p);
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.args << "\n" << output;
        const auto lines = linesButListening(output);
        ASSERT_EQ(lines.size(), 1u) << c.args << "\n" << output;
        EXPECT_EQ(lines[0], c.says);
    }
    // What was written before the summary failed stays: every cycle.
    EXPECT_EQ(lineCount(log), 101) << readAll(log).substr(0, 200);
    std::remove(log.c_str());
}

// The log's folder removed during a match: the next flush (within a
// simulated second) finds the file gone.
TEST(FieldsimWrites, ALogFolderRemovedMidMatchEndsIt) {
    const std::string dir = tempName("fieldsim_writes_folder");
    const std::string path = dir + "/match.jsonl";
    const std::string err = tempName("fieldsim_writes_err");
    std::filesystem::create_directories(dir);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::freopen(err.c_str(), "w", stderr);
        ::execl(FIELDSIM_PATH, FIELDSIM_PATH, "--port", "0", "--monitor-port", "0", "--quiet", "--log", path.c_str(),
                nullptr);
        std::_Exit(127);
    }
    // Real time: a simulated second on the disk, then the folder goes.
    auto until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && lineCount(path) < 50) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::filesystem::remove_all(dir);
    int status = 0;
    until = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < until && ::waitpid(pid, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "fieldsim went on after its log's folder was removed";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    const auto lines = linesButListening(readAll(err));
    ASSERT_EQ(lines.size(), 1u) << readAll(err);
    EXPECT_EQ(lines[0], "fieldsim: the match log " + path +
                            " is gone (No such file or directory): was it or its folder removed?");
    std::remove(err.c_str());
}
