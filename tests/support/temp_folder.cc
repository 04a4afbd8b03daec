// temp_folder.cc -- temporary folders through std::filesystem alone.
#include "support/temp_folder.h"

#include <random>
#include <stdexcept>
#include <string>
#include <system_error>

namespace isokit::test {

namespace fs = std::filesystem;

TempFolder::TempFolder(const fs::path &base) {
    const fs::path parent = base.empty() ? fs::temp_directory_path() : base;
    std::random_device seed;
    std::mt19937_64 random(seed());
    // create_directory reports whether it made the folder: a name another test or process holds
    // already is passed over.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = parent / ("isokit-test-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error)) {
            path_ = std::move(candidate);
            return;
        }
    }
    throw std::runtime_error("no temporary folder could be made in " + parent.string());
}

TempFolder::~TempFolder() {
    // A test may have taken permissions away below the folder: every directory is made usable
    // again first, or remove_all could not empty it. Links are not followed.
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

}  // namespace isokit::test
