// commands.h -- the subcommands of the isokit tool; each returns the process's exit code.
#pragma once

#include <string>
#include <vector>

namespace isokit::tool {

struct LsOptions {
    std::string image;
    std::vector<std::string> paths;  // none: the root
    bool recursive = false;
    bool longFormat = false;
    bool json = false;
    bool nul = false;  // entries end in NUL, names unescaped
};

struct DuOptions {
    std::string image;
    std::string dir;
    bool json = false;
};

struct CatOptions {
    std::string image;
    std::vector<std::string> files;
};

struct InfoOptions {
    std::string image;
    bool json = false;
};

struct CheckOptions {
    std::string image;
    bool json = false;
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
    bool versionSuffix = true;  // ";1" behind the ISO 9660 file names
    bool strictNames = false;   // refuse Joliet names that would be changed or cut
    std::string volumeId;  // empty: derived from the source directory's name
    std::string applicationId;
    std::vector<std::string> excludes;  // shell patterns on the path relative to the source
    bool followSymlinks = false;
    bool quiet = false;
};

struct MountOptions {
    std::string image;
    std::string dir;
    bool foreground = false;
    bool isoNames = false;    // the ISO 9660 tree even where a Joliet tree is present
    std::string fuseOptions;  // -o, comma-separated, passed on to FUSE
};

struct UmountOptions {
    std::string dir;
};

int runLs(const LsOptions &options);
int runDu(const DuOptions &options);
int runCat(const CatOptions &options);
int runExtract(const ExtractOptions &options);
int runBuild(const BuildOptions &options);
int runInfo(const InfoOptions &options);
int runCheck(const CheckOptions &options);
int runMount(const MountOptions &options);
int runUmount(const UmountOptions &options);

}  // namespace isokit::tool
