// The two Lua modules of our own: "gzio" (gzip files in the manner of io) and "struct" (binary packing).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

#include "app/lua_gzio.h"
#include "app/lua_struct.h"
#include "engine/file_test_support.h"

namespace app {
namespace {

using engine::testing::readFile;
using engine::testing::TempFolder;
using engine::testing::writeFile;

// A bare Lua state with the standard libraries and both modules, and helpers that run code.
class LuaModulesTest : public ::testing::Test {
protected:
    // The standard libraries come first, because the hex helper and the test scripts rely on them.
    // Both module openers are called as plain C functions, so whatever they leave on the stack is
    // dropped with lua_settop before the first script runs.
    void SetUp() override {
        L = luaL_newstate();
        luaL_openlibs(L);
        luaopen_gzio(L);
        luaopen_struct(L);
        lua_settop(L, 0);
        // Bytes as hex, for comparing packed strings.
        run("function hex(s) return (s:gsub('.', function(c) return string.format('%02x', c:byte()) end)) end");
        lua_pushstring(L, folder.path().c_str());
        lua_setglobal(L, "DIR");
    }
    // Closing the state runs its remaining finalizers while the temporary folder still exists,
    // since the `folder` member is destroyed only after TearDown.
    void TearDown() override { lua_close(L); }

    // Runs code; its results joined by "," (tostring of each), or "error: <message>".
    std::string eval(const std::string& code) {
        // Everything above this index belongs to the code being run. Both ways out restore it, so
        // calls to eval do not pile up values on the stack.
        const int top = lua_gettop(L);
        // A script that does not compile skips the pcall, and either failure leaves its message on
        // top of the stack.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0) {
            std::string message = std::string("error: ") + lua_tostring(L, -1);
            lua_settop(L, top);
            return message;
        }
        std::string joined;
        lua_getglobal(L, "tostring");
        // tostring lies above the results, so the loop stops before the top: with top at 0 and two
        // results, they are at 1 and 2 and tostring is at 3. Each pass pops what it pushed, which
        // keeps that position fixed.
        for (int i = top + 1; i < lua_gettop(L); ++i) {
            lua_pushvalue(L, -1);
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            // The second condition keeps the comma after results that are empty texts: "" and "x"
            // give ",x", not "x".
            if (!joined.empty() || i > top + 1) joined += ",";
            joined += lua_tostring(L, -1);
            lua_pop(L, 1);
        }
        lua_settop(L, top);
        return joined;
    }
    // Only a result that begins with "error:" fails. Locals of one chunk are gone in the next, so
    // scripts pass values on through globals such as F or Seen.
    void run(const std::string& code) { ASSERT_EQ(eval(code).rfind("error:", 0), std::string::npos) << code; }

    lua_State* L = nullptr;
    TempFolder folder;
};

// --- gzio ---

TEST_F(LuaModulesTest, GzioWritesRealGzipAndReadsItBackInEveryFormat) {
    // The number is written as text, so the file holds "first line", "42 7.5e1 rest" and "last",
    // with no newline after the last.
    run("local f = assert(gzio.open(DIR .. '/a.gz', 'wb'))"
        "assert(f:write('first line\\n', 42, ' 7.5e1 rest\\n', 'last'))"
        "assert(f:close())");
    const std::string bytes = readFile(folder.file("a.gz"));
    // Checked with ASSERT so that the two signature bytes of a gzip file can be indexed below.
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);

    run("F = assert(gzio.open(DIR .. '/a.gz'))");
    // The order matters, as each read starts where the one before stopped. The two numbers leave "
    // rest" with its leading blank, and read(2) splits "last" into "la" and "st". At the end of
    // the file '*a' still gives an empty text, while a line, a number and read(0) give nil; before
    // the end, read(0) gives an empty text.
    const std::pair<const char*, const char*> reads[] = {
        {"F:read()", "first line"},
        {"F:read('*n', '*n')", "42,75"},
        {"F:read('*l')", " rest"},
        {"F:read(2)", "la"},
        {"F:read(0)", ""},
        {"F:read('*a')", "st"},
        {"F:read('*a')", ""},
        {"F:read('*l')", "nil"},
        {"F:read(0)", "nil"},
        {"F:read('*n')", "nil"},
    };
    for (const auto& [code, expected] : reads) EXPECT_EQ(eval(std::string("return ") + code), expected) << code;
    EXPECT_EQ(eval("return F:close()"), "true");
    EXPECT_EQ(eval("return tostring(F)"), "gzfile (closed)");
    // Reading a closed file raises an error, unlike the nil returned at the end of an open one.
    EXPECT_NE(eval("return F:read()").find("attempt to use a closed file"), std::string::npos);
}

TEST_F(LuaModulesTest, GzioLinesKeepZeroBytesAndLongLines) {
    const std::string longLine(20000, 'x');
    // The length 9 is given because the literal contains a zero byte, at which a plain conversion
    // to std::string would stop. The closing "end" has no newline and must still arrive as a line.
    writeFile(folder.file("b.gz"), engine::testing::gzipCompress(std::string("one\ntw\0o\n", 9) + longLine + "\nend"));
    run("Seen = {} for line in gzio.lines(DIR .. '/b.gz') do Seen[#Seen + 1] = line end");
    // The second line is "tw", a zero byte and "o", so its length is 4, not 2.
    EXPECT_EQ(eval("return #Seen, #Seen[2], Seen[2] == 'tw\\0o', #Seen[3], Seen[4]"), "4,4,true,20000,end");
    run("local f = gzio.open(DIR .. '/b.gz') N = 0 for line in f:lines() do N = N + 1 end "
        "Open = tostring(f) ~= 'gzfile (closed)' f:close()");
    EXPECT_EQ(eval("return N, Open"), "4,true") << "a file's own lines leave it open";
}

TEST_F(LuaModulesTest, GzioSeeksWhereZlibCan) {
    // Each digit equals its own offset, so the text read shows where the file stood. Position 4
    // plus two bytes read gives 6, moving on by 2 gives 8, and reading one more byte gives the 9
    // reported by seek().
    writeFile(folder.file("c.gz"), engine::testing::gzipCompress("0123456789"));
    run("F = gzio.open(DIR .. '/c.gz', 'rb')");
    EXPECT_EQ(eval("return F:seek('set', 4), F:read(2)"), "4,45");
    EXPECT_EQ(eval("return F:seek('cur', 2), F:read(1)"), "8,8");
    EXPECT_EQ(eval("return F:seek()"), "9");
    EXPECT_EQ(eval("return F:seek('set', 1), F:read(1)"), "1,1") << "backwards on reading files rewinds";
    EXPECT_EQ(eval("return F:seek('end')"), "nil,gzip files cannot seek from the end");
    run("F:close()");
}

TEST_F(LuaModulesTest, GzioFailuresAreReturnedLikeIo) {
    // Keeps only the first 30 bytes, so the gzip header is intact but the data breaks off. Reading
    // must then give nil and a message, not the part that could be unpacked.
    writeFile(folder.file("cut.gz"), engine::testing::gzipCompress(std::string(5000, 'a')).substr(0, 30));
    writeFile(folder.file("plain.txt"), "not compressed\n");
    // Failures take two forms. A missing file on open, a damaged file and a write to a reading
    // file return nil and a message, whereas a bad mode, a bad read format and a missing file
    // given to gzio.lines raise an error that pcall turns into false. Text that is not compressed
    // is no failure and is read as it stands.
    const std::pair<std::string, std::string> cases[] = {
        {"return gzio.open(DIR .. '/missing.gz')", "nil," + folder.file("missing.gz") + ": No such file or directory,2"},
        {"return pcall(gzio.open, DIR .. '/x.gz', 'r+')", "false,bad argument #2 to '?' (invalid mode)"},
        {"local f = gzio.open(DIR .. '/cut.gz') local s, err = f:read('*a') f:close() return s, err ~= nil", "nil,true"},
        {"local f = gzio.open(DIR .. '/plain.txt') local s = f:read() f:close() return s", "not compressed"},
        {"local f = gzio.open(DIR .. '/plain.txt') local r, e = f:write('x') f:close() return r, e",
         "nil,file is not open for writing"},
        {"return pcall(gzio.lines, DIR .. '/missing.gz')", "false," + folder.file("missing.gz") + ": No such file or directory"},
        {"local f = gzio.open(DIR .. '/plain.txt') local ok, e = pcall(f.read, f, '*x') f:close() return ok",
         "false"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(eval(code), expected) << code;
}

TEST_F(LuaModulesTest, GzioRoundTripsBinaryData) {
    // All 256 byte values repeated 400 times make 102400 bytes, so zeros and line ends are
    // covered. The 9 in the mode asks zlib for its strongest compression.
    run("local t = {} for i = 0, 255 do t[#t + 1] = string.char(i) end Data = string.rep(table.concat(t), 400)"
        "local f = gzio.open(DIR .. '/bin.gz', 'w9') f:write(Data) assert(f:flush()) f:close()"
        "f = gzio.open(DIR .. '/bin.gz') Back = f:read('*a') f:close()");
    EXPECT_EQ(eval("return #Back, Back == Data"), "102400,true");
}

// --- struct ---

struct PackCase {
    const char* format;
    const char* values;  // Lua expressions
    const char* bytes;   // hex
    // Results joined by commas as eval gives them; nullptr leaves out the unpacking half of the
    // check.
    const char* unpacked;
};

TEST_F(LuaModulesTest, StructPacksAndUnpacksEachFormatLetter) {
    // The number after "!" caps the alignment. In "!4 b i" the integer moves from offset 1 to 4,
    // giving 8 bytes; "!2 b i" moves it only to 2, giving 6; "b i" packs 5 bytes without a gap. In
    // "<i c0" the length 5 is used up by c0, so only "hello" is returned.
    const PackCase cases[] = {
        {"<i", "1", "01000000", "1"},
        {">i", "1", "00000001", "1"},
        {"<h", "-2", "feff", "-2"},
        {"<H", "65535", "ffff", "65535"},
        {"b", "-1", "ff", "-1"},
        {"B", "255", "ff", "255"},
        {"<l", "-1", "ffffffff", "-1"},  // 4 bytes, as on the devices
        {"<L", "4294967295", "ffffffff", "4294967295"},
        {"<T", "5", "05000000", "5"},
        {"<i3", "-2", "feffff", "-2"},
        {">I2", "258", "0102", "258"},
        {"<I8", "2^40", "0000000000010000", "1099511627776"},
        {"<i8", "-2^40", "0000000000ffffff", "-1099511627776"},
        {"<i2", "65537", "0100", "1"},  // wraps like a C cast
        {"<I", "-1", "ffffffff", "4294967295"},
        {"<d", "1.5", "000000000000f83f", "1.5"},
        {">f", "0.25", "3e800000", "0.25"},
        {"s", "'ab'", "616200", "ab"},
        {"c3", "'abcdef'", "616263", "abc"},
        {"c0", "'hello'", "68656c6c6f", nullptr},  // unpacking needs a length first
        {"<i c0", "5, 'hello'", "0500000068656c6c6f", "hello"},  // c0 takes the length just read
        {"< b x b", "1, 2", "010002", "1,2"},
        {"!4 b i", "1, 2", "0100000002000000", "1,2"},
        {"!2 b i", "1, 2", "010002000000", "1,2"},
        {"! b d", "1, 2", "01000000000000000000000000000040", "1,2"},
        {"b i", "1, 2", "0102000000", "1,2"},  // without "!" nothing is aligned
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.format);
        const std::string fmt = std::string("'") + c.format + "'";
        EXPECT_EQ(eval("return hex(struct.pack(" + fmt + ", " + c.values + "))"), c.bytes);
        if (!c.unpacked) continue;
        // Everything but the trailing next position.
        EXPECT_EQ(eval("local r = {struct.unpack(" + fmt + ", struct.pack(" + fmt + ", " + c.values + "))} "
                       "r[#r] = nil return unpack(r)"),
                  c.unpacked);
    }
}

TEST_F(LuaModulesTest, StructUnpackReturnsTheNextPositionAndHonoursInit) {
    // Positions count from 1, so after two bytes the next one is 3, returned behind the values.
    EXPECT_EQ(eval("return struct.unpack('bb', '\\1\\2\\3')"), "1,2,3");
    EXPECT_EQ(eval("return struct.unpack('bb', '\\1\\2\\3', 2)"), "2,3,4");
    // Position 4 is the "c" after the first zero. The text ends at the zero in position 6, which
    // is skipped, so the next position is 7.
    EXPECT_EQ(eval("return struct.unpack('s', 'ab\\0cd\\0', 4)"), "cd,7");
    // Position 4 is just past the three bytes and still allowed; 5 is refused in the bounds test
    // below.
    EXPECT_EQ(eval("return struct.unpack('', 'abc', 4)"), "4");
}

TEST_F(LuaModulesTest, StructSizeOfFixedFormats) {
    // '!4 b h b i' puts h at 2, the second b at 4 and i at 8, so it ends at 12. Without "!" the
    // sizes simply add up, as in 4 + 2 + 8 = 14.
    const std::pair<const char*, const char*> cases[] = {
        {"return struct.size('<i h d')", "14"},
        {"return struct.size('!8 b d')", "16"},
        {"return struct.size('!4 b h b i')", "12"},
        {"return struct.size('c10 x')", "11"},
        {"return pcall(struct.size, 's')", "false,bad argument #1 to '?' (option 's' has no fixed size)"},
        {"return pcall(struct.size, 'c0')", "false,bad argument #1 to '?' (option 'c0' has no fixed size)"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(eval(code), expected) << code;
}

TEST_F(LuaModulesTest, StructChecksBoundsAndSizes) {
    // The byte \255 read as 'b' is -1, so it checks that a negative length is refused as well as
    // the too large 9. 2147483647 is the largest 32-bit int, where a bounds check that adds to it
    // would wrap round. 0/0 is not a number and fails every ordered comparison, so a range check
    // has to be written to catch it.
    const std::pair<const char*, const char*> cases[] = {
        {"struct.unpack('<i', '\\1\\2\\3')", "data string too short"},
        {"struct.unpack('c10', 'abc')", "data string too short"},
        {"struct.unpack('b c0', '\\9ab')", "data string too short"},
        {"struct.unpack('b c0', '\\255ab')", "data string too short"},
        {"struct.unpack('c0', 'ab')", "format 'c0' needs a previous size"},
        {"struct.unpack('s', 'abc')", "unfinished string in data"},
        {"struct.unpack('!4 b i', '\\1\\0\\0')", "data string too short"},
        {"struct.unpack('b', 'abc', 5)", "initial position out of range"},
        {"struct.unpack('b', 'abc', 0)", "initial position out of range"},
        {"struct.unpack('c2147483647', 'abc')", "data string too short"},
        {"struct.pack('i9', 1)", "integral size 9 is out of limits [1,8]"},
        {"struct.pack('i0', 1)", "integral size 0 is out of limits [1,8]"},
        {"struct.pack('c99999999999', 'a')", "integral size overflow"},
        {"struct.pack('!3')", "alignment 3 is not a power of 2"},
        {"struct.pack('q')", "invalid format option 'q'"},
        {"struct.pack('i', 1e30)", "integer out of range"},
        {"struct.pack('i', 0/0)", "integer out of range"},
        {"struct.pack('s', 'a\\0b')", "string contains zeros"},
        {"struct.pack('c5', 'abc')", "string too short"},
        {"struct.pack('i')", "number expected, got no value"},
    };
    for (const auto& [code, message] : cases) {
        // The call is wrapped in a function so that pcall catches its error. Only part of the
        // message is compared, because Lua may put a position or an argument number before it.
        const std::string result = eval(std::string("return pcall(function() return ") + code + " end)");
        EXPECT_EQ(result.rfind("false,", 0), 0u) << code << " gave " << result;
        EXPECT_NE(result.find(message), std::string::npos) << code << " gave " << result;
    }
}

TEST_F(LuaModulesTest, StructFloatsSaturateOutsideTheirRange) {
    // 1e300 is far above the largest float, about 3.4e38, so it becomes infinity; the 5 is the
    // position after the four bytes.
    EXPECT_EQ(eval("return struct.unpack('<f', struct.pack('<f', 1e300))"), "inf,5");
    EXPECT_EQ(eval("return struct.unpack('<f', struct.pack('<f', -1e300))"), "-inf,5");
}

}  // namespace
}  // namespace app
