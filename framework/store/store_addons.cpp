#include "framework/store/store_addons.h"

namespace fw::store {

std::string PurchaseAddon::getReasonForError(const Error& error) {
    if (error.domain == kURLErrorDomain && error.code == -1009) return "NoConnection";
    if (error.domain == kStoreErrorDomain) {
        if (error.code == 4 || error.code == 3) return "PaymentNotAllowed";
        if (error.code == 2) return "PaymentCancelled";
    }
    return error.domain + "-" + std::to_string(error.code);
}

}  // namespace fw::store
