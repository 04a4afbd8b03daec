// temp_folder.h -- a fresh folder for one test, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace isokit::test {

class TempFolder {
public:
    // A new folder below base; by default the system's temporary directory (TMPDIR, else /tmp).
    explicit TempFolder(const std::filesystem::path &base = {});
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }
    // The path of relative inside the folder, as text: what a command line takes.
    std::string operator/(const std::string &relative) const { return (path_ / relative).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace isokit::test
