/*
 * Helpers that turn readable hex text into wire bytes and messages and back, and give a test files
 * of its own on disk. Hex text goes through bytes into parse; what encode returns goes through hex
 * to be compared. Malformed hex throws, while a failed encode marks the running test as failed and
 * carries on.
 */
#include "engine/storage/tests/storage_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/files/messages.h"

namespace storage_test {

std::string bytes(const std::string& hex) {
    std::string out;
    int pending = -1;
    for (char c : hex) {
        if (c == ' ' || c == '\n') continue;
        int v = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10);
        if (v < 0 || v > 15) throw std::invalid_argument("bad hex text: " + hex);
        // The first digit of a pair waits in pending, where -1 means none: "3F" gives 3 * 16 + 15
        // = 63.
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<char>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) throw std::invalid_argument("odd hex text: " + hex);
    return out;
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        if (!out.empty()) out.push_back(' ');
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string encode(const google::protobuf::MessageLite& message) {
    std::string out;
    EXPECT_TRUE(engine::serializeMessage(message, out));
    return out;
}

bool parse(google::protobuf::MessageLite& message, const std::string& bytes) {
    return engine::parseMessage(message, bytes.data(), static_cast<int>(bytes.size()));
}

TempDir::TempDir() {
    // mkdtemp replaces the X's in place, so it needs a writable buffer.
    std::string pattern = (std::filesystem::temp_directory_path() / "storage_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code, remove_all reports failures there instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string readWhole(const std::string& path) {
    // A file that cannot be opened reads as empty text.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace storage_test
