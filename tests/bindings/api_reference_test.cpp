// The generated script API reference: every class, method and constant of the live Lua state has an
// entry, so has every function and field of the module tables (and every result callback the device
// services call), and the copy kept in the source tree is the one the build writes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "app/patch_scene.h"
#include "bindings/device_services.h"
#include "script_test_fixture.h"

namespace bindings {
namespace testing {
namespace {

std::string readFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The reference's entries: "### Class X" and "### Table X" sections with "| `name` |" rows, and the
// constants' rows.
struct Reference {
    std::map<std::string, std::set<std::string>> methods;
    std::map<std::string, std::set<std::string>> tables;
    std::set<std::string> constants;
};

Reference parseReference(const std::string& text) {
    Reference reference;
    std::istringstream lines(text);
    std::string line;
    std::set<std::string>* rows = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("### Class ", 0) == 0) {
            rows = &reference.methods[line.substr(10)];
        } else if (line.rfind("### Table ", 0) == 0) {
            rows = &reference.tables[line.substr(10)];
        } else if (line.rfind("## Constants", 0) == 0) {
            rows = &reference.constants;
        } else if (line.rfind("## ", 0) == 0) {
            rows = nullptr;
        } else if (rows && line.rfind("| `", 0) == 0) {
            const size_t end = line.find('`', 3);
            if (end != std::string::npos) rows->insert(line.substr(3, end - 3));
        }
    }
    return reference;
}

class ApiReferenceTest : public ScriptTest {
protected:
    // Runs a chunk that returns a string of lines and splits them.
    std::vector<std::string> lines(const std::string& code) {
        pushValueOf(code);
        std::vector<std::string> result;
        std::istringstream in(lua_isstring(L, -1) ? lua_tostring(L, -1) : "");
        lua_pop(L, 1);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// Lua: "Class method" for every function of every class table, "Class" alone for a class without any.
const char* const kBoundMethods =
    "(function()\n"
    "  local out = {}\n"
    "  for name, class in pairs(_G) do\n"
    "    if type(name) == 'string' and type(class) == 'table' and debug.getregistry()[class] == name then\n"
    "      out[#out + 1] = name\n"
    "      for key, value in pairs(class) do\n"
    "        if type(key) == 'string' and type(value) == 'function' and key:sub(1, 2) ~= '__'\n"
    "           and key ~= '.collector' then\n"
    "          out[#out + 1] = name .. ' ' .. key\n"
    "        end\n"
    "      end\n"
    "    end\n"
    "  end\n"
    "  return table.concat(out, '\\n')\n"
    "end)()";

TEST_F(ApiReferenceTest, EveryBoundClassMethodAndConstantHasAnEntry) {
    const Reference reference = parseReference(readFile(API_REFERENCE_BUILT));
    ASSERT_FALSE(reference.methods.empty()) << API_REFERENCE_BUILT;

    int classes = 0;
    int methods = 0;
    for (const std::string& entry : lines(kBoundMethods)) {
        const size_t space = entry.find(' ');
        const std::string cls = entry.substr(0, space);
        const auto section = reference.methods.find(cls);
        if (space == std::string::npos) {
            ++classes;
            EXPECT_NE(section, reference.methods.end()) << "class " << cls << " has no entry";
            continue;
        }
        ++methods;
        const std::string method = entry.substr(space + 1);
        if (section == reference.methods.end()) continue;
        EXPECT_EQ(section->second.count(method), 1u) << cls << ":" << method << " has no entry";
    }
    EXPECT_GT(classes, 100);
    EXPECT_GT(methods, 700);

    const std::vector<std::string> constants =
        lines("(function() local out = {}\n"
              "  for name, value in pairs(_G) do if type(value) == 'number' then out[#out + 1] = name end end\n"
              "  return table.concat(out, '\\n') end)()");
    EXPECT_GE(constants.size(), 24u);
    for (const std::string& name : constants) EXPECT_EQ(reference.constants.count(name), 1u) << name;
}

// Lua: "Table key" for every function, number and flag of every global table that is neither a class nor
// one of Lua's own libraries.
const char* const kModuleEntries =
    "(function()\n"
    "  local lua = {_G = true, string = true, table = true, math = true, io = true, os = true, debug = true,\n"
    "               coroutine = true, package = true}\n"
    "  local out = {}\n"
    "  for name, module in pairs(_G) do\n"
    "    if type(name) == 'string' and type(module) == 'table' and not lua[name]\n"
    "       and debug.getregistry()[module] == nil then\n"
    "      for key, value in pairs(module) do\n"
    "        local kind = type(value)\n"
    "        if type(key) == 'string' and (kind == 'function' or kind == 'number' or kind == 'boolean') then\n"
    "          out[#out + 1] = name .. ' ' .. key\n"
    "        end\n"
    "      end\n"
    "    end\n"
    "  end\n"
    "  return table.concat(out, '\\n')\n"
    "end)()";

// The module tables as the game phase has them: the SDK module and its prelude's tables, the ad-tracking
// modules and the device services.
TEST_F(ApiReferenceTest, EveryFunctionAndFieldOfTheModuleTablesHasAnEntry) {
    const Reference reference = parseReference(readFile(API_REFERENCE_BUILT));
    app::ScriptHost* host = app::PatchScene::InitializeLuaEngine(true);
    ASSERT_NE(host, nullptr);
    L = host->getLuaState();
    VeskFriendsLua deviceServices;
    deviceServices.VeskFriendsLuaInit(L, nullptr);

    std::map<std::string, int> entries;
    for (const std::string& entry : lines(kModuleEntries)) {
        const size_t space = entry.find(' ');
        const std::string table = entry.substr(0, space);
        ++entries[table];
        const auto section = reference.tables.find(table);
        if (section == reference.tables.end()) {
            if (entries[table] == 1) ADD_FAILURE() << "table " << table << " has no entry";
            continue;
        }
        EXPECT_EQ(section->second.count(entry.substr(space + 1)), 1u) << table << "." << entry.substr(space + 1)
                                                                      << " has no entry";
    }
    const std::pair<const char*, int> atLeast[] = {{"VeskSDK", 106}, {"VeskFriends", 58}, {"VeskAuthInfo", 7},
                                                   {"VeskAuthType", 8}, {"ZephMessageType", 2},
                                                   {"partytrack", 5},  {"adbrix", 7}};
    for (const auto& table : atLeast) EXPECT_GE(entries[table.first], table.second) << table.first;

    // The result callbacks are fields the scripts set: each one the device services look up is listed.
    ASSERT_EQ(run("seen = {}\n"
                  "setmetatable(VeskFriends, {__index = function(_, key) seen[#seen + 1] = key end})"),
              "");
    deviceServices.OnSelectPhotoResult(true);
    deviceServices.OnRevGeoCodingResult(1, "here");
    deviceServices.OnSendSMSResult(true);
    deviceServices.OnSendMMSResult(true);
    deviceServices.OnImageAddedToAlbum(true);
    deviceServices.OnRequestPermissionResult(true);
    deviceServices.OnManagePermissionResult(true);
    deviceServices.OnGooglePlayConnected(true, true);
    deviceServices.OnFacebookAppInviteResult(0, "sent");
    const std::vector<std::string> callbacks = lines("table.concat(seen, '\\n')");
    EXPECT_EQ(callbacks.size(), 9u);
    const auto listed = reference.tables.find("VeskFriends");
    ASSERT_NE(listed, reference.tables.end());
    for (const std::string& field : callbacks) EXPECT_EQ(listed->second.count(field), 1u) << "VeskFriends." << field;
}

// A binding added without its entry fails the tests above; this shows the checks see a missing name.
TEST_F(ApiReferenceTest, AMethodMissingFromTheReferenceIsFound) {
    const Reference reference = parseReference("## Classes\n### Class Node\n| `create` | class |\n"
                                               "## Module tables\n### Table VeskSDK\n| `login` | |\n"
                                               "## Constants\n| `kDragBegan` | |\n");
    EXPECT_EQ(reference.methods.at("Node").count("create"), 1u);
    EXPECT_EQ(reference.methods.at("Node").count("addChild"), 0u);
    EXPECT_EQ(reference.constants.count("kDragBegan"), 1u);
    EXPECT_EQ(reference.methods.count("Sprite"), 0u);
    EXPECT_EQ(reference.tables.at("VeskSDK").count("login"), 1u);
    EXPECT_EQ(reference.tables.at("VeskSDK").count("logout"), 0u);
    EXPECT_EQ(reference.tables.count("VeskSDK"), 1u);
    EXPECT_EQ(reference.methods.count("VeskSDK"), 0u);
    EXPECT_EQ(reference.tables.count("adbrix"), 0u);
}

TEST_F(ApiReferenceTest, TheCopyInTheSourceTreeIsTheOneTheBuildWrites) {
    const std::string built = readFile(API_REFERENCE_BUILT);
    ASSERT_FALSE(built.empty()) << API_REFERENCE_BUILT;
    EXPECT_TRUE(built == readFile(API_REFERENCE_COMMITTED))
        << "docs/api.md differs from the generated " << API_REFERENCE_BUILT << "; copy it over";
}

}  // namespace
}  // namespace testing
}  // namespace bindings
