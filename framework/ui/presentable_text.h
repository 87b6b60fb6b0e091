#pragma once
// Texts that reach the screen come from scripts, configuration and the network:
// before the presenter keeps one it is made safe to draw. Invalid UTF-8 becomes
// U+FFFD, control characters other than line breaks are dropped ("\r\n" and "\r"
// become "\n"), and the text is cut at 4 KiB on a character boundary (titles,
// messages, button titles). A panel's scrollable text is a whole document (the
// licence texts, a catalogue page), bounded where it is read: it keeps far more.

#include <cstddef>
#include <string>
#include <string_view>

namespace fw::ui {

constexpr size_t kMaxPresentedTextBytes = 4096;
// The largest document a panel scrolls through: the legal page's file bound.
constexpr size_t kMaxPresentedDocumentBytes = size_t(8) << 20;

std::string presentableText(std::string_view text, size_t maxBytes = kMaxPresentedTextBytes);
// The same on one line: line breaks become spaces (button titles, log lines).
std::string presentableLine(std::string_view text);

}  // namespace fw::ui
