// Output files of the publishing tool: whole files written under temporary names and renamed into place.
#pragma once

#include <string>
#include <vector>

namespace tools {

// Flushes `temporary` to disk, renames it to `target` and flushes the folder, so a crash leaves either
// the old target or the whole new one.
bool commitFile(const std::string& temporary, const std::string& target, std::string& error);

// Writes bytes to path (creating its folders) through a temporary file and commitFile.
bool writeWholeFile(const std::string& path, const std::vector<unsigned char>& bytes, std::string& error);

// Creates path and its missing parents.
bool makeFolders(const std::string& path, std::string& error);

// Deletes a folder and everything below it (links are removed, not followed). Missing is fine.
bool removeTree(const std::string& path);

// An absolute, normalised form of an existing path (links resolved); empty when it does not exist.
std::string absolutePath(const std::string& path);

}  // namespace tools
