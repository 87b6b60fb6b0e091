#pragma once
// The two readers behind plist::parse, for tests that hold them to one answer.

#include <cstddef>
#include <string>

#include "engine/plist/plist.h"

namespace engine::plist {

// The one-pass reader: true with the value when it took the whole document, false
// (leaving `out` alone) when it gave it up to the XML reader, valid or not.
bool parseFast(const void* bytes, size_t length, Value& out);
// The XML reader, and parse's errors.
bool parseDocument(const void* bytes, size_t length, Value& out, std::string& error);

}  // namespace engine::plist
