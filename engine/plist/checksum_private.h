#pragma once
// The checksum's MD5 and what each value adds to it, shared by the checksum walk and
// the verified file's writer, which hashes while it writes.

#include <openssl/evp.h>

#include <cstring>

#include "engine/foundation/verification.h"
#include "engine/plist/plist.h"

namespace engine::plist {

// MD5 over many small pieces, staged so OpenSSL sees large blocks.
class Md5Stream {
public:
    Md5Stream() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_md5(), nullptr); }
    ~Md5Stream() { EVP_MD_CTX_free(m_context); }
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    void add(const void* bytes, size_t length) {
        // An empty string or data may have no buffer at all.
        if (length == 0) return;
        if (m_used + length > sizeof m_stage) flush();
        if (length >= sizeof m_stage) {
            EVP_DigestUpdate(m_context, bytes, length);
            return;
        }
        std::memcpy(m_stage + m_used, bytes, length);
        m_used += length;
    }
    void addByte(uint8_t byte) {
        if (m_used == sizeof m_stage) flush();
        m_stage[m_used++] = byte;
    }
    void addLittleEndian(uint64_t bits) {
        if (m_used + 8 > sizeof m_stage) flush();
        for (int i = 0; i < 8; ++i) m_stage[m_used + i] = static_cast<uint8_t>(bits >> (8 * i));
        m_used += 8;
    }
    // What a leaf adds (containers and dates add nothing themselves).
    void addLeaf(const Value& value) {
        switch (value.kind()) {
            case Kind::Integer: addLittleEndian(static_cast<uint64_t>(value.asInteger())); break;
            case Kind::Real: {
                uint64_t bits;
                const double real = value.asReal();
                std::memcpy(&bits, &real, sizeof bits);
                addLittleEndian(bits);
                break;
            }
            // Booleans and the unsigned values past the signed range hash as one byte.
            case Kind::Boolean: addByte(value.asBool() ? 1 : 0); break;
            case Kind::HugeUnsigned: addByte(value.asHugeUnsigned() != 0 ? 1 : 0); break;
            case Kind::String: add(value.asString().data(), value.asString().size()); break;
            case Kind::Data: add(value.asData().data(), value.asData().size()); break;
            case Kind::Dictionary:
            case Kind::Array:
            case Kind::Date: break;
        }
    }
    // The table's window for the save time `ts`.
    void addWindow(int32_t ts, const VerificationTable& table) {
        if (table.table == nullptr || table.modulus <= 0) return;
        // The non-negative remainder: a save time before 1970 or after the 32-bit
        // wrap of 2038 still selects a window inside the table.
        const int64_t modulus = table.modulus;
        const auto offset = static_cast<size_t>(((static_cast<int64_t>(ts) % modulus) + modulus) % modulus);
        add(table.table + offset, table.windowLength);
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

}  // namespace engine::plist
