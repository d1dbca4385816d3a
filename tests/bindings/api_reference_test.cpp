// The generated script API reference: every class, method and constant of the live Lua state has an
// entry, and the copy kept in the source tree is the one the build writes.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

// The reference's entries: "### Class X" sections with "| `name` |" rows, and the constants' rows.
struct Reference {
    std::map<std::string, std::set<std::string>> methods;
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

// A binding added without its entry fails the test above; this shows the check sees a missing name.
TEST_F(ApiReferenceTest, AMethodMissingFromTheReferenceIsFound) {
    const Reference reference = parseReference("## Classes\n### Class Node\n| `create` | class |\n"
                                               "## Constants\n| `kDragBegan` | |\n");
    EXPECT_EQ(reference.methods.at("Node").count("create"), 1u);
    EXPECT_EQ(reference.methods.at("Node").count("addChild"), 0u);
    EXPECT_EQ(reference.constants.count("kDragBegan"), 1u);
    EXPECT_EQ(reference.methods.count("Sprite"), 0u);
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
