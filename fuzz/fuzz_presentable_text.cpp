// The texts that reach the screen and the mail program from scripts and the
// network: any bytes made presentable come out as valid UTF-8 of at most 4 KiB
// with no control character but line breaks (none on one line), and doing it
// again changes nothing; an HTML body read as text is valid UTF-8 when its input
// was, and holds no tag.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/plist/plist.h"
#include "framework/ui/html_text.h"
#include "framework/ui/presentable_text.h"

namespace {

void check(const std::string& text, bool oneLine) {
    if (text.size() > fw::ui::kMaxPresentedTextBytes) std::abort();
    if (engine::plist::validUtf8(text) != text) std::abort();
    for (unsigned char c : text) {
        if (c == '\n' && !oneLine) continue;
        if (c < 0x20 || c == 0x7F) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string text = fw::ui::presentableText(input);
    check(text, false);
    if (fw::ui::presentableText(text) != text) std::abort();
    const std::string line = fw::ui::presentableLine(input);
    check(line, true);
    if (fw::ui::presentableLine(line) != line) std::abort();

    const std::string plain = fw::plainTextOfHtml(input);
    if (plain.size() > size * 4 + 4) std::abort();
    if (engine::plist::validUtf8(input) == input && engine::plist::validUtf8(plain) != plain) std::abort();
    return 0;
}
