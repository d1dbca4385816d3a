// Patch list lines and the gzip line reader.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "engine/file_test_support.h"
#include "patcher/file_crc.h"
#include "patcher/patch_list.h"
#include "tests/engine/pattern_bytes.h"

namespace patcher {
namespace {

// Checks the parsing of single patch list lines, the reading of lines out of a gzip file, and the
// CRC of files on disk. ParsePatchListLine returns null for a line it accepts and something else
// for one it refuses, so the line tests run tables of literals through it. The reader tests write
// a real gzip file into a temporary folder and pull lines until End or Error, the two statuses
// that finish a list. File CRCs are compared with what zlib gives for the same bytes.
struct LineCase {
    const char* line;
    const char* name;
    // Also 0 when the line has no CRC field at all, as for data/x__7.
    uint32_t crc;
    // 0 when there is no z field as well as for z0; d fields leave it at 0.
    uint32_t size;
    // Runs to the end of the line, commas included. It starts right after a z field, or else at
    // the first field that is not a d number: z10,z20,d3 leaves z20,d3.
    const char* metadata;
};

// Lines the list may hold and what each one means.
const LineCase kGoodLines[] = {
    {"img/a__4.png,123,d9,z4096,frame=2", "img/a__4.png", 123, 4096, "frame=2"},
    {"snd/b__2.ogg,77,any,text", "snd/b__2.ogg", 77, 0, "any,text"},
    {"data/x__7", "data/x__7", 0, 0, ""},
    {"a__1.txt,0", "a__1.txt", 0, 0, ""},
    {"a__1.txt,4294967295", "a__1.txt", 4294967295u, 0, ""},
    {"a__1.txt,5,d1,d2,d3", "a__1.txt", 5, 0, ""},
    {"a__1.txt,5,z0,meta", "a__1.txt", 5, 0, "meta"},
    {"a__1.txt,5,z10", "a__1.txt", 5, 10, ""},
    // Only the fields before the metadata are numeric: a later "z" or "d" is metadata text.
    {"a__1.txt,5,z10,z20,d3", "a__1.txt", 5, 10, "z20,d3"},
    {"a__1.txt,5,d3,x,z20", "a__1.txt", 5, 0, "x,z20"},
    {"a__1.txt,5,", "a__1.txt", 5, 0, ""},
    {"a__1.txt,5,,x", "a__1.txt", 5, 0, ",x"},
    {"a__1.txt,5,z268435456,m", "a__1.txt", 5, 268435456u, "m"},
    {"a__1.txt,5,z0000000000000000000010", "a__1.txt", 5, 10, ""},
    // An empty crc reads as 0.
    {"a__1.txt,", "a__1.txt", 0, 0, ""},
    {"a__2.txt,,meta", "a__2.txt", 0, 0, "meta"},
    // "d" and "z" make a field only with a decimal number after them; otherwise the metadata begins.
    {"a__2.txt,5,dragon", "a__2.txt", 5, 0, "dragon"},
    {"a__2.txt,5,zebra,x", "a__2.txt", 5, 0, "zebra,x"},
    {"a__1.txt,5,d", "a__1.txt", 5, 0, "d"},
    {"a__1.txt,5,z", "a__1.txt", 5, 0, "z"},
    {"a__1.txt,5,z-1,m", "a__1.txt", 5, 0, "z-1,m"},
    {"a__1.txt,5,d3,z12x", "a__1.txt", 5, 0, "z12x"},
    {"a__1.txt,5,d99999999999999999999999,m", "a__1.txt", 5, 0, "m"},
};

TEST(PatchListLine, ParsesNameCrcSizeAndMetadata) {
    for (const LineCase& c : kGoodLines) {
        SCOPED_TRACE(c.line);
        // A fresh entry for each row, so that no value left by the row before can make a field
        // match.
        PatchListEntry entry;
        ASSERT_EQ(ParsePatchListLine(c.line, entry), nullptr);
        EXPECT_EQ(entry.name, c.name);
        EXPECT_EQ(entry.crc, c.crc);
        EXPECT_EQ(entry.uncompressedSize, c.size);
        EXPECT_EQ(entry.metadata, c.metadata);
    }
}

TEST(PatchListLine, RefusesMalformedNumbersAndHostileSizes) {
    const char* const kBadLines[] = {
        "",
        ",123",
        "a__1.txt,-1",
        "a__1.txt,+1",
        "a__1.txt, 12",
        "a__1.txt,12x",
        "a__1.txt,12\r",                    // a CRLF list
        "a__1.txt,4294967296",              // one past 32 bits
        "a__1.txt,99999999999999999999999",  // would wrap a 64-bit value
        "a__1.txt,5,z268435457",            // over the cap
        "a__1.txt,5,z4294967295",           // would wrap the size + 1 buffer
        "a__1.txt,5,z18446744073709551617",
    };
    for (const char* line : kBadLines) {
        PatchListEntry entry;
        EXPECT_NE(ParsePatchListLine(line, entry), nullptr) << line;
    }
}

TEST(PatchListLine, KeepsBytesAfterAnEmbeddedNulInTheName) {
    // The caller's name check must see the NUL, so it is not cut off here.
    const std::string line("a\0b__1.txt,5", 12);
    PatchListEntry entry;
    ASSERT_EQ(ParsePatchListLine(line, entry), nullptr);
    // Both lengths are given because a string built from the bare literal would end at the NUL: 12
    // bytes of line, less the comma and the 5, leave a name of 10.
    EXPECT_EQ(entry.name, std::string("a\0b__1.txt", 10));
}

class PatchListReaderTest : public ::testing::Test {
protected:
    std::string writeGzip(const std::string& text) {
        const std::string path = m_folder.file("list.gz");
        gzFile out = gzopen(path.c_str(), "wb");
        EXPECT_NE(out, nullptr);
        if (!text.empty()) {
            EXPECT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), int(text.size()));
        }
        // Closing writes out the rest of the compressed data and the trailer, so the file can be
        // read only after this.
        gzclose(out);
        return path;
    }

    // Adds one status per call to kinds, the closing End or Error included, and one line per call
    // before that. A TooLong call adds a line too, so lines[i] belongs to kinds[i].
    static std::vector<std::string> readAll(PatchListReader& reader, std::vector<PatchListReader::Status>& kinds) {
        std::vector<std::string> lines;
        std::string line;
        for (;;) {
            const PatchListReader::Status status = reader.next(line);
            kinds.push_back(status);
            if (status == PatchListReader::Status::End || status == PatchListReader::Status::Error) break;
            lines.push_back(line);
        }
        return lines;
    }

    engine::testing::TempFolder m_folder;
};

TEST_F(PatchListReaderTest, SplitsAtLfAndKeepsALastLineWithoutOne) {
    PatchListReader reader(writeGzip("a__1.txt,1\n\nb__2.txt,2\r\nc__3.txt"));
    ASSERT_TRUE(reader.isOpen());
    std::vector<PatchListReader::Status> kinds;
    const std::vector<std::string> lines = readAll(reader, kinds);
    // The empty line is kept, and only the LF is taken off: the CR of a CR LF ending stays in the
    // line.
    EXPECT_EQ(lines, (std::vector<std::string>{"a__1.txt,1", "", "b__2.txt,2\r", "c__3.txt"}));
    EXPECT_EQ(kinds.back(), PatchListReader::Status::End);
}

TEST_F(PatchListReaderTest, SkipsAnOverlongLineWholeAcrossReadBlocks) {
    const std::string longest(kPatchListLineLimit, 'x');
    const std::string tooLong(kPatchListLineLimit + 1, 'y');
    // A line far longer than one read block must not be split into list lines either.
    const std::string huge(200000, 'z');
    PatchListReader reader(writeGzip(longest + "\n" + tooLong + "\nok__1.txt\n" + huge + "\nlast__1.txt\n"));
    std::vector<PatchListReader::Status> kinds;
    const std::vector<std::string> lines = readAll(reader, kinds);
    using S = PatchListReader::Status;
    EXPECT_EQ(kinds, (std::vector<S>{S::Line, S::TooLong, S::Line, S::TooLong, S::Line, S::End}));
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], longest);
    // An overlong line comes with its first bytes, so that it can be named.
    EXPECT_EQ(lines[1], tooLong.substr(0, kPatchListLineLimit));
    EXPECT_EQ(lines[2], "ok__1.txt");
    EXPECT_EQ(lines[3], huge.substr(0, kPatchListLineLimit));
    EXPECT_EQ(lines[4], "last__1.txt");
}

// Lines handed out in place (nextBuffered) and those put together across read blocks (next) make up
// the list exactly; nextBuffered refuses only where the file must be read.
TEST_F(PatchListReaderTest, LinesAcrossReadBlocksComeWholeWhicheverWayTheyAreRead) {
    std::vector<std::string> expected;
    std::string text;
    for (int i = 0; text.size() < 3 * 65536; ++i) {
        // Lengths vary with i so that read blocks end at different places within a line. For i =
        // 62 the line is d6/n__1.bin,62.
        expected.push_back("d" + std::to_string(i % 7) + "/" + std::string(i % 61, 'n') + "__1.bin," +
                           std::to_string(i));
        text += expected.back() + "\n";
    }
    PatchListReader reader(writeGzip(text));
    std::vector<std::string> lines;
    int refusals = 0;
    std::string_view line;
    for (;;) {
        if (reader.nextBuffered(line)) {
            // Copied at once, because the view points into the reader's own buffer, which a later
            // read may overwrite.
            lines.emplace_back(line);
            continue;
        }
        ++refusals;
        const PatchListReader::Status status = reader.next(line);
        // nextBuffered returns false at the end of a block and at the end of the file alike; only
        // the status from next tells them apart.
        if (status == PatchListReader::Status::End) break;
        ASSERT_EQ(status, PatchListReader::Status::Line);
        lines.emplace_back(line);
    }
    EXPECT_EQ(lines, expected);
    // At the start, at the end of each of the four read blocks, and at the end of the file.
    EXPECT_LE(refusals, 6);
}

TEST_F(PatchListReaderTest, ReportsDataThatIsNotAWholeGzipStream) {
    std::string text;
    for (int i = 0; i < 20000; ++i) {
        text += "dir/file" + std::to_string(i) + "__1.txt," + std::to_string(i * 7919) + "\n";
    }
    const std::string gz = engine::testing::gzipCompress(text);
    std::string badTrailer = gz;
    badTrailer[gz.size() - 6] ^= 0x55;  // in the CRC-32
    const struct {
        const char* why;
        std::string bytes;
    } cases[] = {
        {"cut in half", gz.substr(0, gz.size() / 2)},
        {"trailer missing", gz.substr(0, gz.size() - 8)},
        {"bad CRC-32 in the trailer", badTrailer},
        {"plain text", "a__1.txt,5\nb__2.txt,6\n"},
        {"empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string path = m_folder.file("damaged.gz");
        engine::testing::writeFile(path, c.bytes);
        PatchListReader reader(path);
        std::vector<PatchListReader::Status> kinds;
        readAll(reader, kinds);
        EXPECT_EQ(kinds.back(), PatchListReader::Status::Error);
        EXPECT_STRNE(reader.error(), "");
    }
}

TEST_F(PatchListReaderTest, MissingFileIsNotOpen) {
    PatchListReader reader(m_folder.file("absent.gz"));
    EXPECT_FALSE(reader.isOpen());
    std::string line;
    // Error and not End, so that a missing file cannot pass for an empty list.
    EXPECT_EQ(reader.next(line), PatchListReader::Status::Error);
}

TEST(FileCrc32, MatchesZlibOverBlockBoundariesAndIsZeroWhenUnreadable) {
    engine::testing::TempFolder folder;
    for (size_t size : {size_t(0), size_t(1), size_t(1023), size_t(1024), size_t(1025), size_t(300000)}) {
        const std::string bytes = engine::testing::patternBytes(size, static_cast<uint32_t>(size) + 3);
        const std::string path = folder.file("f" + std::to_string(size));
        engine::testing::writeFile(path, bytes);
        const uint32_t expected = static_cast<uint32_t>(
            crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
        EXPECT_EQ(FileCrc32(path), expected) << size;
    }
    EXPECT_EQ(FileCrc32(folder.file("absent")), 0u);
    EXPECT_EQ(FileCrc32(folder.path()), 0u);  // a folder opens but cannot be read
}

}  // namespace
}  // namespace patcher
