/* readme_host.c -- prints src/hello.c of an image and the image's totals. */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <isokit.h>
#include <stdio.h>
#include <unistd.h>

/* The callbacks take no user pointer, so the descriptor is shared through this variable; main sets
   it before IsoOpen is given readSectors. */
static int fd = -1;
static uint8_t readSectors(uint32_t sector, uint32_t count, void *buffer) {
    size_t bytes = (size_t)count * ISO_SECTOR_SIZE;
    /* Success needs the full byte count: a request running past the end of the file comes back
       short and gives 0, as does pread's -1 on error. The offset is passed explicitly, so calls do
       not depend on a file position. */
    return pread(fd, buffer, bytes, (off_t)sector * ISO_SECTOR_SIZE) == (ssize_t)bytes;
}
static uint8_t receiveData(const char *path, const IsoEntryInfo *info, const void *data,
                           uint32_t length, uint8_t readOk, uint8_t continued, uint8_t last) {
    (void)path; (void)info; (void)continued; (void)last;
    if (!readOk) return ISO_DATA_ABORT;         /* IsoExtract then returns ISO_ABORTED */
    /* A null data pointer writes nothing and goes on; a short write, such as on a full disk,
       aborts. */
    if (data != NULL && fwrite(data, 1, length, stdout) != length) return ISO_DATA_ABORT;
    return ISO_DATA_GO_ON;                      /* ISO_DATA_SKIP_REST: no more of this file */
}
/* For failures after IsoOpen has succeeded: closes the library and returns main's exit status. */
static int fail(const char *what, IsoStatus status) {
    fprintf(stderr, "%s: %s (%u)\n", what, IsoStatusName(status), (unsigned)status);
    IsoClose();
    return 1;
}

int main(int argc, char **argv) {
    const char *image = argc > 1 ? argv[1] : "build/demo/sample.iso";
    if ((fd = open(image, O_RDONLY)) < 0) { perror(image); return 1; }
    /* Zeroing leaves the callbacks not assigned below null. */
    IsoConfig config = {0};
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readSectors;
    config.receiveData = receiveData;
    uint32_t handle = IsoOpen(&config, 0, NULL);            /* 0: no usable image */
    if (handle == 0) { fprintf(stderr, "%s: no ISO 9660 image\n", image); return 1; }
    IsoStatus status = IsoEnterDirectory(handle, "src");    /* exact names, one level */
    if (status != ISO_OK) return fail("entering src", status);
    /* The cast passes the name's pointer through an integer parameter that also accepts a
       position. */
    status = IsoExtract(handle, (uintptr_t)"hello.c", 0, 0); /* by name, or 1-based position */
    if (status != ISO_OK) return fail("extracting hello.c", status);
    status = IsoSetLevel(handle, 0);                        /* back to the root */
    if (status != ISO_OK) return fail("returning to the root", status);
    IsoTreeTotals totals;
    status = IsoWalkTree(handle, ISO_WALK_TOTALS, &totals);
    if (status != ISO_OK) return fail("counting", status);
    printf("%u files, %u directories, %llu bytes\n", (unsigned)totals.fileCount,
           (unsigned)totals.directoryCount, (unsigned long long)totals.byteCount);
    IsoClose();
    return close(fd) == 0 ? 0 : 1;
}
