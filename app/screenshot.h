#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Whether writePng could write `path` now, asked before a run whose last frame
// goes there: the path names no folder, its folder exists, and a file can be made
// in it (or, already there, opened for writing). Nothing is left behind. False
// with `error` naming the path and what is wrong.
bool checkPngPath(const std::string& path, std::string& error);

// Writes RGBA rows from the top as a PNG file; false with `error` naming the file.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string& error);

// Reads a PNG file as RGBA rows from the top; pictures wider or taller than
// `maxSide` are refused unread. False with `error` naming the file.
bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error,
             int maxSide = 4096);

}  // namespace app
