#include "framework/catalogue/library.h"

namespace fw::catalogue {
namespace {

Library* s_installed = nullptr;

}  // namespace

Library& Library::sharedLibrary() {
    static Library own;
    return s_installed ? *s_installed : own;
}

void Library::setShared(Library* library) { s_installed = library; }

}  // namespace fw::catalogue
