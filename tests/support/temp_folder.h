// temp_folder.h -- a fresh folder in the system's temporary directory for one test, removed with
// everything in it at the end.
#pragma once

#include <filesystem>

namespace isokit::test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace isokit::test
