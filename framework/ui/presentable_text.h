#pragma once
// Texts that reach the screen come from scripts, configuration and the network:
// before the presenter keeps one it is made safe to draw. Invalid UTF-8 becomes
// U+FFFD, control characters other than line breaks are dropped ("\r\n" and "\r"
// become "\n"), and the text is cut at 4 KiB on a character boundary.

#include <cstddef>
#include <string>
#include <string_view>

namespace fw::ui {

constexpr size_t kMaxPresentedTextBytes = 4096;

std::string presentableText(std::string_view text);
// The same on one line: line breaks become spaces (button titles, log lines).
std::string presentableLine(std::string_view text);

}  // namespace fw::ui
