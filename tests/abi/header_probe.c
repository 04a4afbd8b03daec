/* A host translation unit that touches every part of isokit.h. It is compiled as C and as C++ in
 * every language mode a host may use, with warnings as errors: a header that warns breaks the build
 * of any host that builds warning-free. It is valid C and valid C++ on purpose. */
#include "isokit.h"
#include "isokit.h" /* twice: the include guard holds */

#if !defined(ISOKIT_VERSION_MAJOR) || ISOKIT_VERSION_MAJOR < 1 || ISOKIT_VERSION_MINOR < 0 || ISOKIT_VERSION_PATCH < 0
#error "the version macros are not numbers the preprocessor can compare"
#endif

/* C++ hosts often build with -Wold-style-cast; this file's own conversions must not trip it. A C
 * host reads the name as the record's member, a C++ host through IsoEntryName(). */
#ifdef __cplusplus
#define PROBE_AS(type, value) static_cast<type>(value)
#define PROBE_RECORD(bytes) static_cast<const IsoEntryInfo *>(static_cast<const void *>(bytes))
#define PROBE_NAME(info) IsoEntryName(info)
#else
#define PROBE_AS(type, value) ((type)(value))
#define PROBE_RECORD(bytes) ((const IsoEntryInfo *)(const void *)(bytes))
#define PROBE_NAME(info) ((info)->name)
/* The member stands where the manual puts the name: right behind the 13-byte header. */
typedef char IsoProbeNameOffset[offsetof(IsoEntryInfo, name) == ISO_ENTRY_HEADER_SIZE ? 1 : -1];
typedef char IsoProbeBuildEntrySize[sizeof(IsoBuildEntry) == ISO_ENTRY_HEADER_SIZE ? 1 : -1];
#endif

static uint8_t ISOKIT_CALL probeQuerySessions(IsoSessionTable *table) {
    table->count = 1;
    table->start[0] = 0;
    return 1;
}

static uint8_t ISOKIT_CALL probeReadSectors(uint32_t sector, uint32_t count, void *buffer) {
    (void)sector;
    (void)count;
    (void)buffer;
    return 1;
}

static uint8_t ISOKIT_CALL probeReceiveData(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                                            uint8_t readOk, uint8_t continued, uint8_t last) {
    (void)path;
    (void)data;
    (void)length;
    (void)readOk;
    (void)continued;
    (void)last;
    return PROBE_NAME(info)[0] == '\0' ? 3 : 0;
}

static uint8_t ISOKIT_CALL probeVisitEntry(const char *path, const IsoEntryInfo *info) {
    return PROBE_AS(uint8_t, path[0] != '\0' && info->kind == ISO_KIND_DIRECTORY);
}

static uint8_t ISOKIT_CALL probeTransferSectors(uint32_t sector, uint32_t count, void *buffer, uint8_t direction) {
    (void)sector;
    (void)count;
    (void)buffer;
    return PROBE_AS(uint8_t, direction == 1);
}

int isokitHeaderProbe(const unsigned char *listing, size_t size, IsoConfig *config);
size_t isokitHeaderProbeElement(unsigned char *out, size_t room, const char *name);

/* Writes one builder element as a host does: a header of its own, then the name behind it. */
size_t isokitHeaderProbeElement(unsigned char *out, size_t room, const char *name) {
    IsoBuildEntry header;
    unsigned char *bytes = PROBE_AS(unsigned char *, PROBE_AS(void *, &header));
    size_t at = 0, i;
    for (i = 0; i < sizeof header; ++i) bytes[i] = 0;
    header.kind = ISO_KIND_FILE;
    header.year = 2024;
    if (room < sizeof header + 1) return 0;
    for (i = 0; i < sizeof header; ++i) out[at++] = bytes[i];
    for (i = 0; name[i] != '\0' && at + 1 < room; ++i) out[at++] = PROBE_AS(unsigned char, name[i]);
    out[at++] = 0;
    return at;
}

/* Walks a listing the way the manual describes it and fills a configuration; returns the number of
 * records and of the bytes of their names. */
int isokitHeaderProbe(const unsigned char *listing, size_t size, IsoConfig *config) {
    int records = 0;
    size_t at = 0;
    const char *status = IsoStatusName(ISO_WRONG_MODE);

    config->kind = ISO_CONFIG_READ;
    config->querySessions = probeQuerySessions;
    config->readSectors = probeReadSectors;
    config->receiveData = probeReceiveData;
    config->visitEntry = probeVisitEntry;
    config->transferSectors = probeTransferSectors;

    while (at + ISO_ENTRY_HEADER_SIZE < size) {
        const IsoEntryInfo *info = PROBE_RECORD(listing + at);
        const char *name = PROBE_NAME(info);
        size_t length = 0;
        while (at + ISO_ENTRY_HEADER_SIZE + length < size && name[length] != '\0') ++length;
        at += sizeof *info + length + 1;
        records += PROBE_AS(int, length) + (info->sizeHigh == 0 && info->year >= 1900) + (name == IsoEntryName(info));
    }

    {
        /* One element packed the way IsoAddDirectory takes it; a size query first. */
        unsigned char element[ISO_ENTRY_HEADER_SIZE + 4];
        IsoBuildEntry header = {0, 0, ISO_KIND_FILE, 2024, 1, 2, 3, 4, 5};
        size_t need = IsoPackBuildEntry(NULL, 0, &header, "ABC");
        if (need <= sizeof element) records += PROBE_AS(int, IsoPackBuildEntry(element, sizeof element, &header, "ABC"));
    }
#if !defined(_WIN32)
    records += IsoLookupOrdinal(2) != NULL;
#endif
    {
        uint32_t (ISOKIT_CALL *open)(const IsoConfig *, uint8_t, const IsoBuildOptions *) = IsoOpen;
        IsoStatus (ISOKIT_CALL *close)(void) = IsoClose;
        IsoStatus (ISOKIT_CALL *list)(uint32_t, void *, uint32_t, uint32_t *, int32_t *, uint32_t *) = IsoListEntries;
        IsoStatus (ISOKIT_CALL *extract)(uint32_t, uintptr_t, uint8_t, uint8_t) = IsoExtract;
        IsoStatus (ISOKIT_CALL *getLevel)(uint32_t, int32_t *) = IsoGetLevel;
        IsoStatus (ISOKIT_CALL *setLevel)(uint32_t, uint32_t) = IsoSetLevel;
        IsoStatus (ISOKIT_CALL *enter)(uint32_t, const char *) = IsoEnterDirectory;
        IsoStatus (ISOKIT_CALL *walk)(uint32_t, uint8_t, IsoTreeTotals *) = IsoWalkTree;
        IsoStatus (ISOKIT_CALL *add)(uint32_t, uint8_t, const void *, uint32_t) = IsoAddDirectory;
        IsoStatus (ISOKIT_CALL *finish)(uint32_t, const IsoVolumeText *) = IsoFinishImage;
        uint32_t (ISOKIT_CALL *volumeEnd)(uint32_t) = IsoGetVolumeEnd;
        IsoStatus (ISOKIT_CALL *descriptors)(uint32_t, const IsoVolumeText *) = IsoWriteDescriptors;
        uint32_t (ISOKIT_CALL *dataStart)(uint32_t) = IsoGetDataStart;
        IsoStatus (ISOKIT_CALL *restart)(void) = IsoRestartBuild;
        IsoStatus (ISOKIT_CALL *gap)(uint32_t, uint32_t) = IsoSetJolietGap;
        (void)open, (void)close, (void)list, (void)extract, (void)getLevel, (void)setLevel, (void)enter;
        (void)walk, (void)add, (void)finish, (void)volumeEnd, (void)descriptors, (void)dataStart;
        (void)restart, (void)gap;
    }
    return records + status[0] +
           PROBE_AS(int, sizeof(IsoTreeTotals) + sizeof(IsoVolumeText) + sizeof(IsoBuildOptions) + ISO_SECTOR_SIZE +
                             sizeof(ISOKIT_VERSION));
}
