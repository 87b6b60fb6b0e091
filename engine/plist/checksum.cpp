/*
 * Feeds a dictionary's leaf values, depth first, into one shared Md5Stream, then the table's
 * window, then takes the digest. MD5 depends on order, so changing the walk changes every
 * checksum.
 */
#include "engine/plist/checksum.h"

#include "engine/plist/checksum_private.h"

namespace engine::plist {
namespace {

void hashValues(const Value::Dictionary& dictionary, Md5Stream& md5) {
    for (const auto& [key, value] : dictionary) {
        if (value.is(Kind::Dictionary)) {
            hashValues(value.asDictionary(), md5);
        } else {
            md5.addLeaf(value);
        }
    }
}

}  // namespace

Value::Bytes checksum(const Value::Dictionary& data, int32_t ts, const VerificationTable& table) {
    Md5Stream md5;
    hashValues(data, md5);
    md5.addWindow(ts, table);
    return md5.finish();
}

}  // namespace engine::plist
