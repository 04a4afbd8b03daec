/* host.c -- a small host of libisokit: build an image of two files, then read it back.
 *
 *   usage: isokit-example-host IMAGE
 *
 * The library never opens a file. This host keeps the image in a file and hands the library
 * callbacks that read and write 2048-byte sectors of it with pread and pwrite. Build mode needs
 * one callback (transferSectors), read mode two (readSectors, receiveData).
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <isokit.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int imageFd = -1;

/* ---- The sector callbacks ----------------------------------------------------------------- */

static uint8_t transferSectors(uint32_t sector, uint32_t count, void *buffer, uint8_t direction) {
    size_t bytes = (size_t)count * ISO_SECTOR_SIZE;
    off_t offset = (off_t)sector * ISO_SECTOR_SIZE;
    if (direction == 1) return pwrite(imageFd, buffer, bytes, offset) == (ssize_t)bytes;
    /* The builder reads back sectors it wrote before. */
    ssize_t got = pread(imageFd, buffer, bytes, offset);
    if (got < 0) return 0;
    memset((char *)buffer + got, 0, bytes - (size_t)got);
    return 1;
}

static uint8_t readSectors(uint32_t sector, uint32_t count, void *buffer) {
    size_t bytes = (size_t)count * ISO_SECTOR_SIZE;
    return pread(imageFd, buffer, bytes, (off_t)sector * ISO_SECTOR_SIZE) == (ssize_t)bytes;
}

/* receiveData gets a file in chunks of up to 32 KiB; this host collects one file in memory. */
static char received[4096];
static size_t receivedBytes;

static uint8_t receiveData(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                           uint8_t readOk, uint8_t continued, uint8_t last) {
    (void)path; (void)info; (void)continued; (void)last;
    if (data == NULL) return ISO_DATA_GO_ON;         /* a directory being announced */
    if (!readOk) return ISO_DATA_ABORT;              /* an unreadable sector: IsoExtract gives ISO_ABORTED */
    if (receivedBytes + length > sizeof received) return ISO_DATA_ABORT;
    memcpy(received + receivedBytes, data, length);
    receivedBytes += length;
    return ISO_DATA_GO_ON;                           /* ISO_DATA_SKIP_REST: skip the rest of this file */
}

/* ---- Building ------------------------------------------------------------------------------ */

static const char helloText[] = "Hello from an ISO 9660 image.\n";
static const char notesText[] = "Joliet keeps this file's name in mixed case.\n";

/* Appends one IsoBuildEntry (13-byte header, then the name and its NUL) at *used of a directory's
 * array of DIRECTORY_BYTES bytes and moves *used behind it; 0 when it does not fit. */
#define DIRECTORY_BYTES 256
static int addEntry(unsigned char *array, size_t *used, const char *name, uint8_t kind, uint32_t size) {
    IsoBuildEntry header;
    memset(&header, 0, sizeof header);
    header.sizeLow = size;
    header.kind = kind;
    header.year = 2024;
    header.month = 5;
    header.day = 1;
    header.hour = 12;
    size_t bytes = IsoPackBuildEntry(array + *used, DIRECTORY_BYTES - *used, &header, name);
    if (bytes > DIRECTORY_BYTES - *used) return 0;
    *used += bytes;
    return 1;
}

static int fail(const char *what, IsoStatus status) {
    fprintf(stderr, "isokit-example-host: %s failed with status %s (%u)\n", what, IsoStatusName(status),
            (unsigned)status);
    return 1;
}

static int buildImage(void) {
    IsoConfig config;
    memset(&config, 0, sizeof config);
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = transferSectors;
    IsoBuildOptions options = {0, 1}; /* files get ";1"; a Joliet tree beside the ISO 9660 tree */
    uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    if (handle == 0) return fail("IsoOpen (build)", 0);

    /* Every directory, in depth-first pre-order: the root, then "docs". The ISO 9660 tree gets
     * strict upper-case names, the Joliet tree the real ones, with the same entries in the same
     * order and with the same sizes, so that both trees share the file data. */
    unsigned char root[DIRECTORY_BYTES], docs[DIRECTORY_BYTES];
    size_t rootBytes = 0, docsBytes = 0;
    if (!addEntry(root, &rootBytes, "DOCS", ISO_KIND_DIRECTORY, 0) ||
        !addEntry(root, &rootBytes, "HELLO.TXT", ISO_KIND_FILE, sizeof helloText - 1) ||
        !addEntry(docs, &docsBytes, "NOTES.TXT", ISO_KIND_FILE, sizeof notesText - 1)) {
        return fail("packing the ISO 9660 entries", 0);
    }
    IsoStatus status = IsoAddDirectory(handle, ISO_TREE_ISO9660, root, 2);
    if (status == ISO_OK) status = IsoAddDirectory(handle, ISO_TREE_ISO9660, docs, 1);
    if (status != ISO_OK) return fail("IsoAddDirectory (ISO 9660)", status);

    rootBytes = docsBytes = 0;
    if (!addEntry(root, &rootBytes, "docs", ISO_KIND_DIRECTORY, 0) ||
        !addEntry(root, &rootBytes, "hello.txt", ISO_KIND_FILE, sizeof helloText - 1) ||
        !addEntry(docs, &docsBytes, "Release Notes.txt", ISO_KIND_FILE, sizeof notesText - 1)) {
        return fail("packing the Joliet entries", 0);
    }
    status = IsoAddDirectory(handle, ISO_TREE_JOLIET, root, 2);
    if (status == ISO_OK) status = IsoAddDirectory(handle, ISO_TREE_JOLIET, docs, 1);
    if (status != ISO_OK) return fail("IsoAddDirectory (Joliet)", status);

    IsoVolumeText text;
    memset(&text, 0, sizeof text);
    strcpy(text.date, "2024050112000000");
    strcpy(text.volumeId, "EXAMPLE");
    strcpy(text.applicationId, "ISOKIT EXAMPLE HOST");
    status = IsoFinishImage(handle, &text);
    if (status != ISO_OK) return fail("IsoFinishImage", status);

    /* The library wrote directories, path tables and descriptors. The file data is the host's:
     * from IsoGetDataStart() on, file after file in the order they were added, each taking whole
     * sectors. Then the image is padded to the size the descriptors declare. */
    uint32_t dataStart = IsoGetDataStart(handle);
    uint32_t sector = dataStart;
    if (pwrite(imageFd, helloText, sizeof helloText - 1, (off_t)sector * ISO_SECTOR_SIZE) < 0) return fail("write", 0);
    sector += (uint32_t)((sizeof helloText - 1 + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE);
    if (pwrite(imageFd, notesText, sizeof notesText - 1, (off_t)sector * ISO_SECTOR_SIZE) < 0) return fail("write", 0);
    uint32_t volumeEnd = IsoGetVolumeEnd(handle);
    if (ftruncate(imageFd, ((off_t)volumeEnd + ISO_VOLUME_PADDING_SECTORS) * ISO_SECTOR_SIZE) != 0) {
        return fail("ftruncate", 0);
    }
    IsoClose();
    printf("built: file data from sector %u, volume end %u\n", (unsigned)dataStart, (unsigned)volumeEnd);
    return 0;
}

/* ---- Reading ------------------------------------------------------------------------------- */

static int readImage(void) {
    IsoConfig config;
    memset(&config, 0, sizeof config);
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readSectors;
    config.receiveData = receiveData;
    uint32_t handle = IsoOpen(&config, 0, NULL);
    if (handle == 0) return fail("IsoOpen (read)", 0);

    /* The size-query protocol: ask with capacity 0 for the size, then copy. */
    uint32_t size = 0, count = 0;
    IsoStatus status = IsoListEntries(handle, NULL, 0, &size, NULL, NULL);
    if (status != ISO_BUFFER_TOO_SMALL) return fail("IsoListEntries (size query)", status);
    unsigned char *listing = malloc(size);
    if (listing == NULL) return fail("malloc", 0);
    status = IsoListEntries(handle, listing, size, &size, NULL, &count);
    if (status != ISO_OK) return fail("IsoListEntries", status);
    const unsigned char *at = listing;
    for (uint32_t i = 0; i < count; ++i) {
        const IsoEntryInfo *info = (const IsoEntryInfo *)(const void *)at; /* packed: any address will do */
        const char *name = IsoEntryName(info);
        printf("root: %-10s %-9s %u bytes\n", name, info->kind == ISO_KIND_DIRECTORY ? "directory" : "file",
               (unsigned)info->sizeLow);
        at += sizeof *info + strlen(name) + 1; /* records stand back to back */
    }
    free(listing);

    status = IsoEnterDirectory(handle, "docs");
    if (status != ISO_OK) return fail("IsoEnterDirectory", status);
    status = IsoExtract(handle, (uintptr_t) "Release Notes.txt", 0, 0);
    if (status != ISO_OK) return fail("IsoExtract", status);
    printf("docs/Release Notes.txt: %.*s", (int)receivedBytes, received);
    if (receivedBytes != sizeof notesText - 1 || memcmp(received, notesText, receivedBytes) != 0) {
        return fail("comparing the extracted file", 0);
    }

    status = IsoSetLevel(handle, 0);
    if (status != ISO_OK) return fail("IsoSetLevel", status);
    IsoTreeTotals totals;
    status = IsoWalkTree(handle, ISO_WALK_TOTALS, &totals);
    if (status != ISO_OK) return fail("IsoWalkTree", status);
    printf("totals: %u files, %u directories, %llu bytes\n", (unsigned)totals.fileCount,
           (unsigned)totals.directoryCount, (unsigned long long)totals.byteCount);
    IsoClose();
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: isokit-example-host IMAGE\n");
        return 2;
    }
    setlocale(LC_CTYPE, ""); /* names reach the library in the locale's character set */
    imageFd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (imageFd < 0) {
        perror(argv[1]);
        return 1;
    }
    int result = buildImage();
    if (result == 0) result = readImage();
    close(imageFd);
    return result;
}
