// commands.h -- the subcommands of the isokit tool; each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace isokit::tool {

struct LsOptions {
    std::string image;
    std::string dir;
    bool recursive = false;
    bool longFormat = false;
    bool json = false;
};

struct DuOptions {
    std::string image;
    std::string dir;
    bool json = false;
};

struct CatOptions {
    std::string image;
    std::string file;
};

struct ExtractOptions {
    std::string image;
    std::vector<std::string> paths;  // files and directories inside the image; none: everything
    std::string dest;
    bool force = false;
    bool quiet = false;
};

struct BuildOptions {
    std::string source;
    std::string image;
    bool joliet = true;
    bool versionSuffix = true;
    std::string volumeId;  // empty: derived from the source directory's name
    std::string applicationId;
    bool quiet = false;
};

int runLs(const LsOptions &options);
int runDu(const DuOptions &options);
int runCat(const CatOptions &options);
int runExtract(const ExtractOptions &options);
int runBuild(const BuildOptions &options);

}  // namespace isokit::tool
