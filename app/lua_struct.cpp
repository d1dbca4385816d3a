// The "struct" Lua module: struct.pack(fmt, ...), struct.unpack(fmt, data[, init]) and struct.size(fmt).
//
// Format letters: "<" little endian, ">" big endian, "!"[n] maximum alignment n (a power of 2; no
// number: the native maximum; without "!" nothing is aligned), " " ignored, "x" one padding byte,
// "b"/"B" signed/unsigned char, "h"/"H" short (2 bytes), "l"/"L" long and "T" size, 4 bytes each,
// "i"/"I"[n] integer of n bytes (1 to 8, default 4), "f" float, "d" double, "s" zero-terminated
// string, "c"[n] string of n bytes ("c0": the whole string when packing, the length given by the
// previous unpacked number when unpacking).
//
// "l", "L" and "T" are 4 bytes whatever the build: the game's scripts and data were made for a
// 32-bit device, so packed layouts must not change with the machine.
#include "lua_struct.h"

#include <lua.hpp>

#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr int kLongSize = 4;
constexpr int kMaxIntSize = 8;
// Alignment that "!" without a number selects: the strictest of the native scalar types.
constexpr size_t kNativeMaxAlign = alignof(double) > alignof(void*) ? alignof(double) : alignof(void*);

struct Header {
    bool little = true;  // the devices are little endian
    size_t align = 1;
};

bool isPowerOf2(size_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Reads a decimal count after a letter; `absent` when there is none.
size_t readCount(lua_State* L, const char** fmt, size_t absent) {
    if (!std::isdigit(static_cast<unsigned char>(**fmt))) return absent;
    size_t n = 0;
    do {
        const size_t digit = static_cast<size_t>(*(*fmt)++ - '0');
        if (n > (INT_MAX - digit) / 10) luaL_error(L, "integral size overflow");
        n = n * 10 + digit;
    } while (std::isdigit(static_cast<unsigned char>(**fmt)));
    return n;
}

// The size of one item, consuming its count; 0 for the letters that are not items.
size_t itemSize(lua_State* L, int letter, const char** fmt) {
    switch (letter) {
        case 'x': case 'b': case 'B': return 1;
        case 'h': case 'H': return 2;
        case 'l': case 'L': case 'T': return kLongSize;
        case 'f': return sizeof(float);
        case 'd': return sizeof(double);
        case 'c': return readCount(L, fmt, 1);
        case 'i': case 'I': {
            const size_t n = readCount(L, fmt, 4);
            if (n < 1 || n > kMaxIntSize) luaL_error(L, "integral size %d is out of limits [1,%d]", static_cast<int>(n), kMaxIntSize);
            return n;
        }
        default: return 0;
    }
}

// Padding before an item of `size` bytes at offset `offset`.
size_t padding(size_t offset, const Header& h, int letter, size_t size) {
    if (size == 0 || letter == 'c' || letter == 's') return 0;
    const size_t align = size < h.align ? size : h.align;
    if (!isPowerOf2(align)) return 0;
    return (align - (offset & (align - 1))) & (align - 1);
}

// Handles the letters that change the header or are ignored; raises an error for unknown ones.
void controlLetter(lua_State* L, int letter, const char** fmt, Header& h) {
    switch (letter) {
        case ' ': return;
        case '<': h.little = true; return;
        case '>': h.little = false; return;
        case '!': {
            const size_t a = readCount(L, fmt, kNativeMaxAlign);
            if (!isPowerOf2(a)) luaL_error(L, "alignment %d is not a power of 2", static_cast<int>(a));
            h.align = a;
            return;
        }
        default:
            luaL_argerror(L, 1, lua_pushfstring(L, "invalid format option '%c'", letter));
    }
}

void putInteger(luaL_Buffer* b, uint64_t value, bool little, size_t size) {
    char bytes[kMaxIntSize];
    for (size_t i = 0; i < size; ++i) {
        bytes[little ? i : size - 1 - i] = static_cast<char>(value & 0xff);
        value >>= 8;
    }
    luaL_addlstring(b, bytes, size);
}

uint64_t getInteger(const char* data, bool little, size_t size) {
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[little ? size - 1 - i : i]);
        value = (value << 8) | byte;
    }
    return value;
}

// The number at `arg` as the bits of an integer, wrapping like a C cast to a narrower type.
uint64_t integerArgument(lua_State* L, int arg) {
    const lua_Number n = luaL_checknumber(L, arg);
    // 2^64: numbers at or beyond it (or NaN) have no integer form to wrap.
    constexpr lua_Number kTwo64 = 18446744073709551616.0;
    if (!(n >= -kTwo64 / 2 && n < kTwo64)) luaL_argerror(L, arg, "integer out of range");
    if (n < 0) return static_cast<uint64_t>(static_cast<int64_t>(n));
    return static_cast<uint64_t>(n);
}

void putFloating(luaL_Buffer* b, const void* bytes, size_t size, bool little) {
    char out[sizeof(double)];
    std::memcpy(out, bytes, size);
    const uint16_t probe = 1;
    const bool nativeLittle = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    if (nativeLittle != little) {
        for (size_t i = 0; i < size / 2; ++i) std::swap(out[i], out[size - 1 - i]);
    }
    luaL_addlstring(b, out, size);
}

void getFloating(void* bytes, const char* data, size_t size, bool little) {
    char in[sizeof(double)];
    std::memcpy(in, data, size);
    const uint16_t probe = 1;
    const bool nativeLittle = *reinterpret_cast<const unsigned char*>(&probe) == 1;
    if (nativeLittle != little) {
        for (size_t i = 0; i < size / 2; ++i) std::swap(in[i], in[size - 1 - i]);
    }
    std::memcpy(bytes, in, size);
}

int pack(lua_State* L) {
    const char* fmt = luaL_checkstring(L, 1);
    Header h;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    int arg = 2;
    size_t offset = 0;
    while (*fmt) {
        const int letter = *fmt++;
        size_t size = itemSize(L, letter, &fmt);
        const size_t pad = padding(offset, h, letter, size);
        for (size_t i = 0; i < pad; ++i) luaL_addchar(&b, '\0');
        offset += pad;
        switch (letter) {
            case 'b': case 'B': case 'h': case 'H': case 'l': case 'L': case 'T': case 'i': case 'I':
                putInteger(&b, integerArgument(L, arg++), h.little, size);
                break;
            case 'x':
                luaL_addchar(&b, '\0');
                break;
            case 'f': {
                const double d = luaL_checknumber(L, arg++);
                // Beyond the float range the conversion is undefined: saturate to infinity as IEEE rounding would.
                const float f = std::isfinite(d) && std::fabs(d) > FLT_MAX ? (d > 0 ? HUGE_VALF : -HUGE_VALF)
                                                                            : static_cast<float>(d);
                putFloating(&b, &f, sizeof f, h.little);
                break;
            }
            case 'd': {
                const double d = luaL_checknumber(L, arg++);
                putFloating(&b, &d, sizeof d, h.little);
                break;
            }
            case 'c': {
                size_t length = 0;
                const char* s = luaL_checklstring(L, arg, &length);
                if (size == 0) size = length;
                luaL_argcheck(L, length >= size, arg, "string too short");
                luaL_addlstring(&b, s, size);
                ++arg;
                break;
            }
            case 's': {
                size_t length = 0;
                const char* s = luaL_checklstring(L, arg, &length);
                // The terminator is the only zero that unpack can tell from the data.
                luaL_argcheck(L, std::memchr(s, 0, length) == nullptr, arg, "string contains zeros");
                luaL_addlstring(&b, s, length);
                luaL_addchar(&b, '\0');
                size = length + 1;
                ++arg;
                break;
            }
            default:
                controlLetter(L, letter, &fmt, h);
                break;
        }
        offset += size;
    }
    luaL_pushresult(&b);
    return 1;
}

int unpack(lua_State* L) {
    const char* fmt = luaL_checkstring(L, 1);
    size_t length = 0;
    const char* data = luaL_checklstring(L, 2, &length);
    const lua_Number init = luaL_optnumber(L, 3, 1);
    luaL_argcheck(L, init >= 1 && init <= static_cast<lua_Number>(length) + 1, 3, "initial position out of range");
    size_t pos = static_cast<size_t>(init) - 1;
    Header h;
    int results = 0;
    while (*fmt) {
        const int letter = *fmt++;
        size_t size = itemSize(L, letter, &fmt);
        pos += padding(pos, h, letter, size);
        // Compared as "size > length - pos" so that huge counts cannot wrap around.
        if (pos > length || size > length - pos) luaL_argerror(L, 2, "data string too short");
        luaL_checkstack(L, 2, "too many results");
        switch (letter) {
            case 'b': case 'h': case 'l': case 'i': {
                uint64_t bits = getInteger(data + pos, h.little, size);
                if (size < 8 && (bits >> (size * 8 - 1)) != 0) bits |= ~uint64_t{0} << (size * 8);  // sign
                lua_pushnumber(L, static_cast<lua_Number>(static_cast<int64_t>(bits)));
                ++results;
                break;
            }
            case 'B': case 'H': case 'L': case 'T': case 'I':
                lua_pushnumber(L, static_cast<lua_Number>(getInteger(data + pos, h.little, size)));
                ++results;
                break;
            case 'x':
                break;
            case 'f': {
                float f;
                getFloating(&f, data + pos, sizeof f, h.little);
                lua_pushnumber(L, f);
                ++results;
                break;
            }
            case 'd': {
                double d;
                getFloating(&d, data + pos, sizeof d, h.little);
                lua_pushnumber(L, d);
                ++results;
                break;
            }
            case 'c': {
                if (size == 0) {
                    // "c0" takes its length from the number unpacked just before, which it consumes.
                    if (results == 0 || !lua_isnumber(L, -1)) luaL_error(L, "format 'c0' needs a previous size");
                    const lua_Number n = lua_tonumber(L, -1);
                    lua_pop(L, 1);
                    --results;
                    if (!(n >= 0) || n > static_cast<lua_Number>(length - pos)) luaL_argerror(L, 2, "data string too short");
                    size = static_cast<size_t>(n);
                }
                lua_pushlstring(L, data + pos, size);
                ++results;
                break;
            }
            case 's': {
                const void* end = std::memchr(data + pos, '\0', length - pos);
                if (!end) luaL_argerror(L, 2, "unfinished string in data");
                size = static_cast<size_t>(static_cast<const char*>(end) - (data + pos)) + 1;
                lua_pushlstring(L, data + pos, size - 1);
                ++results;
                break;
            }
            default:
                controlLetter(L, letter, &fmt, h);
                break;
        }
        pos += size;
    }
    lua_pushnumber(L, static_cast<lua_Number>(pos + 1));
    return results + 1;
}

int size(lua_State* L) {
    const char* fmt = luaL_checkstring(L, 1);
    Header h;
    size_t total = 0;
    while (*fmt) {
        const int letter = *fmt++;
        const size_t size = itemSize(L, letter, &fmt);
        luaL_argcheck(L, letter != 's', 1, "option 's' has no fixed size");
        luaL_argcheck(L, letter != 'c' || size != 0, 1, "option 'c0' has no fixed size");
        if (size == 0) controlLetter(L, letter, &fmt, h);
        const size_t pad = padding(total, h, letter, size);
        if (total > SIZE_MAX - pad - size) luaL_argerror(L, 1, "format size overflow");
        total += pad + size;
    }
    lua_pushnumber(L, static_cast<lua_Number>(total));
    return 1;
}

const luaL_Reg kFunctions[] = {{"pack", pack}, {"unpack", unpack}, {"size", size}, {nullptr, nullptr}};

}  // namespace

extern "C" int luaopen_struct(lua_State* L) {
    luaL_register(L, "struct", kFunctions);
    return 1;
}
