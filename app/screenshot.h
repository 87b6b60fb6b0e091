#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace app {

// Writes RGBA rows from the top as a PNG file; false with `error` naming the file.
bool writePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba, std::string& error);

// Reads a PNG file as RGBA rows from the top; pictures wider or taller than
// `maxSide` are refused unread. False with `error` naming the file.
bool readPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba, std::string& error,
             int maxSide = 4096);

}  // namespace app
