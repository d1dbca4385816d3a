// Writing packages: zip archives whose entries live under "assets/", as the engine's package reader expects.
#pragma once

#include <string>
#include <vector>

namespace tools {

struct PackageEntry {
    std::string name;  // below "assets/"
    const std::vector<unsigned char>* bytes = nullptr;
};

// Writes the entries (deflated, in the given order, with a fixed time stamp so equal content gives an
// equal package) to path. The zip is written beside path and renamed into place, so a failure leaves
// no file and any earlier package untouched.
bool writePackage(const std::string& path, const std::vector<PackageEntry>& entries, std::string& error);

// Whether the host takes a package of this file name: it must contain ".apk" or ".obb".
bool isPackageFileName(const std::string& path);

}  // namespace tools
