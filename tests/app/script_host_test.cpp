// ScriptHost: handler ids and calls, result conversions, the script searcher, execution, error traces.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/script_host.h"
#include "app/shell_test_support.h"
#include "bindings/tolua_runtime.h"
#include "engine/file_test_support.h"
#include "engine/file_utils.h"
#include "engine/message_box.h"
#include "engine/node.h"
#include "engine/ref.h"
#include "engine/script_engine.h"
#include "engine/touch.h"
#include "bindings/script_api.h"

namespace app {
namespace {

using engine::testing::LogRecorder;
using engine::testing::TempFolder;
using engine::testing::writeFile;

// An error handler that counts its calls and keeps the last message.
int g_errorCalls = 0;
// Both globals belong to the process, not to a host. SetUp clears them for each test, and
// replacing the host within a test keeps the count running.
std::string g_lastError;
// lua_isstring also accepts numbers, so an error value of 5 is kept as "5". For a table or nil
// lua_tostring would give a null pointer, which must not reach the std::string, hence the "?".
int countingErrorHandler(lua_State* L) {
    ++g_errorCalls;
    g_lastError = lua_isstring(L, 1) ? lua_tostring(L, 1) : "?";
    return 0;
}

// A current host whose script searcher reads "script/..." from a temporary folder.
class ScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The path callback is in place before the host exists, so every script lookup of the test
        // goes to the temporary folder from the start.
        testing::resolveScriptsFrom(folder);
        // The lambda captures this fixture, so it has to be taken out again before the fixture is
        // destroyed; the handler it replaces is kept for that.
        previousMessageBox = engine::setMessageBoxHandler(
            [this](const std::string& message, const std::string&) { messageBoxes.push_back(message); });
        host = newCurrentHost();
        // Cleared after the host is made, so the counts a test reads start with its own calls.
        g_errorCalls = 0;
        g_lastError.clear();
    }
    void TearDown() override {
        // The engine goes first: the host is released while the path callback and the message box
        // handler are still the test's own. No helper that uses L() may run after this.
        engine::ScriptEngineManager::shared().removeScriptEngine();
        engine::FileUtils::getInstance()->setMakeFullPathCallback(nullptr);
        engine::setMessageBoxHandler(previousMessageBox);
        // A message box that a test does not expect fails it here. The streamed front() is
        // evaluated only on failure, when the vector has an element.
        EXPECT_TRUE(messageBoxes.empty()) << messageBoxes.front();
    }

    // A new host made current; the manager holds the only reference.
    static ScriptHost* newCurrentHost() {
        ScriptHost* made = ScriptHost::create();
        EXPECT_NE(made, nullptr);
        engine::ScriptEngineManager::shared().setScriptEngine(made);
        // The drain has to follow setScriptEngine: it drops the reference that create() left to
        // the pool, and before the manager took its own that would be the last one. The returned
        // pointer is borrowed and dangles once the manager gets another engine or none.
        engine::AutoreleasePool::shared().drain();
        return made;
    }
    // Asks the current host on every use, so after `host = newCurrentHost()` the helpers below
    // work on the new state without further steps.
    lua_State* L() const { return host->getLuaState(); }

    // Registers the function that `code` returns as a handler, as a binding would.
    int handlerFor(const std::string& code) {
        EXPECT_EQ(luaL_loadstring(L(), code.c_str()), 0) << code;
        EXPECT_EQ(lua_pcall(L(), 0, 1, 0), 0) << code;
        // The chunk's one result, the function, is on top of the stack here. The id keeps the
        // function reachable, so popping it afterwards loses nothing and leaves the stack as it
        // was. An id of 0 would mean that the value was refused.
        const int handler = tolua_ref_function(L(), -1, 0);
        lua_pop(L(), 1);
        return handler;
    }
    // The value of a global as text ("nil" when absent).
    std::string global(const char* name) {
        lua_getglobal(L(), name);
        // Numbers come back as their text, since lua_isstring accepts them; the conversion changes
        // only the copy on the stack. Booleans and tables give "?", which is why the scripts in
        // these tests store tostring(ok) instead of ok.
        const std::string text = lua_isnil(L(), -1) ? "nil" : (lua_isstring(L(), -1) ? lua_tostring(L(), -1) : "?");
        lua_pop(L(), 1);
        return text;
    }
    void script(const std::string& name, const std::string& bytes) {
        const std::string path = folder.file("script/" + name);
        // The name may hold folders of its own: for "Nested/mod.lua" the cut at the last slash
        // creates script/Nested first. The bytes are written as given, so a precompiled chunk can
        // be stored as well as source text.
        engine::FileUtils::createDirectories(path.substr(0, path.rfind('/')));
        writeFile(path, bytes);
    }
    // Runs code that must succeed.
    void run(const std::string& code) { ASSERT_EQ(host->executeString(code.c_str()), 0) << code; }

    TempFolder folder;
    // Not owned. A test that replaces the current host must assign the new one here, or L() would
    // reach into a closed state.
    ScriptHost* host = nullptr;
    // Filled by the handler that SetUp installs; it must be empty again, or still, when TearDown
    // looks.
    std::vector<std::string> messageBoxes;
    engine::MessageBoxHandler previousMessageBox;
};

// Writes every argument as "type:value" into the global Args and returns the argument count.
const char* const kArgumentRecorder = R"(return function(...)
    local parts = {}
    for i = 1, select('#', ...) do
        local v = select(i, ...)
        parts[#parts + 1] = type(v) == 'userdata' and 'userdata' or (type(v) .. ':' .. tostring(v))
    end
    Args = table.concat(parts, ' ')
    return select('#', ...)
end)";

// --- state set-up ---

TEST_F(ScriptHostTest, NewStateCarriesTheRegistryEntriesGlobalsAndSearcher) {
    // Through this registry entry a C function that is handed nothing but a lua_State can get back
    // to the host that owns it.
    lua_getfield(L(), LUA_REGISTRYINDEX, "VeskLuaEngine");
    EXPECT_EQ(lua_touserdata(L(), -1), host);
    lua_pop(L(), 1);
    for (const char* table : {"tolua_refid_func_mapping", "tolua_refid_ptr_mapping", "tolua_refid_type_mapping"}) {
        lua_getfield(L(), LUA_REGISTRYINDEX, table);
        EXPECT_TRUE(lua_istable(L(), -1)) << table;
        lua_pop(L(), 1);
    }
    // Lua 5.1 starts with four package loaders: preload, the Lua path, the C path and the
    // all-in-one C loader. Five therefore means that the host added one; that it runs before the
    // path searchers is shown by the search path test.
    run("Kinds = type(_ErrorHandler) .. ' ' .. type(Log) .. ' ' .. #package.loaders .. ' ' .. "
        "tostring(package.loaders[2] ~= nil)");
    EXPECT_EQ(global("Kinds"), "function function 5 true");
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHostTest, EachPreloadedModuleCanBeRequiredFromAScript) {
    const char* const modules[] = {"socket.core", "ssl.context", "ssl.core", "ssl.x509", "mime.core",
                                   "zlib",        "gzio",        "struct",   "lpeg",     "bit"};
    for (const char* name : modules) {
        SCOPED_TRACE(name);
        lua_getglobal(L(), "package");
        lua_getfield(L(), -1, "preload");
        lua_getfield(L(), -1, name);
        // Looked up in package.preload before require runs, so the module is shown to be built in
        // and not read from a file. The pop of 3 removes package, preload and the function.
        EXPECT_TRUE(lua_iscfunction(L(), -1));
        lua_pop(L(), 3);
        run(std::string("Loaded = type(require '") + name + "')");
        EXPECT_EQ(global("Loaded"), "table");
    }
}

TEST_F(ScriptHostTest, LogWritesItsFirstArgumentAsText) {
    LogRecorder log;
    // Four calls make four lines. nil and true are written by name, although lua_tostring alone
    // gives null for both, and the second argument of the last call is dropped.
    run("Log('hello') Log(12) Log(nil) Log(true, 'ignored')");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"hello", "12", "nil", "true"}));
}

TEST_F(ScriptHostTest, SearchPathAndLoaderPositions) {
    // A module only in an added search path is found by Lua's own path searcher; one that is also
    // in script/ comes from there: the host's searcher runs before the path searchers.
    writeFile(folder.file("onlyInPath.lua"), "return 'from path'");
    writeFile(folder.file("both.lua"), "return 'from path'");
    script("both.lua", "return 'from script'");
    // Adds the temporary folder itself, one level above script/, so that onlyInPath.lua is out of
    // reach for the host's searcher and in reach for Lua's.
    host->addSearchPath(folder.path().c_str());
    run("A = require 'onlyInPath' B = require 'both'");
    EXPECT_EQ(global("A"), "from path");
    EXPECT_EQ(global("B"), "from script");

    host->addLuaLoader(nullptr);
    host->addLuaLoader([](lua_State* L) -> int {
        // A package loader answers with a function, which require then calls for the module's
        // value; so the chunk is only loaded here, not run. No folder has a both2 file, so this
        // loader answers wherever it stands in the list.
        luaL_loadstring(L, "return 'from the added loader'");
        return 1;
    });
    run("C = require 'both2'");
    EXPECT_EQ(global("C"), "from the added loader");
    // Five loaders of a new host and one added: the null loader took no place.
    run("N = #package.loaders");
    EXPECT_EQ(global("N"), "6");
}

// --- handler ids ---

TEST_F(ScriptHostTest, FirstHandlerIdOfTheProcessIsOne) {
    // A fresh process: the id counter belongs to the process, so only a new one can show its start.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test program anew for this one statement, with SetUp run
    // again, so the check also shows that making a host uses up no id. A wrong id can be read from
    // the exit code: 3 would give 103.
    EXPECT_EXIT(
        {
            const int id = handlerFor("return function() end");
            std::exit(id == 1 ? 0 : 100 + id);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ScriptHostTest, HandlerIdsContinueAcrossHostsAndStaleIdsCallNothing) {
    const int first = handlerFor("return function() return 5 end");
    const int second = handlerFor("return function() return 6 end");
    EXPECT_GT(first, 0);
    // Ids are handed out one after the other, with no gap. The later checks in this test build on
    // that.
    EXPECT_EQ(second, first + 1);
    host->SetErrorHandler(countingErrorHandler);
    EXPECT_EQ((host->Call<int, int, int>(first, 0)), 5);

    host->removeLuaHandler(first);
    EXPECT_EQ((host->Call<int, int, int>(first, 0)), 0);
    EXPECT_EQ(g_errorCalls, 1) << "a released handler is a call of nil, which reaches the error handler";
    // 0 is what tolua_ref_function gives for a refused value. Calling it behaves like calling a
    // released id: the result is 0 and the error handler is told.
    EXPECT_EQ((host->Call<int, int, int>(0, 0)), 0);
    EXPECT_EQ(g_errorCalls, 2);

    host = newCurrentHost();  // the next script phase
    host->SetErrorHandler(countingErrorHandler);
    EXPECT_EQ(handlerFor("return function() end"), second + 1) << "ids are never reset";
    // This depends on the counter going on: if a new host began at 1 again, an old id still held
    // somewhere could name an unrelated function of the new state. Here the new state knows only
    // second + 1, so the lookup gives nil.
    EXPECT_EQ(host->executeFunctionWithIntegerData(second, 1), 0) << "an id of the old state finds nothing";
    EXPECT_EQ(g_errorCalls, 3);
    EXPECT_NE(g_lastError.find("attempt to call a nil value"), std::string::npos) << g_lastError;
}

TEST_F(ScriptHostTest, RefFunctionRefusesIndicesBeyondTheStackAndNonFunctions) {
    lua_pushinteger(L(), 3);
    const int before = handlerFor("return function() end");
    // With one value on the stack, index 1 is valid but holds the number 3, index 5 lies above the
    // top and -5 below the bottom. Each is refused with 0.
    EXPECT_EQ(tolua_ref_function(L(), 1, 0), 0);
    EXPECT_EQ(tolua_ref_function(L(), 5, 0), 0);
    EXPECT_EQ(tolua_ref_function(L(), -5, 0), 0);
    lua_pop(L(), 1);
    EXPECT_EQ(handlerFor("return function() end"), before + 1) << "refused calls take no id";
}

// --- results and arguments ---

struct ResultCase {
    const char* returns;  // the handler's body
    int call;             // from Call and DoCall
    int byRefId;          // from executeFunctionByRefID
};

TEST_F(ScriptHostTest, HandlerResultsAsIntegersWithTheStackRestored) {
    // Numbers are cut toward zero, so 3.7 gives 3 and -3.7 gives -3. Values beyond int are held at
    // its limits and NaN becomes 0; a plain C++ cast is undefined for both. Of several results the
    // first counts. Only `true` tells the two ways apart: executeFunctionByRefID turns it into 1,
    // the others give 0 for it.
    const ResultCase cases[] = {
        {"return", 0, 0},
        {"return 'abc'", 0, 0},
        {"return true", 0, 1},
        {"return false", 0, 0},
        {"return 3.7", 3, 3},
        {"return -3.7", -3, -3},
        {"return '12'", 12, 12},  // a string that converts to a number counts as that number
        {"return 1e20", INT_MAX, INT_MAX},
        {"return -1e20", INT_MIN, INT_MIN},
        {"return 0/0", 0, 0},
        {"return 7, 8", 7, 7},
        {"return {}", 0, 0},
        {"error('boom')", 0, 0},
    };
    host->SetErrorHandler(countingErrorHandler);
    for (const ResultCase& c : cases) {
        SCOPED_TRACE(c.returns);
        const int handler = handlerFor(std::string("return function() ") + c.returns + " end");
        // A value that belongs to the caller. With it the depth check would also notice a call
        // that removes one entry too many, which an empty stack could not show as clearly.
        lua_pushstring(L(), "caller's value below");
        const int top = lua_gettop(L());
        EXPECT_EQ((host->Call<int, int, int>(handler, 1)), c.call);
        EXPECT_EQ(host->executeFunctionWithFloatData(handler, 1), c.call);
        EXPECT_EQ(lua_gettop(L()), top);

        // executeFunctionByRefID takes its arguments from the stack, unlike the calls above: the
        // depth goes from 1 to 3, and the call has to bring it back to 1, also in the row whose
        // handler fails.
        lua_pushinteger(L(), 1);
        lua_pushinteger(L(), 2);
        EXPECT_EQ(host->executeFunctionByRefID(handler, 2), c.byRefId);
        EXPECT_EQ(lua_gettop(L()), top) << "the caller's two values are gone";
        lua_settop(L(), 0);
    }
    // Only the row with error('boom') raises. Its handler runs three times, and the calls through
    // Call and executeFunctionWithFloatData count one each, while executeFunctionByRefID bypasses
    // the installed handler.
    EXPECT_EQ(g_errorCalls, 2) << "only Call and DoCall pass the error handler";
}

TEST_F(ScriptHostTest, ExecuteFunctionByRefIdPassesTheCallersValues) {
    const int handler = handlerFor(kArgumentRecorder);
    lua_pushstring(L(), "kept");
    lua_pushinteger(L(), 4);
    lua_pushstring(L(), "x");
    // The second argument says how many values on top of the stack belong to the call. The
    // recorder returns its argument count, so the result 2 shows that "kept" below them was not
    // passed along.
    EXPECT_EQ(host->executeFunctionByRefID(handler, 2), 2);
    EXPECT_EQ(global("Args"), "number:4 string:x");
    ASSERT_EQ(lua_gettop(L()), 1);
    EXPECT_STREQ(lua_tostring(L(), 1), "kept");
    // A handler that is not a function still removes the caller's values.
    lua_pushinteger(L(), 4);
    // The depth is 2 before this call and 1 after it. If a failed call left its arguments behind,
    // each call of a stale id would make the stack grow.
    EXPECT_EQ(host->executeFunctionByRefID(0, 1), 0);
    EXPECT_EQ(lua_gettop(L()), 1);
    lua_settop(L(), 0);
}

// One way of calling a handler. `count` is the number of arguments the recorder saw, which it
// returns, and `args` the text it left in the global Args.
struct ArgumentCase {
    const char* name;
    std::function<int(ScriptHost*, int handler)> call;
    int count;
    const char* args;
};

TEST_F(ScriptHostTest, EachCallFormPushesItsArgumentsByType) {
    engine::Node* node = engine::Node::create();
    // The float values are ones that binary holds exactly, such as 0.25 and 1.5. A float 0.1 would
    // reach Lua as a double and print as 0.10000000149012, so 0.1 is passed only as a double.
    const ArgumentCase cases[] = {
        {"one integer", [](ScriptHost* h, int f) { return h->Call<int, int, int>(f, 7); }, 1, "number:7"},
        {"three integers, a double and two floats",
         [](ScriptHost* h, int f) {
             // The first type is the result's; the others stand for the call's own values,
             // beginning with the handler id. Eight types thus go with seven values, of which Lua
             // sees six.
             return h->Call<int, int, int, int, int, double, float, float>(f, 1, 2, 3, 0.1, 0.25f, 0.5f);
         },
         6, "number:1 number:2 number:3 number:0.1 number:0.25 number:0.5"},
        {"integer data", [](ScriptHost* h, int f) { return h->executeFunctionWithIntegerData(f, -4); }, 1, "number:-4"},
        {"float data", [](ScriptHost* h, int f) { return h->executeFunctionWithFloatData(f, 1.5f); }, 1, "number:1.5"},
        {"boolean data", [](ScriptHost* h, int f) { return h->executeFunctionWithBooleanData(f, true); }, 1,
         "boolean:true"},
        {"two floats", [](ScriptHost* h, int f) { return h->executeFunctionWithTwoFloat(f, 1.5f, -2); }, 2,
         "number:1.5 number:-2"},
        {"schedule", [](ScriptHost* h, int f) { return h->executeSchedule(f, 0.25f); }, 1, "number:0.25"},
        {"target and float",
         [node](ScriptHost* h, int f) { return h->executeFunctionWithTargetAndFloat(f, node, 0.5f); }, 2,
         "userdata number:0.5"},
        {"no target", [](ScriptHost* h, int f) { return h->executeFunctionWithTargetAndFloat(f, nullptr, 0.5f); }, 2,
         "nil:nil number:0.5"},
        // The engine interface's typed form, as engine-side holders of handlers call it.
        {"typed arguments through the engine interface",
         [node](ScriptHost* h, int f) {
             // Called through the base class, as code that knows only the engine interface would.
             // The trailing null object arrives as nil and still counts, since select('#')
             // includes trailing nils: eight in all.
             engine::ScriptEngine* e = h;
             return e->callHandler(f, 3, 0.25f, 1.5, false, "name", std::string("a string"), node, nullptr);
         },
         8, "number:3 number:0.25 number:1.5 boolean:false string:name string:a string userdata nil:nil"},
        {"no arguments", [](ScriptHost* h, int f) { return static_cast<engine::ScriptEngine*>(h)->callHandler(f); }, 0,
         ""},
    };
    // The recorder writes a userdata without its value, because its text would hold an address
    // that changes from run to run.
    const int handler = handlerFor(kArgumentRecorder);
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The call has to come before the check of Args, which it overwrites; otherwise a row
        // would be compared with the text of the row before it.
        EXPECT_EQ(c.call(host, handler), c.count);
        EXPECT_EQ(global("Args"), c.args);
        EXPECT_EQ(lua_gettop(L()), 0);
    }
}

TEST_F(ScriptHostTest, TouchCallsPassTypeAndLocations) {
    engine::Touch* first = engine::Touch::create(3, 10, 20);
    // Moves the first touch, so its previous location differs from its current one and a mix-up of
    // the two would show. The second touch stays where it was made.
    first->setTouchInfo(3, 11, 22);
    engine::Touch* second = engine::Touch::create(5, 30, 40);
    const int handler = handlerFor(kArgumentRecorder);

    // As Lua writes numbers.
    auto n = [](float v) {
        char text[32];
        // %.14g is the number format of Lua 5.1, so the expected text is rounded exactly as
        // tostring rounds it.
        std::snprintf(text, sizeof text, "number:%.14g", static_cast<double>(v));
        return std::string(text);
    };
    // The expected locations are asked from the touch and not written as 11 and 22, so the test
    // holds whatever conversion getLocation applies.
    const engine::Point at = first->getLocation();
    // A single touch passes three values: the event type, x and y. Its id is not among them.
    EXPECT_EQ(host->executeTouchEvent(handler, engine::kTouchMoved, first), 3);
    EXPECT_EQ(global("Args"), "number:1 " + n(at.x) + " " + n(at.y));

    // Twelve is the type, five values for each of the two touches (id, x, y, previous x, previous
    // y) and a closing nil: 1 + 2 * 5 + 1.
    EXPECT_EQ(host->executeTouchesEvent(handler, engine::kTouchEnded, {first, second}), 12);
    const engine::Point was = first->getPreviousLocation();
    const engine::Point other = second->getLocation();
    EXPECT_EQ(global("Args"), "number:2 number:3 " + n(at.x) + " " + n(at.y) + " " + n(was.x) + " " + n(was.y) +
                                  " number:5 " + n(other.x) + " " + n(other.y) + " " + n(other.x) + " " +
                                  n(other.y) + " nil:nil");
    // Without touches only the type and the closing nil are left, and the handler is still called.
    EXPECT_EQ(host->executeTouchesEvent(handler, engine::kTouchBegan, {}), 2);
    EXPECT_EQ(global("Args"), "number:0 nil:nil");
    EXPECT_EQ(lua_gettop(L()), 0);
}

// --- executing ---

TEST_F(ScriptHostTest, ExecuteStringStatusAndErrorHandler) {
    host->SetErrorHandler(countingErrorHandler);
    EXPECT_EQ(host->executeString("X = 1 + 1"), 0);
    EXPECT_EQ(global("X"), "2");
    EXPECT_EQ(g_errorCalls, 0);

    EXPECT_NE(host->executeString("error('at run time')"), 0);
    EXPECT_EQ(g_errorCalls, 1);
    EXPECT_NE(g_lastError.find("at run time"), std::string::npos);

    EXPECT_NE(host->executeString("x = = 1"), 0);
    EXPECT_EQ(g_errorCalls, 1) << "compile errors skip the error handler";
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHostTest, ExecuteStringCollectsGarbageAfterwards) {
    // In Lua 5.1 __gc works only for userdata, which newproxy(true) makes together with a
    // metatable. The local is unreachable once the chunk ends, but its finalizer runs only when a
    // collection does; no later script here would trigger one.
    run("local p = newproxy(true) getmetatable(p).__gc = function() Collected = 'yes' end");
    EXPECT_EQ(global("Collected"), "yes");
}

TEST_F(ScriptHostTest, ExecuteGlobalFunctionReturnsItsResult) {
    host->SetErrorHandler(countingErrorHandler);
    run("function Update(dt) return 1 end");
    EXPECT_EQ(host->executeGlobalFunction("Update"), 1);
    // A missing function is a call of nil: it gives 0 and reaches the error handler. The result
    // alone cannot tell this from a function that returned 0.
    EXPECT_EQ(host->executeGlobalFunction("Missing"), 0);
    EXPECT_EQ(g_errorCalls, 1);
    EXPECT_EQ(lua_gettop(L()), 0);
}

TEST_F(ScriptHostTest, ExecuteScriptFileRunsWithoutTheErrorHandler) {
    host->SetErrorHandler(countingErrorHandler);
    // The byte order mark is no valid Lua and has to be skipped before compiling. The last hex
    // escape ends because R is no hex digit; text that starts with a letter from A to F would be
    // read as part of it.
    script("good.lua", "\xEF\xBB\xBFRan = 'good'");
    script("fails.lua", "error('inside')");
    script("broken.lua", "x = = 1");
    const std::string dir = folder.file("script/");
    EXPECT_EQ(host->executeScriptFile((dir + "good.lua").c_str()), 0);
    EXPECT_EQ(global("Ran"), "good");
    // Failing at run time, failing to compile and not being found all give 1 here, whereas
    // executeString passes on Lua's own status codes.
    EXPECT_EQ(host->executeScriptFile((dir + "fails.lua").c_str()), 1);
    EXPECT_EQ(host->executeScriptFile((dir + "broken.lua").c_str()), 1);
    EXPECT_EQ(host->executeScriptFile((dir + "missing.lua").c_str()), 1);
    EXPECT_EQ(g_errorCalls, 0);
    EXPECT_EQ(lua_gettop(L()), 0);
}

// The "[LUA ERROR]" lines of the log.
std::vector<std::string> luaErrors(const LogRecorder& log) {
    std::vector<std::string> errors;
    for (const std::string& line : log.lines()) {
        // rfind with position 0 tries only the start of the line, so it works as "starts with". A
        // trace holds line breaks but is one entry of the log.
        if (line.rfind("[LUA ERROR] ", 0) == 0) errors.push_back(line);
    }
    return errors;
}

TEST_F(ScriptHostTest, EveryErrorTheHostReportsIsLoggedOnceWithItsTraceAndCounted) {
    struct Case {
        const char* name;
        std::function<int()> call;
        int status;
        std::vector<const char*> logged;  // parts of the one "[LUA ERROR]" line
    };
    // The failing code sits in a named inner function so that its name must turn up in the trace.
    // That works only if the trace is taken before the stack unwinds. The inner call is no `return
    // deepInside()`, since a tail call would drop the calling frame.
    script("fails.lua", "local function deepInside() error('inside') end deepInside()");
    script("broken.lua", "x = = 1");
    const std::string dir = folder.file("script/");
    // The status depends on the way in: 1 for files, Lua's code for strings and 0 for a handler,
    // whose failure shows only in the log and the count.
    const Case cases[] = {
        {"a script file that fails",
         [&] { return host->executeScriptFile((dir + "fails.lua").c_str()); }, 1,
         {"fails.lua:1: inside", "stack traceback:", "deepInside"}},
        {"a script file that does not compile",
         [&] { return host->executeScriptFile((dir + "broken.lua").c_str()); }, 1,
         {"broken.lua:1:"}},
        {"a handler called by id that fails",
         [&] {
             return host->executeFunctionByRefID(
                 handlerFor("return function() local function handlerBody() error('boom') end handlerBody() end"), 0);
         },
         0, {"boom", "stack traceback:", "handlerBody"}},
        {"a string that does not compile", [&] { return host->executeString("x = = 1"); },
         LUA_ERRSYNTAX,
         {"[string \"x = = 1\"]:1:"}},
        {"a string that fails, through the default error handler",
         [&] { return host->executeString("error('at run time')"); }, LUA_ERRRUN,
         {"at run time", "stack traceback:"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count belongs to the manager and grows over the whole run, so each row compares it
        // with the value just before its call.
        const int before = engine::ScriptEngineManager::shared().scriptErrorCount();
        LogRecorder log;
        EXPECT_EQ(c.call(), c.status);
        const std::vector<std::string> errors = luaErrors(log);
        // Asserted, not just expected, because the lines below read errors[0].
        ASSERT_EQ(errors.size(), 1u) << log.joined();
        for (const char* part : c.logged) EXPECT_NE(errors[0].find(part), std::string::npos) << part << " in " << errors[0];
        EXPECT_EQ(engine::ScriptEngineManager::shared().scriptErrorCount(), before + 1);
        EXPECT_EQ(lua_gettop(L()), 0);
    }
    const int before = engine::ScriptEngineManager::shared().scriptErrorCount();
    LogRecorder log;
    // An error caught by the script's own pcall never gets to the host, so it must leave neither a
    // log line nor a count.
    run("local ok = pcall(error, 'caught by the script itself')");
    EXPECT_EQ(host->executeFunctionByRefID(handlerFor("return function() return 1 end"), 0), 1);
    EXPECT_TRUE(luaErrors(log).empty()) << log.joined();
    EXPECT_EQ(engine::ScriptEngineManager::shared().scriptErrorCount(), before) << "no error, nothing counted";
}

// --- the time bound of script calls ---

// A host made under a bound of 100 ms, with the default error handler: every error is logged and counted.
class ScriptTimeBoundTest : public ScriptHostTest {
protected:
    // The expected message below spells this value out as "100 ms", so the two have to change
    // together.
    static constexpr int kBoundMs = 100;
    void SetUp() override {
        // Set before the base class makes the host: a host takes its limit when it is created, and
        // a later change of the setting does not reach it.
        AppSettings::setScriptTimeLimitMs(kBoundMs);
        ScriptHostTest::SetUp();
        s_host = host;
    }
    void TearDown() override {
        s_host = nullptr;
        // Without the reset the hosts of later tests would be made under this short bound as well.
        AppSettings::resetToEnvironment();
        ScriptHostTest::TearDown();
    }
    // Calls back into the host from inside a script, as a binding's callback would.
    static int callHost(lua_State*) {
        // Runs a nested call on the state that is already busy with the outer script. Inner counts
        // these calls.
        s_host->executeString("Inner = (Inner or 0) + 1");
        return 0;
    }
    // A lua_CFunction is a plain function pointer and cannot capture the fixture, so callHost
    // finds the host here. It is set to the host made in SetUp, not to one a test makes later.
    static ScriptHost* s_host;
};
ScriptHost* ScriptTimeBoundTest::s_host = nullptr;

// Spins for 3 s of processor time unless it is stopped: without the bound every call below returns
// normally after it, with the bound each one fails after about 100 ms.
#define SPIN "local t = os.clock() while os.clock() - t < 3 do end"

TEST_F(ScriptTimeBoundTest, EveryWayIntoLuaIsStoppedPastTheBoundAndReportsAScriptError) {
    struct Case {
        const char* name;
        std::function<int()> call;
        int status;
        const char* position;  // where the message says the script was stopped
    };
    script("spin.lua", "\n" SPIN);
    lua_register(L(), "CallHost", callHost);
    // This only defines Spin and returns at once; the loop runs when a row below calls it.
    run("function Spin() " SPIN " end");
    // The last two rows are the hard ones. A script that wraps Spin in pcall catches the first
    // error, yet its own loop must be stopped too, so the error has to be raised again outside the
    // pcall. In the CallHost row each nested call is short, and only a bound that the outer call
    // keeps can end the loop.
    const Case cases[] = {
        {"a string", [&] { return host->executeString(SPIN); }, LUA_ERRRUN, "[string \"local t"},
        {"a script file", [&] { return host->executeScriptFile(folder.file("script/spin.lua").c_str()); }, 1,
         "spin.lua:2:"},
        {"a global function", [&] { return host->executeGlobalFunction("Spin"); }, 0, ":1:"},
        {"a handler", [&] { return host->Call<int, int, int>(handlerFor("return function(n) " SPIN " end"), 1); },
         0, ":1:"},
        {"a handler by id", [&] { return host->executeFunctionByRefID(handlerFor("return function() " SPIN " end"), 0); },
         0, ":1:"},
        {"a coroutine the call resumes", [&] { return host->executeString("coroutine.wrap(function() " SPIN " end)()"); },
         LUA_ERRRUN, ":1:"},
        {"a script that catches the error and goes on",
         [&] { return host->executeString("local t = os.clock() while os.clock() - t < 3 do pcall(Spin) end"); },
         LUA_ERRRUN, ":1:"},
        {"a script whose native callee calls back into Lua on every turn",
         [&] { return host->executeString("local t = os.clock() while os.clock() - t < 3 do CallHost() end"); },
         LUA_ERRRUN, ":1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int before = engine::ScriptEngineManager::shared().scriptErrorCount();
        LogRecorder log;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.call(), c.status);
        const auto took = std::chrono::steady_clock::now() - start;
        // Only the lower limit is checked against the clock. That the call was cut short at all
        // follows from the error, since a SPIN that runs to its end raises none.
        EXPECT_GE(took, std::chrono::milliseconds(kBoundMs)) << "not before the bound";
        const std::vector<std::string> errors = luaErrors(log);
        ASSERT_FALSE(errors.empty()) << log.joined();
        // Some ways in may report more than one error, for instance when a nested call is stopped
        // before the outer one. So the last entry is compared, and the count only has to have
        // grown.
        const std::string& last = errors.back();
        EXPECT_NE(last.find("script ran longer than 100 ms"), std::string::npos) << last;
        EXPECT_NE(last.find(c.position), std::string::npos) << last;
        EXPECT_NE(last.find("stack traceback:"), std::string::npos) << last;
        EXPECT_GE(engine::ScriptEngineManager::shared().scriptErrorCount(), before + 1);
        EXPECT_EQ(lua_gettop(L()), 0);
        // The next call runs under a bound of its own, checked at the usual spacing again.
        EXPECT_EQ(host->executeString("After = 1"), 0);
        EXPECT_EQ(lua_gethookcount(L()), ScriptHost::kInstructionsPerTimeCheck);
    }
    EXPECT_NE(global("Inner"), "nil") << "the nested calls ran, and did not restart the outer call's bound";
}

TEST_F(ScriptTimeBoundTest, TheBoundIsPerCallAndZeroTurnsItOff) {
    // Twenty calls of 20 ms each: together past a bound of 1 s, each far inside it.
    AppSettings::setScriptTimeLimitMs(1000);
    // A new host is needed for the new limit to count; the one from SetUp keeps its 100 ms.
    host = newCurrentHost();
    EXPECT_EQ(host->callTimeLimitMs(), 1000);
    LogRecorder log;
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(host->executeString("local t = os.clock() while os.clock() - t < 0.02 do end"), 0) << log.joined();
    }
    AppSettings::setScriptTimeLimitMs(0);
    host = newCurrentHost();
    // With a limit of 0 the state gets no hook at all, so scripts run without a regular time
    // check.
    EXPECT_EQ(lua_gethook(L()), nullptr) << "no bound, no hook";
    // 0.3 s is three times the bound this fixture starts with, so the loop would fail if the old
    // limit were still in force.
    EXPECT_EQ(host->executeString("local t = os.clock() while os.clock() - t < 0.3 do end"), 0) << log.joined();
    EXPECT_TRUE(luaErrors(log).empty()) << log.joined();
}

#undef SPIN

// --- state set-up under a memory budget ---

// An allocator that grants `left` more growths (negative: any number) and counts those it made.
struct AllocationBudget {
    // Counts down with each growth granted. At 0 every further growth is refused; a negative value
    // is never changed and so stands for no limit.
    long left = -1;
    long made = 0;
};

// Follows the contract of a Lua allocator: a new size of 0 frees the block and returns null. A new
// block arrives as a null pointer with old size 0, so it counts as a growth, and realloc then acts
// as malloc.
void* budgetedAlloc(void* data, void* block, size_t oldSize, size_t newSize) {
    auto* budget = static_cast<AllocationBudget*>(data);
    if (newSize == 0) {
        std::free(block);
        return nullptr;
    }
    // Lua relies on shrinking a block never failing, so only growths are charged to the budget and
    // may be refused. A refusal leaves the old block untouched, as Lua expects.
    if (newSize > oldSize) {
        if (budget->left == 0) return nullptr;
        if (budget->left > 0) --budget->left;
        ++budget->made;
    }
    return std::realloc(block, newSize);
}

TEST_F(ScriptHostTest, AHostWhoseScriptApiCannotBeRegisteredIsNotMade) {
    // What a state with the standard libraries takes, and what registering the API takes after it, on
    // this Lua: the same steps as the host's set-up, so the budgets below run out inside the registration.
    AllocationBudget measured;
    lua_State* bare = lua_newstate(budgetedAlloc, &measured);
    ASSERT_NE(bare, nullptr);
    luaL_openlibs(bare);
    const long libraries = measured.made;
    // Run through lua_cpcall so that an error during the registration comes back as a status;
    // outside a protected call Lua would panic and end the process.
    ASSERT_EQ(lua_cpcall(bare, [](lua_State* L) {
        bindings::RegisterScriptAPI(L);
        return 0;
    }, nullptr), 0);
    // `made` counts from the birth of the state, so the registration's share is what was added
    // after the libraries were open.
    const long registration = measured.made - libraries;
    lua_close(bare);
    // With at least 3 allocations the three limited budgets differ: for 3 they are libraries + 0,
    // + 1 and + 2. With 2, halfway and last would be the same case.
    ASSERT_GT(registration, 2);

    struct Case {
        const char* name;
        long budget;
        bool made;
    };
    // If the libraries took 1000 growths and the registration 400, the budgets would be 1000, 1200
    // and 1399, which refuse the registration's 1st, 201st and 400th growth.
    const Case cases[] = {
        {"out of memory at the registration's first allocation", libraries, false},
        {"out of memory halfway through the registration", libraries + registration / 2, false},
        {"out of memory at the registration's last allocation", libraries + registration - 1, false},
        {"no limit", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AllocationBudget budget;
        budget.left = c.budget;
        LogRecorder log;
        ScriptHost* made = ScriptHost::create(budgetedAlloc, &budget);
        EXPECT_EQ(made != nullptr, c.made) << log.joined();
        EXPECT_EQ(log.contains("ScriptHost: registering the script API failed: not enough memory"), !c.made)
            << log.joined();
        if (made) {
            // Registered: the API's classes are there.
            lua_getglobal(made->getLuaState(), "Director");
            EXPECT_TRUE(lua_istable(made->getLuaState(), -1));
            lua_pop(made->getLuaState(), 1);
            EXPECT_GT(budget.made, libraries + registration);
        }
        // This host was never made current, so the pool's reference is its last and the drain
        // closes its state. That must happen inside the loop turn, while `budget`, which the
        // state's allocator still uses, exists.
        engine::AutoreleasePool::shared().drain();
    }
}

// --- the script searcher ---

TEST_F(ScriptHostTest, SearcherFindsScriptsByTheirUnchangedNames) {
    // Precompiled form of a chunk, made by this Lua.
    ASSERT_EQ(luaL_loadstring(L(), "return 'compiled'"), 0);
    std::string compiled;
    // lua_dump hands the chunk over in pieces, so the writer appends; its 0 means go on. The
    // lambda captures nothing, as a C callback requires, and gets the string through the last
    // argument instead.
    lua_dump(L(), [](lua_State*, const void* p, size_t size, void* out) {
        static_cast<std::string*>(out)->append(static_cast<const char*>(p), size);
        return 0;
    }, &compiled);
    // lua_dump leaves the function on the stack.
    lua_pop(L(), 1);

    script("bom.lua", "\xEF\xBB\xBFreturn 'with a byte order mark'");
    script("twice.lua", "return 'source'");
    // Beside twice.lua this file must lose: the source comes before the compiled form, and the
    // .luac is used only when no .lua is there.
    script("twice.luac", compiled);
    script("onlyCompiled.luac", compiled);
    script("a.b.lua", "return 'dotted'");
    script("Nested/mod.lua", "return 'nested'");
    const std::pair<const char*, const char*> cases[] = {
        {"bom", "with a byte order mark"}, {"twice", "source"}, {"onlyCompiled", "compiled"},
        {"a.b", "dotted"},                 {"Nested/mod", "nested"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        // require keeps each result in package.loaded, so a name reaches the searcher only on its
        // first use. Every row needs a name of its own.
        run(std::string("Got = require '") + name + "'");
        EXPECT_EQ(global("Got"), expected);
    }
}

TEST_F(ScriptHostTest, SearcherFailuresLogOrRaiseTheirTexts) {
    LogRecorder log;
    run("local ok, err = pcall(require, 'nope') Ok = tostring(ok) Err = err");
    EXPECT_EQ(global("Ok"), "false");
    EXPECT_TRUE(log.contains("can not load script nope")) << log.joined();
    // For a missing file the searcher only logs and lets require ask the next loader, so the final
    // text is the one require itself puts together.
    EXPECT_NE(global("Err").find("module 'nope' not found"), std::string::npos) << "the other searchers ran";
    EXPECT_TRUE(messageBoxes.empty()) << "a missing script is not a failed read";

    script("bad.lua", "x = = 1");
    // A file that is found but does not compile ends the search: the error is raised at once, and
    // the other loaders are not asked.
    run("local ok, err = pcall(require, 'bad') Err = err");
    const std::string error = global("Err");
    EXPECT_EQ(error.rfind("error loading file script/bad.lua :\n\t", 0), 0u) << error;
    EXPECT_NE(error.find("\n\tscript/bad.lua:1:"), std::string::npos) << "the chunk is named after its file";

    // A running script's errors and traces name its file too.
    script("fails.lua", "local M = {}\nfunction M.go()\n  error('broken here')\nend\nreturn M");
    run("local ok, err = pcall(function() require('fails').go() end) Err = err");
    EXPECT_EQ(global("Err"), "script/fails.lua:3: broken here");
}

TEST_F(ScriptHostTest, DottedNamesAreLookedForAsGivenThenWithFolders) {
    script("both.name.lua", "return 'as given'");
    script("both/name.lua", "return 'in a folder'");
    script("only/folder.lua", "return 'in a folder'");
    // The file holds plain source text despite its ending: Lua tells source from precompiled code
    // by the first byte, not by the name.
    script("deep/er/mod.luac", "return 'compiled in a folder'");
    // "only.folder" and "only/folder" lead to the same file but are two keys in package.loaded, so
    // the second is searched for again and not answered from the first.
    const std::pair<const char*, const char*> cases[] = {
        {"both.name", "as given"},
        {"only.folder", "in a folder"},
        {"only/folder", "in a folder"},
        {"deep.er.mod", "compiled in a folder"},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        run(std::string("Got = require '") + name + "'");
        EXPECT_EQ(global("Got"), expected);
    }
    LogRecorder log;
    run("Ok = tostring(pcall(require, 'no.such'))");
    EXPECT_EQ(global("Ok"), "false");
    EXPECT_TRUE(log.contains("can not load script no.such")) << log.joined();
}

// The development folder: read before the package, named as the package's scripts are.
class ScriptFolderTest : public ScriptHostTest {
protected:
    void SetUp() override {
        ScriptHostTest::SetUp();
        // Set after the host exists, which works because the folder is looked up when a script is
        // searched for. The time limit, by contrast, must be set before.
        AppSettings::setScriptsFolder(scripts.path());
    }
    void TearDown() override {
        AppSettings::resetToEnvironment();
        ScriptHostTest::TearDown();
    }
    // The names carry no script/ in front: this folder stands for the package's script/ folder
    // itself.
    void folderScript(const std::string& name, const std::string& source) {
        const std::string path = scripts.file(name);
        engine::FileUtils::createDirectories(path.substr(0, path.rfind('/')));
        writeFile(path, source);
    }
    TempFolder scripts;
};

TEST_F(ScriptFolderTest, TheFolderComesBeforeThePackageAndNamesStayInside) {
    script("shadowed.lua", "return 'package'");
    script("packaged.lua", "return 'package'");
    script("a/b.lua", "return 'package, in a folder'");
    folderScript("shadowed.lua", "return 'folder'");
    folderScript("a.b.lua", "return 'folder, dotted'");
    folderScript("sub/mod.lua", "\xEF\xBB\xBFreturn 'folder, in a folder'");
    // For "a.b" the folder has a.b.lua and the package a/b.lua, so the folder must win even when
    // the two would match by different spellings of the name.
    const std::pair<const char*, const char*> cases[] = {
        {"shadowed", "folder"},
        {"packaged", "package"},
        {"a.b", "folder, dotted"},
        {"sub.mod", "folder, in a folder"},
    };
    LogRecorder log;
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        run(std::string("Got = require '") + name + "'");
        EXPECT_EQ(global("Got"), expected);
    }
    EXPECT_TRUE(log.contains("script: script/shadowed.lua from folder " + scripts.path())) << log.joined();
    EXPECT_TRUE(log.contains("script: script/sub/mod.lua from folder " + scripts.path())) << log.joined();

    // A name that would leave the folder is refused, wherever the file would be.
    writeFile(folder.file("outside.lua"), "Escaped = true");
    // The file just written lies beside the package's script/ folder, where "../outside" would
    // lead. The other names go down before they climb, start at the root, or end in the parent
    // step, so a check of the first characters alone would miss some.
    for (const char* name : {"../outside", "sub/../../outside", "/etc/passwd", "sub/.."}) {
        SCOPED_TRACE(name);
        // Cleared for each name, so a line logged for an earlier one cannot satisfy the checks
        // below.
        log.clear();
        run(std::string("Ok = tostring(pcall(require, '") + name + "'))");
        EXPECT_EQ(global("Ok"), "false");
        EXPECT_TRUE(log.contains(std::string("script: refused ") + name + ": the name leaves the script folder"))
            << log.joined();
        EXPECT_TRUE(log.contains(std::string("can not load script ") + name)) << log.joined();
    }
    // The failed require alone could come from a later error; the unset global shows that the
    // file's code never ran.
    EXPECT_EQ(global("Escaped"), "nil");
    log.clear();
    run("pcall(require, 'sub..mod')");  // two dots inside a name are no parent folder
    EXPECT_FALSE(log.contains("refused")) << log.joined();
}

TEST_F(ScriptFolderTest, AFolderScriptsErrorsNameItLikeThePackagesScript) {
    folderScript("bad.lua", "\nx = = 1");
    folderScript("fails.lua", "error('from the folder')");
    run("local ok, err = pcall(require, 'bad') Bad = err");
    EXPECT_EQ(global("Bad").rfind("error loading file script/bad.lua :\n\tscript/bad.lua:2:", 0), 0u) << global("Bad");
    run("local ok, err = pcall(require, 'fails') Fails = err");
    EXPECT_EQ(global("Fails"), "script/fails.lua:1: from the folder");
}

// --- error traces ---

int traceOfArguments(lua_State* L) {
    // The arguments stay on the Lua stack for GetStackTrace: the message first, then optionally
    // the thread to trace. The value on top afterwards becomes the result of Trace.
    ScriptHost::GetStackTrace(L);
    return 1;
}

TEST_F(ScriptHostTest, StackTraces) {
    lua_register(L(), "Trace", traceOfArguments);
    run("T = Trace('boom')");
    EXPECT_EQ(global("T").rfind("boom\nstack traceback:", 0), 0u) << global("T");

    run("T = Trace({})");
    EXPECT_EQ(global("T").rfind("(error object is not a string)\nstack traceback:", 0), 0u) << global("T");

    // The coroutine is suspended inside deepInside, so its own stack still has that frame. The
    // name would be missing if the trace were taken from the calling thread.
    run("local co = coroutine.create(function() local function deepInside() coroutine.yield() end deepInside() end) "
        "coroutine.resume(co) T = Trace('in a coroutine', co)");
    EXPECT_NE(global("T").find("deepInside"), std::string::npos) << global("T");

    // Without the debug library the message comes back unchanged instead of raising a second
    // error. This stays the last check, as the state has no debug table afterwards.
    run("debug = nil T = Trace('plain')");
    EXPECT_EQ(global("T"), "plain");
}

TEST_F(ScriptHostTest, DefaultErrorHandlerLogsTheTrace) {
    LogRecorder log;
    // Level 0 makes error() add no position, so the logged text can be compared from its very
    // start.
    EXPECT_NE(host->executeString("local function failing() error('broken', 0) end failing()"), 0);
    ASSERT_EQ(log.lines().size(), 1u) << log.joined();
    EXPECT_EQ(log.lines()[0].rfind("[LUA ERROR] broken\nstack traceback:", 0), 0u) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("failing"), std::string::npos);

    // A null handler does not turn error handling off; it selects LogStackTrace again.
    host->SetErrorHandler(nullptr);  // back to the default
    EXPECT_EQ(host->GetErrorHandler(), &ScriptHost::LogStackTrace);
}

}  // namespace
}  // namespace app
