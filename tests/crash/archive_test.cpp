// TarGZipArchiveWriter: header bytes, block layout, and reading the archive back with Python and GNU tar.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crash/tar_gzip_writer.h"
#include "engine/file_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace {

using crash::CrashDumpUtils::TarGZipArchiveWriter;
// Checks the tar and gzip writer at three levels: the raw header block, the unpacked archive, and
// what Python's tarfile and GNU tar read from it. Header tests call BuildHeader directly and
// compare each field as text. Archive tests pack two small files from the fixture and look at the
// result at multiples of this block size. The outside programs run through a shell, so python3 and
// tar must be on its search path.
constexpr size_t kBlock = TarGZipArchiveWriter::kBlockSize;

std::string header(const std::string& name, unsigned mode, uint64_t size, std::time_t mtime) {
    // The array is not cleared here, so the zero bytes that the tests expect have to be written by
    // BuildHeader.
    unsigned char block[kBlock];
    TarGZipArchiveWriter::BuildHeader(name, mode, size, mtime, block);
    return std::string(reinterpret_cast<char*>(block), kBlock);
}

std::string gunzipFile(const std::string& path) {
    std::string out;
    // gzopen also reads a file that is not compressed, so it is the Python and tar tests that
    // prove the gzip format itself.
    gzFile in = gzopen(path.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    if (!in) return out;
    char chunk[4096];
    // gzread returns 0 at the end and -1 on an error. Both end the loop, so a damaged file shows
    // up as content that is too short or different.
    int got;
    while ((got = gzread(in, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
    gzclose(in);
    return out;
}

// Standard output of a shell command.
std::string run(const std::string& command) {
    // Only standard output is captured, so callers add 2>&1 to see error messages as well. The
    // exit status is dropped; the tests judge by the text alone.
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char chunk[512];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, got);
    ::pclose(pipe);
    return out;
}

// The inputs for one header, followed by the raw field text expected in the block, padding
// included.
struct HeaderCase {
    const char* label;
    std::string name;
    unsigned mode;
    uint64_t size;
    std::time_t mtime;
    std::string storedName, modeField, sizeField, timeField;
};

TEST(TarHeader, FieldsAreByteExactAndTheRestIsZero) {
    // Numbers are stored in octal: 33279 is 100777, a regular file with all permissions, 300 is
    // 454 and 3 << 20 is 14000000. The mode is left-aligned and ends in a space and a zero byte,
    // but seven digits push the space out. Size and time are right-aligned in 11 places and end in
    // a space.
    const std::vector<HeaderCase> cases = {
        {"report of 300 bytes", "a.dmp.luadump", 33279, 300, 0x5f000000, "a.dmp.luadump",
         std::string("100777 \0", 8), "        454 ", "13700000000 "},
        {"name of 120 characters cut to 99", std::string(120, 'n'), 0644, 0, 1, std::string(99, 'n'),
         std::string("644    \0", 8), "          0 ", "          1 "},
        {"only the low 21 bits of the mode", "m", 0x7fffffffu, 1, 0, "m", std::string("7777777\0", 8),
         "          1 ", "          0 "},
        {"a few-megabyte dump", "x.dmp", 33279, 3u << 20, 0, "x.dmp", std::string("100777 \0", 8),
         "   14000000 ", "          0 "},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string block = header(c.name, c.mode, c.size, c.mtime);
        ASSERT_EQ(block.size(), kBlock);
        // The name field has 100 bytes; a long name is cut to 99 so that a zero byte still ends
        // it.
        std::string name(100, '\0');
        name.replace(0, c.storedName.size(), c.storedName);
        EXPECT_EQ(block.substr(0, 100), name);
        EXPECT_EQ(block.substr(100, 8), c.modeField);
        EXPECT_EQ(block.substr(108, 8), std::string("     0 \0", 8));
        EXPECT_EQ(block.substr(116, 8), std::string("     0 \0", 8));
        EXPECT_EQ(block.substr(124, 12), c.sizeField);
        EXPECT_EQ(block.substr(136, 12), c.timeField);
        // Type 0 marks a regular file. The rest is zero, including offset 257 where a ustar header
        // has its magic, so this is the older plain tar format.
        EXPECT_EQ(block[156], '0');
        EXPECT_EQ(block.substr(157), std::string(kBlock - 157, '\0'));

        // The checksum is the byte sum with its own field read as eight spaces.
        std::string summed = block;
        summed.replace(148, 8, 8, ' ');
        unsigned sum = 0;
        // The bytes are added as unsigned values; a signed char would subtract for those above
        // 127.
        for (unsigned char byte : summed) sum += byte;
        char expected[8];
        // For the entry named m the sum is 2079, octal 4037, stored as those digits, three spaces
        // and a zero byte. The mask keeps six octal digits, and a sum of at most 512 * 255 =
        // 130560 fits in them.
        std::snprintf(expected, sizeof expected, "%-6o ", sum & 0777777u);
        EXPECT_EQ(block.substr(148, 8), std::string(expected, 7) + '\0');
    }
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine::testing::writeFile(m_folder.file("a.dmp"), engine::testing::patternBytes(1000, 7));
        engine::testing::writeFile(m_folder.file("a.dmp.luadump"), std::string(300, 'r'));
    }

    std::string writeArchive() {
        const std::string path = m_folder.file("crashdump.tar.gz");
        TarGZipArchiveWriter writer(path);
        EXPECT_TRUE(writer.isOpen());
        EXPECT_TRUE(writer.AddToArchive(m_folder.file("a.dmp"), "a.dmp", 33279));
        EXPECT_TRUE(writer.AddToArchive(m_folder.file("a.dmp.luadump"), "a.dmp.luadump", 33279));
        // The archive is complete only after Close, so this comes before the path is handed to a
        // reader.
        EXPECT_TRUE(writer.Close());
        return path;
    }

    engine::testing::TempFolder m_folder;
};

TEST_F(ArchiveTest, EntriesArePaddedToBlocksAndTheArchiveEndsWithTwoZeroBlocks) {
    const std::string tar = gunzipFile(writeArchive());
    // a.dmp: header + 2 blocks; the report: header + 1 block; then the two end blocks.
    ASSERT_EQ(tar.size(), 7 * kBlock);
    EXPECT_EQ(tar.substr(0, 5), "a.dmp");
    EXPECT_EQ(tar.substr(kBlock, 1000), engine::testing::patternBytes(1000, 7));
    EXPECT_EQ(tar.substr(kBlock + 1000, 24), std::string(24, '\0'));
    EXPECT_EQ(tar.substr(3 * kBlock, 13), "a.dmp.luadump");
    EXPECT_EQ(tar.substr(4 * kBlock, 300), std::string(300, 'r'));
    EXPECT_EQ(tar.substr(4 * kBlock + 300, 212), std::string(212, '\0'));
    EXPECT_EQ(tar.substr(5 * kBlock), std::string(2 * kBlock, '\0'));
}

TEST_F(ArchiveTest, PythonTarfileReadsNamesSizesModesAndContents) {
    const std::string path = writeArchive();
    // The script stands in single quotes so that the shell passes it on unchanged, which is why it
    // uses double quotes inside. It reads each entry in full, so the last number shows that the
    // content is as long as the header says.
    const std::string out = run("python3 -c 'import sys, tarfile\n"
                                "with tarfile.open(sys.argv[1], \"r:gz\") as t:\n"
                                "    for m in t.getmembers():\n"
                                "        data = t.extractfile(m).read()\n"
                                "        print(m.name, m.size, oct(m.mode), m.isreg(), m.uid, m.gid, len(data))\n' " +
                                path + " 2>&1");
    EXPECT_EQ(out, "a.dmp 1000 0o100777 True 0 0 1000\na.dmp.luadump 300 0o100777 True 0 0 300\n");
}

TEST_F(ArchiveTest, GnuTarListsNamesSizesAndModes) {
    const std::string out = run("tar tzvf " + writeArchive() + " 2>&1");
    std::vector<std::string> lines;
    size_t start = 0;
    // Collects the text before each newline. Error output from tar would add lines, which the
    // count below catches before the lines are indexed.
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(out.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 2u) << out;
    // rfind with position 0 matches only at the start of the line. The date column is left
    // unchecked.
    EXPECT_EQ(lines[0].rfind("-rwxrwxrwx 0/0", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(" 1000 "), std::string::npos) << lines[0];
    // The 6 characters include the space before the name, so a stored path such as x/a.dmp would
    // not pass.
    EXPECT_EQ(lines[0].substr(lines[0].size() - 6), " a.dmp");
    EXPECT_EQ(lines[1].rfind("-rwxrwxrwx 0/0", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" 300 "), std::string::npos) << lines[1];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 14), " a.dmp.luadump");
}

TEST_F(ArchiveTest, MissingFilesAndClosedStreamsFail) {
    TarGZipArchiveWriter writer(m_folder.file("out.tar.gz"));
    // A source that is absent, or is a folder as in the next line, must be refused without leaving
    // a header behind; the archive is later found to hold no entry.
    EXPECT_FALSE(writer.AddToArchive(m_folder.file("absent.dmp"), "absent.dmp", 33279));
    EXPECT_FALSE(writer.AddToArchive(m_folder.path(), "folder", 33279));
    EXPECT_TRUE(writer.Close());
    // The first Close ends the writer: a second one and later additions report failure.
    EXPECT_FALSE(writer.Close());
    EXPECT_FALSE(writer.AddToArchive(m_folder.file("a.dmp"), "a.dmp", 33279));
    // Nothing was added: the archive is only its two end blocks.
    EXPECT_EQ(gunzipFile(m_folder.file("out.tar.gz")), std::string(2 * kBlock, '\0'));

    // The parent folder does not exist, so opening fails. The object can still be called, and each
    // operation returns false.
    TarGZipArchiveWriter unopened(m_folder.file("no/such/folder/out.tar.gz"));
    EXPECT_FALSE(unopened.isOpen());
    EXPECT_FALSE(unopened.AddToArchive(m_folder.file("a.dmp"), "a.dmp", 33279));
    EXPECT_FALSE(unopened.Close());
}

}  // namespace
