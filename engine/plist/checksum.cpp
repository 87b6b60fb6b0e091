#include "engine/plist/checksum.h"

#include <openssl/evp.h>

#include <cstring>

namespace engine::plist {
namespace {

// MD5 over many small pieces, staged so OpenSSL sees large blocks.
class Md5Stream {
public:
    Md5Stream() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_md5(), nullptr); }
    ~Md5Stream() { EVP_MD_CTX_free(m_context); }
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void add(const void* bytes, size_t length) {
        if (m_used + length > sizeof m_stage) flush();
        if (length >= sizeof m_stage) {
            EVP_DigestUpdate(m_context, bytes, length);
            return;
        }
        std::memcpy(m_stage + m_used, bytes, length);
        m_used += length;
    }
    void addByte(uint8_t byte) { add(&byte, 1); }
    void addLittleEndian(uint64_t bits) {
        uint8_t bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
        add(bytes, sizeof bytes);
    }
    Value::Bytes finish() {
        flush();
        uint8_t digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return Value::Bytes(digest, digest + length);
    }

private:
    void flush() {
        if (m_used > 0) EVP_DigestUpdate(m_context, m_stage, m_used);
        m_used = 0;
    }
    EVP_MD_CTX* m_context;
    uint8_t m_stage[4096];
    size_t m_used = 0;
};

void hashValues(const Value::Dictionary& dictionary, Md5Stream& md5) {
    for (const auto& [key, value] : dictionary) {
        switch (value.kind()) {
        case Kind::Dictionary: hashValues(value.asDictionary(), md5); break;
        case Kind::Integer: md5.addLittleEndian(static_cast<uint64_t>(value.asInteger())); break;
        case Kind::Real: {
            uint64_t bits;
            const double real = value.asReal();
            std::memcpy(&bits, &real, sizeof bits);
            md5.addLittleEndian(bits);
            break;
        }
        // Booleans and the unsigned values past the signed range hash as one byte.
        case Kind::Boolean: md5.addByte(value.asBool() ? 1 : 0); break;
        case Kind::HugeUnsigned: md5.addByte(value.asHugeUnsigned() != 0 ? 1 : 0); break;
        case Kind::String: md5.add(value.asString().data(), value.asString().size()); break;
        case Kind::Data: md5.add(value.asData().data(), value.asData().size()); break;
        case Kind::Array:
        case Kind::Date: break;
        }
    }
}

}  // namespace

Value::Bytes checksum(const Value::Dictionary& data, int32_t ts, const VerificationTable& table) {
    Md5Stream md5;
    hashValues(data, md5);
    if (table.table != nullptr && table.modulus > 0) {
        // The non-negative remainder: a save time before 1970 or after the 32-bit
        // wrap of 2038 still selects a window inside the table.
        const int64_t modulus = table.modulus;
        const auto offset = static_cast<size_t>(((static_cast<int64_t>(ts) % modulus) + modulus) % modulus);
        md5.add(table.table + offset, table.windowLength);
    }
    return md5.finish();
}

}  // namespace engine::plist
