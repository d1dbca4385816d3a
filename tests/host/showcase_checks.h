// The checks of the sample's showcase run (run.sh's main run and next start, or the same run in the sample
// run test): one table of pixel and log checks per subsystem, each at a frame and place measured from the run,
// shared by the test and by bin/showcase-check, which CI runs on run.sh's output.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace showcase {

namespace fs = std::filesystem;

// The frames are 1280 x 720: the main run's size, for which sample/events.txt is written.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Rgb {
    int r, g, b;
};

std::string describe(const Rgb& c);

// What a showcase run left: its screenshots (frame-NNNNNN.png), its log and the patch server's crash folder
// (one NNNN-minidump or NNNN-luadump folder an upload, as tests/patch_server stores them).
class RunRecord {
public:
    RunRecord(fs::path screenshots, std::string log, fs::path crashFolder);

    // The RGB pixels of the saved frame, rows from the top; empty when it is missing or not 1280 x 720.
    const std::vector<unsigned char>& frame(int number);
    // The pixel at (x, y) of the frame, y from the top; {-1, -1, -1} when there is none.
    Rgb pixel(int number, int x, int y);
    const std::string& log() const { return m_log; }
    // The text of every archive the server received (each gzip stream inflated), and of every Lua report
    // posted on its own, in the order received.
    const std::vector<std::string>& archives();
    const std::vector<std::string>& reports();
    // Why frame or archive reading failed since the last call, for the check's detail; empty when nothing did.
    std::string takeProblems();

private:
    void readUploads();

    fs::path m_screenshots;
    std::string m_log;
    fs::path m_crashFolder;
    std::map<int, std::vector<unsigned char>> m_frames;
    bool m_uploadsRead = false;
    std::vector<std::string> m_archives;
    std::vector<std::string> m_reports;
    std::vector<std::string> m_problems;
};

struct Outcome {
    bool ok = false;
    std::string detail;  // what was seen
};

struct Check {
    std::string subsystem;
    std::string what;
    std::function<Outcome(RunRecord&)> test;
};

// The table, in the order of the run.
const std::vector<Check>& checks();

struct Result {
    const Check* check;
    Outcome outcome;
};

std::vector<Result> runChecks(RunRecord& run);

// "ok   subsystem: what (detail)" or "FAIL subsystem: what (detail)".
std::string formatResult(const Result& result);

}  // namespace showcase
