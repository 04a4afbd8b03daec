// locale_scope.h -- runs a scope under a locale (LC_ALL) and restores the previous one.
#pragma once

#include <string>

namespace isokit::test {

class LocaleScope {
public:
    explicit LocaleScope(const char *name);
    ~LocaleScope();
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;
    // False when the locale is not installed; the previous one then stays.
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

}  // namespace isokit::test
