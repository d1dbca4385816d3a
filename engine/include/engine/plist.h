// XML property lists: a SAX reader producing engine::Value, and a writer.
#pragma once

#include <cstddef>
#include <string>

#include "engine/value.h"

namespace engine {

// Parses an XML property list. The document is either <plist> holding one value or a bare value
// element. Returns a null Value (and logs why) on malformed input. No network access, no DTD
// loading and no expansion of entities beyond XML's predefined ones and character references.
Value parsePlist(const unsigned char* data, size_t size);
// Reads name through FileUtils (fullPathForFilename, then getFileData) and parses it.
Value readPlistFile(const std::string& name);

// The document text for a value. Null members and elements are left out (a property list has no
// null); a null top level becomes an empty dictionary. Strings that XML cannot carry (control
// bytes, invalid UTF-8) are written as <data>, which reads back as the same bytes. Returns false
// when a dictionary key cannot be written.
bool serializePlist(const Value& value, std::string& out);
// Writes the document atomically: to a temporary file beside path, then renamed over it.
bool writePlistFile(const Value& value, const std::string& path);

}  // namespace engine
