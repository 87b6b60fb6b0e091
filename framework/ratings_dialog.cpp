/*
 * Leaves one log line for each call whose condition holds; didShowDialog is not called from here.
 */
#include "framework/ratings_dialog.h"

#include "platform/system_log.h"

namespace fw {

bool RatingsDialog::showDialog() {
    if (!shouldShowDialog()) return false;
    platform::systemLog("RatingsDialog: the question is due, but there is no ratings service on this platform");
    return false;
}

}  // namespace fw
