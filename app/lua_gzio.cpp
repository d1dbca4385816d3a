// The "gzio" Lua module over zlib's gzFile: gzio.open(path[, mode]) gives a file object with read,
// lines, write, seek, flush and close; gzio.lines(path) iterates over a file's lines. Like io, failures
// return nil and a message; using a closed file raises an error.
#include "lua_gzio.h"

#include <lua.hpp>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Gives Lua scripts gzip file objects: full userdata that hold a gzFile and share one registered
// metatable. Opening makes the userdata first and then the handle; the methods fetch the handle
// through checkOpen, and read passes its formats to helpers that each handle one kind of item. A
// null handle marks a closed file, and whatever closes the file also nulls the handle, so garbage
// collection does not close it again. Read and write failures return nil and a message, while
// wrong arguments raise a Lua error.
constexpr const char* kFileType = "gzio.file";
// Longest text "*n" reads as a number; longer runs of digits are not a number Lua can hold exactly anyway.
constexpr size_t kMaxNumberText = 200;

// Lives in memory owned by Lua, which runs no C++ destructor, so the struct stays plain and __gc
// does the closing.
struct GzFile {
    gzFile file;
    bool writing;
};

// Accepts a closed file too, which __gc and __tostring rely on. Any other value raises a Lua error
// and does not return.
GzFile* checkObject(lua_State* L, int index) {
    return static_cast<GzFile*>(luaL_checkudata(L, index, kFileType));
}

GzFile* checkOpen(lua_State* L, int index) {
    GzFile* f = checkObject(L, index);
    if (!f->file) luaL_error(L, "attempt to use a closed file");
    return f;
}

// nil plus "<what>: <reason>", as io does.
int failure(lua_State* L, const char* what, gzFile file) {
    // Saved first, because the Lua and zlib calls below may change errno.
    const int savedErrno = errno;
    lua_pushnil(L);
    int zerr = Z_OK;
    const char* message = file ? gzerror(file, &zerr) : nullptr;
    // Z_ERRNO means the cause lies in errno, not in zlib's own text. A failed open has no handle
    // to ask, so it comes here with a null message as well.
    if (zerr == Z_ERRNO || !message || !*message) message = savedErrno ? std::strerror(savedErrno) : "unknown error";
    if (what) {
        lua_pushfstring(L, "%s: %s", what, message);
    } else {
        lua_pushstring(L, message);
    }
    lua_pushinteger(L, savedErrno);
    return 3;
}

// zlib takes "r", "w" or "a", then "b", a compression level digit and a strategy letter; anything else
// (notably "+", which gzip files cannot do) is refused before zlib sees it.
bool validMode(const char* mode) {
    // An empty mode fails here, since its first character is the terminator. "rb9" passes the
    // whole check; "r+" is stopped at the '+'.
    if (mode[0] != 'r' && mode[0] != 'w' && mode[0] != 'a') return false;
    for (const char* c = mode + 1; *c; ++c) {
        if (!std::strchr("b0123456789fhRF", *c)) return false;
    }
    return true;
}

GzFile* newFile(lua_State* L) {
    auto* f = static_cast<GzFile*>(lua_newuserdata(L, sizeof(GzFile)));
    // Nulled before the metatable is attached, so collecting an object whose open failed closes
    // nothing.
    f->file = nullptr;
    f->writing = false;
    luaL_getmetatable(L, kFileType);
    lua_setmetatable(L, -2);
    return f;
}

int open(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    const char* mode = luaL_optstring(L, 2, "r");
    luaL_argcheck(L, validMode(mode), 2, "invalid mode");
    // Created before gzopen because allocating it can raise a memory error, which would leak a
    // handle that was already open.
    GzFile* f = newFile(L);
    errno = 0;
    f->file = gzopen(path, mode);
    if (!f->file) return failure(L, path, nullptr);
    f->writing = mode[0] != 'r';
    return 1;
}

// One line without its newline; false at the end of the file. Lines may hold zero bytes.
bool readLine(lua_State* L, gzFile file) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int c = gzgetc(file);
    // The end before any character still pushes "", which the caller must drop or replace. An
    // empty line also pushes "" but returns true. For "a\nb" the calls give "a", then "b", then
    // false.
    if (c < 0) {
        luaL_pushresult(&b);
        return false;
    }
    while (c >= 0 && c != '\n') {
        luaL_addchar(&b, static_cast<char>(c));
        c = gzgetc(file);
    }
    luaL_pushresult(&b);
    return true;
}

// Pushes one string of up to n bytes, even when it is empty, and returns whether any byte came. On
// a ten-byte file, calls with n = 4 give 4, 4 and 2 bytes, then false. A read error also ends the
// loop; readFormats finds it through gzerror.
bool readChars(lua_State* L, gzFile file, size_t n) {
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    size_t total = 0;
    while (n > 0) {
        // luaL_prepbuffer offers room for LUAL_BUFFERSIZE bytes, so no piece may be larger.
        const size_t chunk = n < LUAL_BUFFERSIZE ? n : LUAL_BUFFERSIZE;
        char* p = luaL_prepbuffer(&b);
        const int got = gzread(file, p, static_cast<unsigned>(chunk));
        if (got <= 0) break;
        luaL_addsize(&b, static_cast<size_t>(got));
        total += static_cast<size_t>(got);
        n -= static_cast<size_t>(got);
    }
    luaL_pushresult(&b);
    return total > 0;
}

// A decimal number: optional sign, digits, fraction and exponent. The first character that does not
// fit is put back.
bool readNumber(lua_State* L, gzFile file) {
    // c is always the one character read but not yet used, so a single gzungetc at the end is
    // enough. From "1.5e3x" this collects "1.5e3", puts 'x' back and pushes 1500.
    int c = gzgetc(file);
    while (c >= 0 && std::isspace(c)) c = gzgetc(file);
    char text[kMaxNumberText + 1];
    size_t n = 0;
    auto take = [&](bool (*accepts)(int)) {
        bool took = false;
        while (c >= 0 && n < kMaxNumberText && accepts(c)) {
            text[n++] = static_cast<char>(c);
            c = gzgetc(file);
            took = true;
        }
        return took;
    };
    auto isSign = [](int ch) { return ch == '+' || ch == '-'; };
    auto isDigit = [](int ch) { return std::isdigit(ch) != 0; };
    if (c >= 0 && isSign(c) && n < kMaxNumberText) {
        text[n++] = static_cast<char>(c);
        c = gzgetc(file);
    }
    bool digits = take(isDigit);
    if (c == '.' && n < kMaxNumberText) {
        text[n++] = '.';
        c = gzgetc(file);
        // take() stands first so that it runs even when digits is already true; the other way
        // round, the fraction in "1.5" would be left unread. Digits on either side of the point
        // will do: "5." and ".5" pass, "." does not.
        digits = take(isDigit) || digits;
    }
    if (digits && (c == 'e' || c == 'E') && n < kMaxNumberText) {
        text[n++] = static_cast<char>(c);
        c = gzgetc(file);
        if (c >= 0 && isSign(c) && n < kMaxNumberText) {
            text[n++] = static_cast<char>(c);
            c = gzgetc(file);
        }
        take(isDigit);
    }
    if (c >= 0) gzungetc(c, file);
    text[n] = '\0';
    char* end = nullptr;
    const double value = digits ? std::strtod(text, &end) : 0;
    // strtod must use the whole text. "1e" has n = 2 but strtod stops after the 1, so it fails,
    // and the characters already taken stay consumed.
    if (!digits || end != text + n) return false;
    lua_pushnumber(L, value);
    return true;
}

// Reads by the formats at first..top; results as io's read: nil for the first format that fails.
int readFormats(lua_State* L, gzFile file, int first) {
    const int last = lua_gettop(L);
    if (first > last) {
        if (!readLine(L, file)) {
            lua_pop(L, 1);
            lua_pushnil(L);
        }
        return 1;
    }
    // Room for one result per format, plus spare slots for the string buffers, which keep their
    // pieces on the stack.
    luaL_checkstack(L, last - first + 1 + LUA_MINSTACK, "too many arguments");
    bool ok = true;
    int n = first;
    // Each format pushes exactly one value and n also advances past the one that fails, so n -
    // first is the number of results, the final nil included.
    for (; n <= last && ok; ++n) {
        if (lua_type(L, n) == LUA_TNUMBER) {
            const lua_Number count = lua_tonumber(L, n);
            luaL_argcheck(L, count >= 0, n, "invalid count");
            if (count == 0) {
                // Like io: "" before the end of the file, nil at it.
                const int c = gzgetc(file);
                if (c >= 0) gzungetc(c, file);
                ok = c >= 0;
                lua_pushliteral(L, "");
            } else {
                // The cap keeps the conversion to size_t defined for counts such as 1e30.
                ok = readChars(L, file, count > static_cast<lua_Number>(SIZE_MAX / 2) ? SIZE_MAX / 2 : static_cast<size_t>(count));
            }
            continue;
        }
        const char* format = luaL_checkstring(L, n);
        luaL_argcheck(L, format[0] == '*', n, "invalid option");
        // Just the letter after the star is looked at, so "*line" works like "*l".
        switch (format[1]) {
            case 'n':
                ok = readNumber(L, file);
                if (!ok) lua_pushnil(L);
                break;
            case 'l':
                ok = readLine(L, file);
                break;
            case 'a':
                // The result is ignored: at the end of the file "*a" succeeds with "", as in io.
                readChars(L, file, SIZE_MAX / 2);
                ok = true;
                break;
            default:
                return luaL_argerror(L, n, "invalid format");
        }
    }
    int zerr = Z_OK;
    // A clean end of file leaves Z_OK. On an error the three values of failure() are returned and
    // what earlier formats read is dropped.
    gzerror(file, &zerr);
    // Damaged or cut-off data is an error, not an early end of the file.
    if (zerr != Z_OK) return failure(L, nullptr, file);
    if (!ok) {
        lua_pop(L, 1);
        lua_pushnil(L);
    }
    return n - first;
}

int fileRead(lua_State* L) {
    GzFile* f = checkOpen(L, 1);
    return readFormats(L, f->file, 2);
}

int linesIterator(lua_State* L) {
    // The upvalue keeps the file object alive during the loop. No type check is needed, as both
    // callers of pushLinesIterator pass a real file object.
    auto* f = static_cast<GzFile*>(lua_touserdata(L, lua_upvalueindex(1)));
    if (!f->file) return luaL_error(L, "file is already closed");
    if (readLine(L, f->file)) return 1;
    if (lua_toboolean(L, lua_upvalueindex(2))) {
        // gzio.lines owns the file: it ends with the lines.
        gzclose(f->file);
        f->file = nullptr;
    }
    // No result reads as nil in a generic for, which ends the loop.
    return 0;
}

void pushLinesIterator(lua_State* L, int fileIndex, bool closeAtEnd) {
    lua_pushvalue(L, fileIndex);
    lua_pushboolean(L, closeAtEnd);
    lua_pushcclosure(L, linesIterator, 2);
}

int fileLines(lua_State* L) {
    checkOpen(L, 1);
    pushLinesIterator(L, 1, false);
    return 1;
}

int lines(lua_State* L) {
    const char* path = luaL_checkstring(L, 1);
    GzFile* f = newFile(L);
    errno = 0;
    f->file = gzopen(path, "rb");
    // Raises instead of returning nil, because a for loop would otherwise try to call that nil.
    if (!f->file) return luaL_error(L, "%s: %s", path, errno ? std::strerror(errno) : "cannot open");
    pushLinesIterator(L, lua_gettop(L), true);
    return 1;
}

int fileWrite(lua_State* L) {
    GzFile* f = checkOpen(L, 1);
    if (!f->writing) {
        lua_pushnil(L);
        lua_pushliteral(L, "file is not open for writing");
        return 2;
    }
    const int last = lua_gettop(L);
    bool ok = true;
    for (int i = 2; i <= last && ok; ++i) {
        if (lua_type(L, i) == LUA_TNUMBER) {
            char text[64];
            const int n = std::snprintf(text, sizeof text, LUA_NUMBER_FMT, lua_tonumber(L, i));
            // n is both the length to write and the count gzwrite must return; a smaller count is
            // a failure.
            ok = n > 0 && gzwrite(f->file, text, static_cast<unsigned>(n)) == n;
        } else {
            size_t length = 0;
            const char* s = luaL_checklstring(L, i, &length);
            // gzwrite takes an unsigned count: write huge strings in slices.
            while (ok && length > 0) {
                const unsigned slice = length > (1u << 30) ? (1u << 30) : static_cast<unsigned>(length);
                // A slice of at most 1 << 30 bytes also fits in int, the type gzwrite returns. A 3
                // GiB string goes out in three slices.
                ok = gzwrite(f->file, s, slice) == static_cast<int>(slice);
                s += slice;
                length -= slice;
            }
        }
    }
    if (!ok) return failure(L, nullptr, f->file);
    lua_pushboolean(L, 1);
    return 1;
}

int fileSeek(lua_State* L) {
    static const char* const kWhenceNames[] = {"set", "cur", "end", nullptr};
    GzFile* f = checkOpen(L, 1);
    const int whence = luaL_checkoption(L, 2, "cur", kWhenceNames);
    const lua_Number offset = luaL_optnumber(L, 3, 0);
    // Half the offset type's range keeps the conversion defined.
    const lua_Number limit = static_cast<lua_Number>(std::numeric_limits<z_off_t>::max() / 2);
    // NaN fails both comparisons and is refused too.
    luaL_argcheck(L, offset > -limit && offset < limit, 3, "offset out of range");
    if (whence == 2) {
        lua_pushnil(L);
        lua_pushliteral(L, "gzip files cannot seek from the end");
        return 2;
    }
    errno = 0;
    // Offsets count uncompressed bytes. With no arguments this moves by 0 from the current place,
    // so seek() reports the position.
    const z_off_t at = gzseek(f->file, static_cast<z_off_t>(offset), whence == 0 ? SEEK_SET : SEEK_CUR);
    if (at < 0) {
        lua_pushnil(L);
        lua_pushliteral(L, "cannot seek there (gzip files seek forward when writing, and not before the start)");
        return 2;
    }
    lua_pushnumber(L, static_cast<lua_Number>(at));
    return 1;
}

int fileFlush(lua_State* L) {
    GzFile* f = checkOpen(L, 1);
    // A sync flush pushes out all pending data but costs compression when done often. For a file
    // opened for reading, flush does nothing and returns true.
    if (f->writing && gzflush(f->file, Z_SYNC_FLUSH) != Z_OK) return failure(L, nullptr, f->file);
    lua_pushboolean(L, 1);
    return 1;
}

int fileClose(lua_State* L) {
    GzFile* f = checkOpen(L, 1);
    const int status = gzclose(f->file);
    // gzclose releases the handle even when it reports an error, so it is cleared before the
    // status is examined. Buffered output is written during the close, so a full disk may show up
    // first here.
    f->file = nullptr;
    if (status != Z_OK) {
        lua_pushnil(L);
        // gzerror needs an open handle, so the text comes from the status code alone.
        lua_pushstring(L, status == Z_ERRNO ? std::strerror(errno) : zError(status));
        return 2;
    }
    lua_pushboolean(L, 1);
    return 1;
}

// Closes files the script left open; a failure has nobody to go to and is dropped. Clearing the
// handle keeps a second run harmless, as a script can also call f:__gc() itself.
int fileGc(lua_State* L) {
    GzFile* f = checkObject(L, 1);
    if (f->file) {
        gzclose(f->file);
        f->file = nullptr;
    }
    return 0;
}

int fileToString(lua_State* L) {
    GzFile* f = checkObject(L, 1);
    if (f->file) {
        lua_pushfstring(L, "gzfile (%p)", static_cast<void*>(f));
    } else {
        lua_pushliteral(L, "gzfile (closed)");
    }
    return 1;
}

const luaL_Reg kFileMethods[] = {{"read", fileRead},   {"lines", fileLines}, {"write", fileWrite},
                                 {"seek", fileSeek},   {"flush", fileFlush}, {"close", fileClose},
                                 {"__gc", fileGc},     {"__tostring", fileToString}, {nullptr, nullptr}};

const luaL_Reg kFunctions[] = {{"open", open}, {"lines", lines}, {nullptr, nullptr}};

}  // namespace

extern "C" int luaopen_gzio(lua_State* L) {
    luaL_newmetatable(L, kFileType);
    lua_pushvalue(L, -1);
    // The metatable is its own __index, so methods and metamethods can share kFileMethods.
    lua_setfield(L, -2, "__index");
    luaL_register(L, nullptr, kFileMethods);
    lua_pop(L, 1);
    // Sets the global gzio and leaves its table on the stack as the result for require. The
    // metatable was popped first so that this table is on top.
    luaL_register(L, "gzio", kFunctions);
    return 1;
}
