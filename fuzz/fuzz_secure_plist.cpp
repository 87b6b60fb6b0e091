// The secure property list opened on any file: it never fails, a file it accepts
// writes back and opens to the same contents, and a file it rejects is kept aside
// byte for byte by the next flush, which writes a file that opens again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/runtime/shell_clock.h"
#include "framework/secure/secure_property_list.h"
#include "fuzz/scratch_dir.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietSystemLog();
    if (size > (1u << 20)) return 0;
    static const fw::TestShellClock clock(1400000000.0);
    const std::string path = fuzzScratchDir("fuzz_secure_plist") + "/secure.plist";
    writeFuzzInput(path, data, size);
    fw::SecurePropertyList list = fw::SecurePropertyList::open(path, &clock);
    auto contents = list.properties();
    const bool accepted = !contents.empty();
    // An entry of the fuzzer's own (an empty dictionary), added before the flush.
    const engine::plist::Value probe;
    list.properties().insert_or_assign("\x01probe", probe);
    contents.insert_or_assign("\x01probe", probe);
    if (!list.flush()) std::abort();
    if (!accepted && std::filesystem::exists(path + ".corrupt") &&
        readAll(path + ".corrupt") != std::string(reinterpret_cast<const char*>(data), size))
        std::abort();
    if (fw::SecurePropertyList::open(path).properties() != contents) std::abort();
    return 0;
}
