// locale_scope.cc -- a scoped LC_ALL.
#include "support/locale_scope.h"

#include <clocale>

namespace isokit::test {

// Copies the current LC_ALL name before switching, because setlocale may overwrite the string it
// returned earlier.
LocaleScope::LocaleScope(const char *name) : saved_(std::setlocale(LC_ALL, nullptr)) {
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
}

LocaleScope::~LocaleScope() { std::setlocale(LC_ALL, saved_.c_str()); }

}  // namespace isokit::test
