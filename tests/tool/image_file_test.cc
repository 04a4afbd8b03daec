// image_file_test.cc -- the image's read windows never show bytes other than the file's: after
// writes during a build's read-back, and under reads scattered over more places than there are
// windows.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_file.h"

namespace tooltest {
namespace {

using isokit::tool::ImageFile;

constexpr size_t kSector = 2048;

// A file of `sectors` sectors in a fresh temporary directory, each filled with its number's low byte
// plus `salt`; its descriptor is open for reading and writing.
class ScratchImage {
public:
    explicit ScratchImage(uint32_t sectors, unsigned char salt = 0) {
        char dir[] = "/tmp/isokit-image-file-XXXXXX";
        EXPECT_NE(::mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/image";
        fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        EXPECT_GE(fd_, 0);
        for (uint32_t s = 0; s < sectors; ++s) {
            const std::string bytes = sector(s, salt);
            EXPECT_EQ(::pwrite(fd_, bytes.data(), kSector, static_cast<off_t>(s * kSector)), static_cast<ssize_t>(kSector));
        }
    }
    ~ScratchImage() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    ScratchImage(const ScratchImage &) = delete;
    ScratchImage &operator=(const ScratchImage &) = delete;

    static std::string sector(uint32_t number, unsigned char salt) {
        return std::string(kSector, static_cast<char>(static_cast<unsigned char>(number) + salt));
    }
    // The ImageFile takes its own descriptor of the file (and closes it).
    int reopen() const { return ::open(path_.c_str(), O_RDWR | O_CLOEXEC); }
    int fd() const { return fd_; }

private:
    std::string dir_, path_;
    int fd_ = -1;
};

std::string readSector(ImageFile &image, uint32_t sector) {
    std::string bytes(kSector, '?');
    EXPECT_TRUE(image.readSectors(sector, 1, bytes.data())) << image.lastFailure();
    return bytes;
}

TEST(ToolImageFile, ABuildsReadBackSeesEveryWriteAndZerosPastTheEnd) {
    ScratchImage scratch(64);
    ImageFile image(scratch.reopen(), "image", ImageFile::Mode::Build);
    image.cacheReadBack(true);
    EXPECT_EQ(readSector(image, 3), ScratchImage::sector(3, 0));  // the window over 0..63 is read now
    const std::string rewritten = ScratchImage::sector(3, 100);
    ASSERT_TRUE(image.writeSectors(3, 1, rewritten.data()));
    EXPECT_EQ(readSector(image, 3), rewritten);
    // A write across the end of the window's bytes: what lies past the old end of the file was
    // never in the window, and reads as written.
    const std::string across = ScratchImage::sector(0, 7) + ScratchImage::sector(0, 8);
    ASSERT_TRUE(image.writeSectors(63, 2, across.data()));
    EXPECT_EQ(readSector(image, 63), across.substr(0, kSector));
    EXPECT_EQ(readSector(image, 64), across.substr(kSector));
    EXPECT_EQ(readSector(image, 200), std::string(kSector, '\0'));
    // Off: the windows are dropped, so a write to the descriptor directly shows.
    image.cacheReadBack(false);
    const std::string direct = ScratchImage::sector(5, 50);
    ASSERT_EQ(::pwrite(image.fd(), direct.data(), kSector, 5 * kSector), static_cast<ssize_t>(kSector));
    EXPECT_EQ(readSector(image, 5), direct);
}

TEST(ToolImageFile, ScatteredReadsGetTheirOwnSectors) {
    // Places further apart than a window, more of them than there are windows, visited over and
    // over in an order that keeps replacing windows.
    constexpr uint32_t kPlaces = ImageFile::kWindows + 3;
    ScratchImage scratch(kPlaces * ImageFile::kWindowSectors);
    ImageFile image(scratch.reopen(), "image");
    image.adviseSequential();
    for (uint32_t round = 0; round < 3; ++round) {
        for (uint32_t place = 0; place < kPlaces; ++place) {
            const uint32_t at = ((place * 7 + round) % kPlaces) * ImageFile::kWindowSectors + round * 5 + place % 3;
            ASSERT_EQ(readSector(image, at), ScratchImage::sector(at, 0)) << "sector " << at << ", round " << round;
        }
    }
}

}  // namespace
}  // namespace tooltest
