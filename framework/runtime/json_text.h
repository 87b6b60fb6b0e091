#pragma once
// JSON files of the bundle and the home (catalogues, legal notices, house cards)
// read through one reader that never throws: jsoncpp answers most faults but
// throws on nesting past its stack limit, which a hostile file reaches in a few
// bytes.

#include <string>
#include <string_view>

#include <json/json.h>

namespace fw {

// Parses `text` into `root` with comments dropped and at most `maxDepth` levels of
// nesting. False with `error` (one line) on any fault.
bool parseJsonText(std::string_view text, Json::Value& root, std::string& error, int maxDepth = 64);

}  // namespace fw
