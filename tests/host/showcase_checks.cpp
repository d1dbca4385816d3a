/*
 * Judges a finished showcase run by comparing its screenshots, log text and uploaded crash folders
 * with a fixed table of expectations. Small builder functions return closures that take the run
 * record and give a verdict with the detail seen; the table is made of these, and runChecks goes
 * through it from top to bottom. The run record reads frames and uploads from disk when a check
 * first asks for them and keeps them for later checks. Reading failures gather in one shared list
 * that a check drains into its own detail, so a closure must read first and call takeProblems
 * after.
 */
#include "showcase_checks.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "engine/image.h"

namespace showcase {

namespace {

// A file that cannot be opened gives an empty string, not an error; callers see it as text that
// lacks what they look for.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole of a gzip stream, or empty when it is not one.
std::string gunzip(const std::string& data) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so raw deflate or
    // zlib data fails at the first inflate call.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "";
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    std::string out;
    char buffer[65536];
    int status = Z_OK;
    // Each pass empties the output into one 64 KiB buffer: 100000 bytes of text come as 65536 and
    // then 34464. A cut-off stream cannot hang the loop, because inflate returns Z_BUF_ERROR once
    // it can make no more progress.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Frees zlib's state on success and failure alike, so it has to stay ahead of the return.
    inflateEnd(&stream);
    // Text inflated before an error is dropped: only a stream that reached its end, with its
    // checksum matched, counts.
    return status == Z_STREAM_END ? out : "";
}

// Compares channel by channel, limits included: for a wanted red of 79, 91 still matches and 92
// does not. The mark for a missing pixel, {-1, -1, -1}, matches no colour of the table below, as
// each has a channel above 11.
bool near(const Rgb& a, const Rgb& b, int tolerance = 12) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

bool endsWith(const std::string& text, const std::string& end) {
    // The size test must come first: with a shorter text the unsigned subtraction would wrap and
    // compare would throw out_of_range.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // Moves on by one character, so overlapping matches count too: "aa" is found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

using Test = std::function<Outcome(RunRecord&)>;
using Predicate = std::function<bool(const Rgb&)>;

// The frame's pixel at (x, y) has the colour.
Test pixelIs(int frame, int x, int y, Rgb colour) {
    // The builders capture by value because the closures live on in the static table, long after
    // the builder's parameters are gone.
    return [=](RunRecord& run) {
        // The pixel is read before the detail is put together, so a frame that fails to load here
        // has its reason picked up by takeProblems in the same check.
        const Rgb seen = run.pixel(frame, x, y);
        return Outcome{near(seen, colour), "frame " + std::to_string(frame) + " at (" + std::to_string(x) + ", " +
                                               std::to_string(y) + "): " + describe(seen) + ", wanted " +
                                               describe(colour) + run.takeProblems()};
    };
}

// The frame's pixel at (x, y) has not the colour.
Test pixelIsNot(int frame, int x, int y, Rgb colour) {
    return [=](RunRecord& run) {
        const Rgb seen = run.pixel(frame, x, y);
        // A missing pixel is far from the colour and would pass as "not it"; the red >= 0 test
        // makes it fail instead.
        return Outcome{seen.r >= 0 && !near(seen, colour),
                       "frame " + std::to_string(frame) + " at (" + std::to_string(x) + ", " + std::to_string(y) +
                           "): " + describe(seen) + ", anything but " + describe(colour) + run.takeProblems()};
    };
}

// Every test passes; the details of all, joined.
Test all(std::vector<Test> tests) {
    return [=](RunRecord& run) {
        Outcome outcome{true, ""};
        for (const Test& test : tests) {
            // Every test runs even after one has failed, so the detail shows all that was seen and
            // not just the first failure.
            const Outcome one = test(run);
            outcome.ok = outcome.ok && one.ok;
            outcome.detail += (outcome.detail.empty() ? "" : "; ") + one.detail;
        }
        return outcome;
    };
}

// How many pixels of the frame's box [x0, x1) x [y0, y1) pass the test lies in [least, most].
Test pixelsIn(int frame, int x0, int y0, int x1, int y1, Predicate test, size_t least, size_t most = SIZE_MAX) {
    return [=](RunRecord& run) {
        size_t n = 0;
        for (int y = y0; y < y1; ++y) {
            // The far edges are left out, so the box (290, 600)-(291, 601) is exactly one pixel;
            // the floor checks use this to apply a predicate to a single point. A missing pixel
            // comes as {-1, -1, -1}, which none of the predicates below accepts.
            for (int x = x0; x < x1; ++x) n += test(run.pixel(frame, x, y)) ? 1 : 0;
        }
        // SIZE_MAX stands for no upper limit and only changes the wording here; the comparison
        // below needs no special case for it.
        const std::string range = most == SIZE_MAX ? "at least " + std::to_string(least)
                                                   : std::to_string(least) + " to " + std::to_string(most);
        return Outcome{n >= least && n <= most, "frame " + std::to_string(frame) + ", box (" + std::to_string(x0) +
                                                     ", " + std::to_string(y0) + ")-(" + std::to_string(x1) + ", " +
                                                     std::to_string(y1) + "): " + std::to_string(n) +
                                                     " pixels, wanted " + range + run.takeProblems()};
    };
}

// The log holds each line whole, each after the one before.
Test logInOrder(std::vector<std::string> lines) {
    return [=](RunRecord& run) {
        // The leading newline lets the log's first line match like any other, since each search
        // wants a newline on both sides. A last line without its newline is not found.
        const std::string text = "\n" + run.log();
        size_t from = 0;
        for (const std::string& line : lines) {
            const size_t at = text.find("\n" + line + "\n", from);
            if (at == std::string::npos) return Outcome{false, "missing, or out of order: \"" + line + "\""};
            // Stops one short of the match's closing newline, which must serve as the next line's
            // opening one. In "\na\nb\n", "a" matches at 0, the search goes on from 1, and "\nb\n"
            // is found at 2. A line listed twice needs two occurrences.
            from = at + line.size();
        }
        return Outcome{true, std::to_string(lines.size()) + " line(s) in order"};
    };
}

// The log holds the part this many times.
Test logCount(std::string part, size_t times) {
    return [=](RunRecord& run) {
        // Counts occurrences anywhere in a line, so a prefix such as "settings: volume" covers
        // whatever value follows it.
        const size_t n = count(run.log(), part);
        return Outcome{n == times, "\"" + part + "\" " + std::to_string(n) + " time(s), wanted " +
                                       std::to_string(times)};
    };
}

// Between the first line holding `from` and the first holding `to` after it, no line holds `part`.
Test logNotBetween(std::string from, std::string to, std::string part) {
    return [=](RunRecord& run) {
        const std::string& text = run.log();
        const size_t begin = text.find(from);
        // The end is looked for from the start mark on, so an earlier `to` does not close the
        // range. If either mark is missing the check fails, as nothing was shown to have been
        // quiet.
        const size_t end = begin == std::string::npos ? std::string::npos : text.find(to, begin);
        if (end == std::string::npos) return Outcome{false, "no \"" + from + "\" ... \"" + to + "\""};
        // The range runs from the start of `from` up to, but without, `to`. The tap logged at
        // frame 200 comes before "settings: opened" and so does not count against the dialog.
        const bool none = text.substr(begin, end - begin).find(part) == std::string::npos;
        return Outcome{none, none ? "none" : "\"" + part + "\" seen"};
    };
}

// Exactly one archive the server received holds the text.
Test oneArchiveHolds(std::string text) {
    return [=](RunRecord& run) {
        size_t n = 0;
        // Counts archives, not occurrences: one that holds the text several times still adds 1,
        // while two that hold it once each fail the check.
        for (const std::string& archive : run.archives()) n += archive.find(text) != std::string::npos ? 1 : 0;
        return Outcome{n == 1, std::to_string(run.archives().size()) + " archive(s), " + std::to_string(n) +
                                   " with \"" + text + "\"" + run.takeProblems()};
    };
}

// The same rule for the Lua reports, which are searched as the whole request body, form text
// included.
Test oneReportHolds(std::string text) {
    return [=](RunRecord& run) {
        size_t n = 0;
        for (const std::string& report : run.reports()) n += report.find(text) != std::string::npos ? 1 : 0;
        return Outcome{n == 1, std::to_string(run.reports().size()) + " report(s) posted on their own, " +
                                   std::to_string(n) + " with \"" + text + "\"" + run.takeProblems()};
    };
}

// The colours of the sample's content (sample/make_content.py) as the frames show them.
constexpr Rgb kPatchBackground{18, 20, 34};
constexpr Rgb kGameBackground{20, 24, 40};
constexpr Rgb kBarFill{79, 184, 109};
constexpr Rgb kBarBack{33, 36, 54};
// The two stars differ by 165 in red, far beyond the tolerance of near, so the colour alone tells
// which star a frame shows.
constexpr Rgb kPackagedStar{255, 230, 120};
constexpr Rgb kPatchedStar{90, 220, 255};
constexpr Rgb kRedShirt{220, 70, 70};
constexpr Rgb kGreenShirt{80, 170, 100};
constexpr Rgb kTreeCrown{70, 150, 75};
constexpr Rgb kButton{61, 98, 175};
constexpr Rgb kSmallButton{54, 89, 164};
constexpr Rgb kPanel{46, 54, 88};
constexpr Rgb kGaugeFill{92, 206, 120};
constexpr Rgb kGaugeTrack{22, 26, 42};
constexpr Rgb kRow{78, 108, 170};
constexpr Rgb kKeyboard{96, 96, 96};
constexpr Rgb kNameCard{235, 225, 200};
constexpr Rgb kFace{250, 210, 120};
constexpr Rgb kCard{16, 44, 48};
constexpr Rgb kPosterSun{255, 214, 90};
constexpr Rgb kPosterSky{120, 188, 235};

// These ranges serve shapes with blended or shaded edges, where one exact colour would not do.
// They are loose enough to accept other things on the screen: lanternBlue also takes kButton (175
// > 150 and 175 > 61 + 80), so the box given to pixelsIn must leave those out.
const Predicate magenta = [](const Rgb& c) { return c.r > 235 && c.g < 120 && c.b > 150 && c.b < 235; };
// The last condition asks for a strong distance between red and blue: {220, 160, 115} meets the
// other limits but is refused, as 220 - 115 is 105.
const Predicate gold = [](const Rgb& c) { return c.r > 200 && c.g > 150 && c.b < 120 && c.r - c.b > 110; };
const Predicate coinGold = [](const Rgb& c) { return c.r > 220 && c.g > 160 && c.b < 130; };
const Predicate lanternBlue = [](const Rgb& c) { return c.b > 150 && c.b > c.r + 80; };
// The strict order red > green > blue refuses greys, such as the keyboard's {96, 96, 96}.
const Predicate board = [](const Rgb& c) { return c.r >= 80 && c.r > c.g && c.g > c.b; };

// The frames, from sample/events.txt and measured from the run: the patch phase until frame 43; the game
// phase from 44; the tap at 200; the lost context at 216; the second scene from 250 to 300; the keyboard from
// 336 to 350; the settings dialog from 350 to 482; the "Test error" tap at 490, the patch scene again from
// frame 493 and the game phase anew from 526; the native crash before frame 540.
std::vector<Check> makeChecks() {
    // Frames and coordinates here belong together with the event script: moving an event or a
    // widget means measuring its checks again. The gauge shows how points are chosen: its track is
    // 400 pixels wide from 440, so 63 % ends at 440 + 252 = 692, and the check takes 560 as filled
    // and 780 as empty. The list is sampled at 278, just inside its top edge of 270, and at 258,
    // where the panel must show because the row is cut.
    return {
        {"patch run", "the progress bar part-filled as the files come in",
         all({pixelIs(5, 260, 396, kBarFill), pixelIs(5, 800, 396, kBarBack)})},
        {"patch run", "\"Up to date\", the bar full",
         all({logInOrder({"patch: scene ready", "patch: up to date"}), pixelIs(30, 1000, 396, kBarFill)})},
        {"patch run", "the patch scene's spinner is the packaged (yellow) star", pixelIs(5, 640, 590, kPackagedStar)},
        {"patch run", "the patched script runs",
         logInOrder({"script: script/banner.lua from patch (version 2)", "game: Patched content: a new star, "
                                                                          "star metadata: points=8"})},
        {"render", "the patched star is cyan", pixelIs(60, 640, 130, kPatchedStar)},
        {"characters", "the first character's red shirt, the second's green one",
         all({pixelIs(60, 150, 470, kRedShirt), pixelIs(60, 410, 470, kGreenShirt)})},
        {"objects", "the first tree's crown", pixelIs(60, 75, 75, kTreeCrown)},
        {"objects", "the lantern's blue body", pixelsIn(60, 840, 60, 960, 170, lanternBlue, 1200)},
        {"render", "the coin on its track", pixelsIn(60, 200, 40, 460, 150, coinGold, 600)},
        {"device services and SDK", "the login, the contacts and the photo",
         logInOrder({"game: 2 friends", "game: scene started", "game: logged in as Mira", "game: photo true"})},
        {"effects", "the tap on the first character",
         logInOrder({"game-run: frame 200: touch-down 0 154 480", "game: tapped character 1"})},
        {"effects", "the tap effect's magenta ring and sparks around the finger",
         pixelsIn(210, 40, 340, 300, 640, magenta, 1000)},
        {"effects", "the tap effect has ended", pixelsIn(485, 40, 340, 300, 640, magenta, 0, 99)},
        {"effects", "the selected character's golden glow, as tapped and after the lost context",
         all({pixelsIn(210, 40, 300, 300, 660, gold, 5000), pixelsIn(485, 40, 300, 300, 660, gold, 5000)})},
        {"effects", "the second character (never tapped) has no glow",
         pixelsIn(485, 300, 300, 520, 660, gold, 0, 499)},
        {"widgets", "the \"Settings\" and \"Test error\" buttons",
         all({pixelIs(60, 1125, 250, kButton), pixelIs(60, 40, 224, kSmallButton)})},
        {"scenes", "the menu: a hop, the fade to the second scene and back",
         logInOrder({"game: hop 1", "game: fade to the second scene", "game: back from the second scene"})},
        {"device services and SDK", "the second scene's player card: the photo's face, the card beside it",
         all({pixelIs(285, 328, 400, kFace), pixelIs(285, 400, 260, kCard)})},
        {"text input", "the keyboard's grey panel, the name field raised above it",
         all({pixelIs(345, 640, 600, kKeyboard), pixelIs(345, 1240, 190, kNameCard),
              logInOrder({"game-run: frame 340: text (4 characters)", "game: name has 4 characters"})})},
        {"widgets", "the settings dialog plays: opened, volume 63, row 9, closed",
         logInOrder({"game-run: frame 350: touch-down 0 1188 262", "settings: opened",
                     "game-run: frame 385: touch-down 0 600 206", "settings: volume 63",
                     "game-run: frame 450: touch-down 0 500 380", "settings: row 9",
                     "game-run: frame 480: touch-down 0 910 558", "settings: closed"})},
        {"widgets", "each dialog handler ran once (the flicked row was cancelled)",
         all({logCount("settings: opened", 1), logCount("settings: volume", 1), logCount("settings: row", 1),
              logCount("settings: closed", 1)})},
        {"widgets", "the modal dialog swallowed the tap on the character",
         logNotBetween("settings: opened", "settings: closed", "game: tap")},
        // The panel spans pixels 240-1040 across and 90-630 down; the gauge's track 440-840 across at 190-222
        // down; the list 280-780 across and 270-590 down, its seventh row cut by the list's top edge.
        {"widgets", "the dialog's panel, the gauge at 63 % and the list at its end",
         all({pixelIs(465, 920, 450, kPanel), pixelIs(465, 560, 206, kGaugeFill), pixelIs(465, 780, 206, kGaugeTrack),
              pixelIs(465, 500, 278, kRow), pixelIs(465, 500, 258, kPanel)})},
        {"widgets", "the dialog is gone once closed", pixelIsNot(485, 920, 450, kPanel)},
        {"tiles", "the floor's brown boards between the characters",
         all({pixelsIn(485, 290, 600, 291, 601, board, 1), pixelsIn(485, 600, 600, 601, 601, board, 1),
              pixelsIn(485, 940, 600, 941, 601, board, 1)})},
        {"web sprite", "the poster's sun and sky", all({pixelIs(485, 1218, 346, kPosterSun),
                                                       pixelIs(485, 1150, 332, kPosterSky)})},
        {"script errors", "the \"Test error\" button's error: report, message box, the patch scene again",
         all({logInOrder({"game-run: frame 490: touch-down 0 110 224", "game: test error",
                          "[message box] 알림: 예상치 못한 오류가 발생하였습니다.", "patch: scene ready",
                          "patch: up to date", "game: scene started"}),
              logCount("[LUA ERROR]", 1), logCount("sample: the test error button was tapped", 1)})},
        {"script errors", "the patch scene shown again, its spinner now the patched star",
         all({pixelIs(495, 5, 5, kPatchBackground), pixelIs(495, 640, 590, kPatchedStar)})},
        {"script errors", "the game scene back", all({pixelIs(530, 5, 5, kGameBackground),
                                                      pixelIs(530, 640, 130, kPatchedStar)})},
        {"crash capture", "one script error, then the native crash as the last event",
         logInOrder({"game-run: script errors before the crash: 1", "game-run: frame 540: crash null-write"})},
        {"crash upload", "the script error's report, posted as it happened", oneReportHolds("test error button")},
        {"crash upload", "the script error's dump archive (crashdump.tar.gz), from the second patch run",
         oneArchiveHolds("sample: the test error button was tapped")},
        {"crash upload", "the native crash's dump archive, from the next start", oneArchiveHolds("error: native crash")},
    };
}

}  // namespace

std::string describe(const Rgb& c) {
    // A missing pixel prints as (-1, -1, -1), which in a check's detail tells it apart from a
    // pixel of the wrong colour.
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// Nothing is read from disk yet. The paths are made absolute so that a later change of working
// directory does not matter and problem texts name the full path.
RunRecord::RunRecord(fs::path screenshots, std::string log, fs::path crashFolder)
    : m_screenshots(fs::absolute(screenshots)), m_log(std::move(log)), m_crashFolder(fs::absolute(crashFolder)) {}

const std::vector<unsigned char>& RunRecord::frame(int number) {
    auto found = m_frames.find(number);
    if (found != m_frames.end()) return found->second;
    // The entry is made before loading, so a failed frame stays in the map as an empty vector: it
    // is not tried again, and its problem is recorded once. References into a std::map survive
    // later insertions, so a returned frame stays valid while others load.
    std::vector<unsigned char>& pixels = m_frames[number];
    char name[32];
    // Pads the number to six digits: frame 60 is frame-000060.png.
    std::snprintf(name, sizeof name, "frame-%06d.png", number);
    const fs::path path = m_screenshots / name;
    engine::Image* image = new engine::Image();
    if (!image->initWithFile(path.string())) {
        m_problems.push_back("cannot load " + path.string());
    } else if (image->getWidth() != kWidth || image->getHeight() != kHeight || image->getBytesPerPixel() != 3) {
        m_problems.push_back(path.string() + " is not a 1280 x 720 RGB frame");
    } else {
        // Copies the pixels, so they do not depend on the image released below.
        pixels.assign(image->getData(), image->getData() + image->getDataLen());
    }
    // Reached on the failure paths too, as the image was made with new above and is held by
    // nothing else here.
    image->release();
    return pixels;
}

Rgb RunRecord::pixel(int number, int x, int y) {
    const std::vector<unsigned char>& pixels = frame(number);
    // Without the check on x, a column of 1280 would quietly read the first pixel of the next row.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return {-1, -1, -1};
    // Three bytes a pixel, row after row: (5, 5) starts at (5 * 1280 + 5) * 3 = 19215.
    const size_t at = (static_cast<size_t>(y) * kWidth + static_cast<size_t>(x)) * 3;
    // Catches the empty vector of a frame that did not load; a full frame has 2764800 bytes, and
    // its last pixel ends at 2764799.
    if (at + 2 >= pixels.size()) return {-1, -1, -1};
    return {pixels[at], pixels[at + 1], pixels[at + 2]};
}

const std::vector<std::string>& RunRecord::archives() {
    readUploads();
    return m_archives;
}

const std::vector<std::string>& RunRecord::reports() {
    readUploads();
    return m_reports;
}

void RunRecord::readUploads() {
    if (m_uploadsRead) return;
    // Set before the work, so a folder that cannot be read is reported once and not listed again
    // by each later check. Uploads that arrive after the first call are not seen.
    m_uploadsRead = true;
    std::error_code error;
    std::vector<fs::path> uploads;
    // The error_code forms keep a missing or unreadable folder from throwing; the reason becomes a
    // problem below, and the folders listed so far are still read.
    for (fs::directory_iterator it(m_crashFolder, error), end; !error && it != end; it.increment(error)) {
        if (it->is_directory()) uploads.push_back(it->path());
    }
    if (error) m_problems.push_back("cannot read " + m_crashFolder.string() + ": " + error.message());
    // Directory iteration has no set order; the names begin with the upload's number, so sorting
    // restores the order of arrival.
    std::sort(uploads.begin(), uploads.end());
    for (const fs::path& upload : uploads) {
        const std::string name = upload.filename().string();
        if (endsWith(name, "-luadump")) {
            // A Lua report needs no unpacking, so its raw body is kept as it is.
            m_reports.push_back(readFile(upload / "body"));
            continue;
        }
        if (!endsWith(name, "-minidump")) continue;
        // The form's file parts are stored as file-N beside the whole body; the archive is the one named so.
        if (readFile(upload / "body").find("filename=\"crashdump.tar.gz\"") == std::string::npos) {
            // A problem only adds to a detail and fails nothing by itself; the check fails because
            // the archive it looks for is absent from the list.
            m_problems.push_back(name + " holds no crashdump.tar.gz");
            continue;
        }
        for (const auto& entry : fs::directory_iterator(upload, error)) {
            // rfind with position 0 tests the prefix only, which passes over the stored body and
            // anything else beside the parts.
            if (entry.path().filename().string().rfind("file-", 0) != 0) continue;
            // Only the gzip layer is undone. Tar stores its members uncompressed, so a plain text
            // search over the result reaches the files inside.
            std::string text = gunzip(readFile(entry.path()));
            if (text.empty()) {
                m_problems.push_back(entry.path().string() + " is no gzip stream");
            } else {
                m_archives.push_back(std::move(text));
            }
        }
    }
}

std::string RunRecord::takeProblems() {
    std::string text;
    for (const std::string& problem : m_problems) text += "; " + problem;
    // Cleared so that each problem shows in one check only. When several checks use a frame that
    // failed to load, the first names the cause and the later ones just show missing pixels.
    m_problems.clear();
    return text;
}

const std::vector<Check>& checks() {
    // Built on the first call and const from then on, so the addresses of its checks stay valid
    // for the rest of the program.
    static const std::vector<Check> table = makeChecks();
    return table;
}

std::vector<Result> runChecks(RunRecord& run) {
    std::vector<Result> results;
    // The loop variable must stay a reference: the result keeps the check's address, and that of a
    // copy would dangle. The same record goes to every check, which lets them share the loaded
    // frames and uploads.
    for (const Check& check : checks()) results.push_back({&check, check.test(run)});
    return results;
}

std::string formatResult(const Result& result) {
    // Both words are padded to five characters so the subsystems line up. The check pointer is
    // followed without a test and must not be null.
    return std::string(result.outcome.ok ? "ok   " : "FAIL ") + result.check->subsystem + ": " + result.check->what +
           " (" + result.outcome.detail + ")";
}

}  // namespace showcase
