// ZipIndex: indexing and reading stored/deflated entries, block reads, and damaged archives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/zip_index.h"
#include "tests/engine/file_test_support.h"
#include "tests/engine/pattern_bytes.h"

namespace engine {
namespace {

using testing::LogRecorder;
using testing::ZipBuilder;

// Builds small zip archives with ZipBuilder and checks what ZipIndex makes of them: the names it
// lists, the contents and block sizes it delivers, and the reasons it logs when it refuses. A test
// opens the index first, then reads entries into a vector or through a sink callback. For the
// damage cases the builder also reports where its records start, a Damage patches the bytes there,
// and ZipDamageTest checks whether opening or a later read turns the archive down. A LogRecorder
// is set up ahead of the calls whose messages are checked.
std::string asString(const std::vector<unsigned char>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Takes the length from size(), so zero bytes inside the archive don't cut it short. Tests that go
// on to read entries keep the string in a local that outlives those reads.
bool openBytes(ZipIndex& index, const std::string& bytes) {
    return index.openMemory(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(ZipIndexTest, ReadsStoredAndDeflatedEntriesByName) {
    // Half a run of one byte, so that deflating shrinks the entry, half bytes of every value.
    const std::string big = std::string(150000, 'a') + testing::patternBytes(150000);
    const std::string bytes = ZipBuilder()
                                  .add("assets/stored.txt", "plain stored text", ZipBuilder::kStored)
                                  .add("assets/deflated.bin", big, ZipBuilder::kDeflated)
                                  .add("assets/empty", "", ZipBuilder::kStored)
                                  .add("assets/empty-deflated", "", ZipBuilder::kDeflated)
                                  .build();
    ZipIndex index;
    ASSERT_TRUE(openBytes(index, bytes));
    // Names are expected in the order they were added, not sorted.
    EXPECT_EQ(index.names(), (std::vector<std::string>{"assets/stored.txt", "assets/deflated.bin", "assets/empty",
                                                       "assets/empty-deflated"}));

    const ZipIndex::Entry* entry = index.find("assets/deflated.bin");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->uncompressedSize, big.size());
    // Holds only if the entry really was deflated and the two size fields aren't swapped: the run
    // of 150000 equal bytes shrinks to almost nothing, which outweighs the half that barely
    // compresses.
    EXPECT_LT(entry->compressedSize, big.size());

    // Reused for all the reads below. When the empty entries are read it still holds the 300000
    // bytes of the big one, so the empty() checks also prove that a read replaces old contents
    // instead of appending.
    std::vector<unsigned char> out;
    ASSERT_TRUE(index.read("assets/stored.txt", out));
    EXPECT_EQ(asString(out), "plain stored text");
    ASSERT_TRUE(index.read("assets/deflated.bin", out));
    EXPECT_EQ(asString(out), big);
    ASSERT_TRUE(index.read("assets/empty", out));
    EXPECT_TRUE(out.empty());
    // A deflate stream takes up bytes even when it inflates to nothing, so here the compressed
    // size isn't zero while the output is, unlike the stored empty entry.
    ASSERT_TRUE(index.read("assets/empty-deflated", out));
    EXPECT_TRUE(out.empty());

    LogRecorder log;
    EXPECT_FALSE(index.contains("assets/missing"));
    EXPECT_FALSE(index.read("assets/missing", out));
    EXPECT_TRUE(log.contains("no entry assets/missing"));
}

TEST(ZipIndexTest, ReadsFromFileSameAsFromMemory) {
    testing::TempFolder folder;
    // Longer than one 65536-byte block, so the file read has to join two blocks correctly.
    const std::string content = testing::patternBytes(70000, 7);
    // The last argument 0 is zip's method number for stored, so the package mixes both kinds of
    // entry.
    testing::writeFile(folder.file("game.apk"), ZipBuilder().add("a", content).add("b", "bee", 0).build());
    ZipIndex index;
    ASSERT_TRUE(index.openFile(folder.file("game.apk")));
    std::vector<unsigned char> out;
    ASSERT_TRUE(index.read("a", out));
    EXPECT_EQ(asString(out), content);
    ASSERT_TRUE(index.read("b", out));
    EXPECT_EQ(asString(out), "bee");

    LogRecorder log;
    // A fresh index, so isOpen() below reflects the failed open and not the successful one above.
    ZipIndex missing;
    EXPECT_FALSE(missing.openFile(folder.file("absent.apk")));
    EXPECT_FALSE(missing.isOpen());
    EXPECT_FALSE(missing.openFile(folder.path()));  // a folder is no package
}

// Entries written by streaming tools carry zero sizes in the local header; the central directory's count.
TEST(ZipIndexTest, UsesCentralSizesWhenLocalHeaderDefersThem) {
    const std::string content = testing::patternBytes(5000, 3);
    const std::string bytes =
        ZipBuilder().add("streamed", content, ZipBuilder::kDeflated, ZipBuilder::kFlagDataDescriptor).build();
    ZipIndex index;
    ASSERT_TRUE(openBytes(index, bytes));
    std::vector<unsigned char> out;
    // Success depends on taking the sizes from the central directory; going by the local header's
    // zeros would give no content at all.
    ASSERT_TRUE(index.read("streamed", out));
    EXPECT_EQ(asString(out), content);
}

TEST(ZipIndexTest, DeliversFullBlocksExceptTheLast) {
    // Three whole blocks and a remainder: 3 * 65536 + 1234 = 197842 bytes.
    const size_t size = 3 * ZipIndex::kBlockSize + 1234;
    const std::string content = testing::patternBytes(size, 11);
    // Both methods must give the same block boundaries, though one copies bytes and the other
    // inflates them.
    for (const uint16_t method : {ZipBuilder::kStored, ZipBuilder::kDeflated}) {
        SCOPED_TRACE(method);
        const std::string bytes = ZipBuilder().add("big", content, method).build();
        ZipIndex index;
        ASSERT_TRUE(openBytes(index, bytes));
        std::vector<size_t> blocks;
        std::string joined;
        ASSERT_TRUE(index.read("big", [&](const unsigned char* data, size_t length) {
            blocks.push_back(length);
            joined.append(reinterpret_cast<const char*>(data), length);
            // Returning true asks for the next block; false would end the read as a failure.
            return true;
        }));
        // Spelled out as numbers, so a change of kBlockSize fails here and the list has to be
        // updated with it.
        EXPECT_EQ(blocks, (std::vector<size_t>{65536, 65536, 65536, 1234}));
        EXPECT_EQ(joined, content);
    }
}

TEST(ZipIndexTest, SinkCanAbortARead) {
    const std::string bytes = ZipBuilder().add("big", testing::patternBytes(200000)).build();
    ZipIndex index;
    ASSERT_TRUE(openBytes(index, bytes));
    int calls = 0;
    // The sink accepts the first block (1 < 2) and refuses the second (2 < 2 is false). The entry
    // would fill four blocks, 3 * 65536 + 3392 bytes, so a count of exactly 2 shows that nothing
    // is delivered after the refusal, and the read itself must report false.
    EXPECT_FALSE(index.read("big", [&](const unsigned char*, size_t) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST(ZipIndexTest, FindsEndRecordBehindTheLongestComment) {
    // The comment holds a look-alike end record signature, which must not be taken for the real one.
    std::string comment(65535, 'c');
    // A search backwards from the end of the file meets this signature before the real one. Its
    // comment length field would be the letters "cc", 0x6363 = 25443, while 65535 - 100 - 22 =
    // 65413 bytes follow such a record, so comparing that length with the bytes left tells it from
    // the real one.
    comment.replace(100, 4, std::string("PK\x05\x06", 4));
    const std::string bytes = ZipBuilder().add("x", "content").comment(comment).build();
    ZipIndex index;
    ASSERT_TRUE(openBytes(index, bytes));
    std::vector<unsigned char> out;
    ASSERT_TRUE(index.read("x", out));
    EXPECT_EQ(asString(out), "content");

    // Anything past the longest possible comment is not searched.
    LogRecorder log;
    ZipIndex padded;
    // The end record is 22 bytes and its comment at most 65535, so it can start no more than 65557
    // bytes before the end of the file. 70000 bytes of padding push it out of that range.
    EXPECT_FALSE(openBytes(padded, bytes + std::string(70000, '\0')));
    EXPECT_TRUE(log.contains("no end of central directory record"));
}

TEST(ZipIndexTest, KeepsTheFirstOfDuplicateNames) {
    const std::string bytes = ZipBuilder().add("same", "first").add("same", "second").build();
    ZipIndex index;
    LogRecorder log;
    ASSERT_TRUE(openBytes(index, bytes));
    // A duplicate doesn't make the archive unusable: opening succeeds, the name is listed once,
    // and the later entry is only mentioned in the log.
    EXPECT_EQ(index.names().size(), 1u);
    std::vector<unsigned char> out;
    ASSERT_TRUE(index.read("same", out));
    EXPECT_EQ(asString(out), "first");
    EXPECT_TRUE(log.contains("duplicate entry same"));
}

// One archive of two entries ("one" stored, "two" deflated), damaged in one field per case.
struct Damage {
    // Also becomes the test's name suffix, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Changes the archive in place. The layout holds offsets of the archive as built, so they no
    // longer fit once a case has changed the length of the bytes.
    std::function<void(std::string& bytes, const ZipBuilder::Layout& layout)> apply;
    bool opens;               // whether the central directory still indexes
    // Left "" where opens is false, since no read is tried then.
    const char* readEntry;    // entry whose read must fail when the archive opens
    // Tells apart cases that fail in the same way but for different reasons; rewording a message
    // in ZipIndex means changing it here too.
    const char* logMessage;   // part of the reason logged
};

// 20 bytes long and stored, so a changed byte in its data reaches the output directly and only the
// checksum can reveal it.
const std::string kOne = "stored entry content";
const std::string kTwo = testing::patternBytes(20000, 5);

class ZipDamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(ZipDamageTest, FailsClearlyWithoutCrashing) {
    const Damage& damage = GetParam();
    ZipBuilder::Layout layout;
    // Index 0 of the layout's header and data lists is "one", index 1 is "two"; the cases in the
    // table rely on this order.
    std::string bytes = ZipBuilder().add("one", kOne, ZipBuilder::kStored).add("two", kTwo).build(&layout);
    damage.apply(bytes, layout);

    LogRecorder log;
    ZipIndex index;
    // A heap copy of exactly the damaged size, so ASan sees any read past the end.
    std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    const bool opened = index.openMemory(exact.data(), exact.size());
    ASSERT_EQ(opened, damage.opens) << log.joined();
    if (opened) {
        std::vector<unsigned char> out;
        EXPECT_FALSE(index.read(damage.readEntry, out));
        // A checksum or size error can turn up after blocks have already been produced, so a
        // failed read must not leave partial contents behind.
        EXPECT_TRUE(out.empty());
        // The other entry is untouched by the damage and still reads.
        const std::string other = std::string(damage.readEntry) == "one" ? "two" : "one";
        EXPECT_TRUE(index.read(other, out)) << log.joined();
    }
    EXPECT_TRUE(log.contains(damage.logMessage)) << log.joined();
}

// Byte offsets within an end record, to be added to the layout's endRecord. The entry count is
// stored twice, and a case that changes only one copy makes the archive look split over several
// disks.
const size_t kEndEntriesOnDisk = 8, kEndTotalEntries = 10, kEndSize = 12, kEndOffset = 16, kEndComment = 20;
// Offsets from the start of a central directory header. Its fixed part is 46 bytes; the name,
// extra field and comment follow, and the comment's length sits at offset 32, which two cases
// write directly.
const size_t kCentralFlags = 8, kCentralMethod = 10, kCentralCrc = 16, kCentralCompressed = 20,
             kCentralUncompressed = 24, kCentralNameLength = 28, kCentralLocalOffset = 42;
// Offsets within a local header, whose fixed part is 30 bytes, so the name starts at offset 30.
const size_t kLocalNameLength = 26, kLocalExtraLength = 28;

// Cases with opens false break the end record or the directory's structure and are refused while
// indexing. The others open, because local headers, entry data, method, encryption and sizes are
// judged only when that entry is read, which keeps the second entry readable. Each case should
// pass the checks that come before the one it aims at, or another message is logged.
const Damage kDamages[] = {
    {"EmptyFile", [](std::string& b, const ZipBuilder::Layout&) { b.clear(); }, false, "",
     "too small to hold an end of central directory record"},
    {"TruncatedToHalf", [](std::string& b, const ZipBuilder::Layout&) { b.resize(b.size() / 2); }, false, "",
     "no end of central directory record"},
    {"TruncatedEndRecord", [](std::string& b, const ZipBuilder::Layout&) { b.pop_back(); }, false, "",
     "no end of central directory record"},
    {"CentralOffsetPastEnd",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set32(b, l.endRecord + kEndOffset, 0x7FFFFFF0); },
     false, "", "central directory lies outside the file"},
    {"CentralSizeTooLarge",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // 40 more bytes exceed the 22-byte end record behind the directory, so its recorded range
         // runs past the file itself.
         ZipBuilder::set32(b, l.endRecord + kEndSize, ZipBuilder::get32(b, l.endRecord + kEndSize) + 40);
     },
     false, "", "central directory lies outside the file"},
    {"CentralOffsetShifted",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Moves the start back while keeping the size, so the range still fits in the file and
         // only the signature check can notice.
         ZipBuilder::set32(b, l.endRecord + kEndOffset, static_cast<uint32_t>(l.centralDirectory - 10));
     },
     false, "", "bad central directory entry signature"},
    {"MoreEntriesThanWritten",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Both copies of the count are raised, or the multi-disk check would answer first. Three
         // headers need at least 3 * 46 = 138 bytes, but two entries with three-letter names fill
         // only 2 * 49 = 98.
         ZipBuilder::set16(b, l.endRecord + kEndEntriesOnDisk, 3);
         ZipBuilder::set16(b, l.endRecord + kEndTotalEntries, 3);
     },
     false, "", "central directory too small for its entry count"},
    {"SecondEntryCutShort",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // A comment on the first record leaves too few bytes for the second header.
         ZipBuilder::set16(b, l.centralHeaders[0] + 32, 10);
     },
     false, "", "central directory entry runs past its end"},
    {"MultiDisk",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set16(b, l.endRecord + kEndEntriesOnDisk, 1); },
     false, "", "multi-disk archives are not supported"},
    {"Zip64Markers",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set32(b, l.endRecord + kEndOffset, 0xFFFFFFFF); },
     false, "", "zip64 archives are not supported"},
    {"CommentLengthWrong",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set16(b, l.endRecord + kEndComment, 5); }, false,
     "", "no end of central directory record"},
    {"BadCentralSignature", [](std::string& b, const ZipBuilder::Layout& l) { b[l.centralHeaders[1]] = 'X'; }, false,
     "", "bad central directory entry signature"},
    {"NameLengthRunsPastEnd",
     [](std::string& b, const ZipBuilder::Layout& l) {
         ZipBuilder::set16(b, l.centralHeaders[1] + kCentralNameLength, 0xFFF0);
     },
     false, "", "entry name or extra field runs past the central directory"},
    {"EmptyName",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Keep the record length: the name's three bytes become a comment.
         ZipBuilder::set16(b, l.centralHeaders[1] + kCentralNameLength, 0);
         // 46 + 0 + 3 still makes 49 bytes, so the record ends where it did and only the missing
         // name is left to object to.
         ZipBuilder::set16(b, l.centralHeaders[1] + 32, 3);
     },
     false, "", "entry without a name"},
    {"LocalOffsetInsideCentralDirectory",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // The directory's own start is the first offset that no longer belongs to the entry data,
         // so this tests the exact limit.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralLocalOffset, static_cast<uint32_t>(l.centralDirectory));
     },
     false, "", "local header offset outside the entry data"},
    {"BadLocalSignature", [](std::string& b, const ZipBuilder::Layout& l) { b[l.localHeaders[1] + 1] = 'Q'; }, true,
     "two", "bad local header signature"},
    {"LocalOffsetPointsIntoData",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Still below the directory, so the archive opens; the read then finds compressed bytes
         // where the signature belongs.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralLocalOffset, static_cast<uint32_t>(l.data[1] + 5));
     },
     true, "two", "bad local header signature"},
    {"LocalNameLengthDiffers",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set16(b, l.localHeaders[1] + kLocalNameLength, 2); },
     true, "two", "local header name does not match the central directory"},
    {"LocalNameDiffers", [](std::string& b, const ZipBuilder::Layout& l) { b[l.localHeaders[1] + 30] = 'T'; }, true,
     "two", "local header name does not match the central directory"},
    {"LocalExtraRunsPastData",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Extra bytes come between the name and the data, so a length of 65535 moves the data's
         // start beyond the whole archive.
         ZipBuilder::set16(b, l.localHeaders[1] + kLocalExtraLength, 0xFFFF);
     },
     true, "two", "entry data runs past the end of the file data"},
    {"CompressedSizePastData",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // About 16 million bytes, far more than the archive holds, yet not 0xFFFFFFFF, which
         // would be taken as a zip64 marker.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralCompressed, 0x00FFFFFF);
     },
     true, "two", "entry data runs past the end of the file data"},
    {"BadCrcStored",
     [](std::string& b, const ZipBuilder::Layout& l) {
         ZipBuilder::set32(b, l.centralHeaders[0] + kCentralCrc, ZipBuilder::get32(b, l.centralHeaders[0] + kCentralCrc) ^ 1);
     },
     true, "one", "CRC-32 mismatch"},
    {"BadCrcDeflated",
     [](std::string& b, const ZipBuilder::Layout& l) {
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralCrc, ZipBuilder::get32(b, l.centralHeaders[1] + kCentralCrc) + 1);
     },
     true, "two", "CRC-32 mismatch"},
    {"StoredDataFlipped", [](std::string& b, const ZipBuilder::Layout& l) { b[l.data[0] + 3] ^= 0x20; }, true, "one",
     "CRC-32 mismatch"},
    {"DeflateStreamGarbage",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // 0xFF as the first byte: block type 3, which deflate reserves.
         b[l.data[1]] = static_cast<char>(0xFF);
     },
     true, "two", "corrupt deflate data"},
    {"DeflateStreamCut",
     [](std::string& b, const ZipBuilder::Layout& l) {
         const uint32_t size = ZipBuilder::get32(b, l.centralHeaders[1] + kCentralCompressed);
         // The shortened range still lies within the file, so the inflater starts normally and
         // runs out of input before the stream's end. The local header keeps the full size, which
         // shows that the directory's value is the one used.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralCompressed, size / 2);
     },
     true, "two", "deflate data ends early"},
    {"UncompressedSizeTooLarge",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // The stream ends properly after 20000 bytes, one short of the recorded 20001.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralUncompressed, static_cast<uint32_t>(kTwo.size() + 1));
     },
     true, "two", "inflated size differs from the recorded size"},
    {"UncompressedSizeTooSmall",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // One byte less than the stream yields: output has to stop at the recorded 19999 instead
         // of growing past it.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralUncompressed, static_cast<uint32_t>(kTwo.size() - 1));
     },
     true, "two", "inflates to more than the recorded size"},
    {"UncompressedSizeImpossible",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // Deflate can expand data at most about 1032 times, so the roughly 20000 compressed bytes
         // could give some 20 million, not the 4 billion recorded here.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralUncompressed, 0xF0000000);
     },
     true, "two", "recorded size is impossible for its compressed size"},
    {"StoredSizesDiffer",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // A stored entry is a plain copy, so its two sizes must agree; here they are 20 and 23.
         ZipBuilder::set32(b, l.centralHeaders[0] + kCentralUncompressed, static_cast<uint32_t>(kOne.size() + 3));
     },
     true, "one", "stored entry sizes differ"},
    {"UnsupportedMethod",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set16(b, l.centralHeaders[1] + kCentralMethod, 12); },
     true, "two", "unsupported compression method"},
    {"Encrypted",
     [](std::string& b, const ZipBuilder::Layout& l) { ZipBuilder::set16(b, l.centralHeaders[0] + kCentralFlags, 1); },
     true, "one", "encrypted entries are not supported"},
    {"Zip64EntrySizes",
     [](std::string& b, const ZipBuilder::Layout& l) {
         // In zip64 this value says that the real size is in an extra field. In one entry it
         // spoils only that entry, whereas the same marker in the end record stops the archive
         // from opening.
         ZipBuilder::set32(b, l.centralHeaders[1] + kCentralUncompressed, 0xFFFFFFFF);
     },
     true, "two", "zip64 sizes are not supported"},
};

INSTANTIATE_TEST_SUITE_P(Damages, ZipDamageTest, ::testing::ValuesIn(kDamages),
                         [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Every single-byte truncation of a small archive fails cleanly or reads correct data.
TEST(ZipIndexTest, EveryTruncationFailsCleanly) {
    const std::string bytes = ZipBuilder().add("a", "alpha alpha alpha", 0).add("b", testing::patternBytes(900)).build();
    LogRecorder quiet;
    // Stops one short of the full size. The end record comes last, so losing even a single byte
    // damages it, and none of the shortened archives may open.
    for (size_t size = 0; size < bytes.size(); ++size) {
        // Copied at exactly this length, so a read past the cut leaves the allocation instead of
        // landing on the rest of the archive.
        std::vector<unsigned char> exact(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
        ZipIndex index;
        EXPECT_FALSE(index.openMemory(exact.data(), exact.size())) << size;
    }
}

}  // namespace
}  // namespace engine
