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

Error PurchaseAddon::underWayError(const std::string& productId) {
    return Error{kPurchaseErrorDomain, kUnderWayCode, "A purchase of " + productId + " is already under way."};
}

Error PurchaseAddon::notSignedInError(const std::string& productId) {
    return Error{kPurchaseErrorDomain, kNotSignedInCode,
                 "The player's sign-in has not answered; nothing was paid for " + productId + "."};
}

bool PurchaseAddon::isUnderWayError(const Error& error) {
    return error.domain == kPurchaseErrorDomain && error.code == kUnderWayCode;
}

}  // namespace fw::store
