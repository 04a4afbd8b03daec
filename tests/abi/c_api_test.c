/* A C host: compiles against isokit.h as C, calls every entry point through the shared library,
 * and checks that binding by ordinal gives the same functions as binding by name, that the header
 * states the version the build gives the library, and that the header's helpers work from C. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "isokit.h"
#include "c_check.h"


/* The ISO 9660 root's area, sector 18, as the library writes it. */
static unsigned char rootSector[ISO_SECTOR_SIZE];
static int rootWritten = 0;

static uint8_t transfer(uint32_t sector, uint32_t count, void *buffer, uint8_t direction) {
    if (direction == 1 && sector <= 18 && 18 < sector + count) {
        memcpy(rootSector, (const unsigned char *)buffer + (size_t)(18 - sector) * ISO_SECTOR_SIZE, sizeof rootSector);
        rootWritten = 1;
    }
    return 1;
}

/* Appends one builder element the way a C host writes it: an IsoBuildEntry of its own (a struct
 * with a flexible array member is no array element), then the name behind its 13 bytes. */
static size_t addElement(unsigned char *array, size_t used, const char *name, uint8_t kind, uint32_t size) {
    const IsoBuildEntry header = {.sizeLow = size, .kind = kind, .year = 2024, .month = 5, .day = 1};
    memcpy(array + used, &header, sizeof header);
    memcpy(array + used + sizeof header, name, strlen(name) + 1);
    return used + sizeof header + strlen(name) + 1;
}

static int sectorHolds(const unsigned char *sector, const char *text) {
    size_t length = strlen(text), at;
    for (at = 0; at + length <= ISO_SECTOR_SIZE; ++at)
        if (memcmp(sector + at, text, length) == 0) return 1;
    return 0;
}

int main(int argc, char **argv) {
    static const struct { uint32_t ordinal; const char *name; } table[] = {
        {2, "IsoOpen"}, {3, "IsoClose"}, {4, "IsoListEntries"}, {5, "IsoExtract"}, {6, "IsoGetLevel"},
        {7, "IsoSetLevel"}, {8, "IsoEnterDirectory"}, {9, "IsoWalkTree"}, {40, "IsoAddDirectory"},
        {41, "IsoFinishImage"}, {42, "IsoGetVolumeEnd"}, {43, "IsoWriteDescriptors"},
        {44, "IsoGetDataStart"}, {45, "IsoRestartBuild"}, {46, "IsoSetJolietGap"},
    };
    IsoConfig config;
    IsoBuildOptions options = {0, 1};
    IsoTreeTotals totals;
    IsoVolumeText text;
    uint32_t size = 0, handle;
    int32_t depth = 0;
    void *library;
    unsigned i, n;

    if (argc < 2) return 2;
    {
        char assembled[32];
        snprintf(assembled, sizeof assembled, "%d.%d.%d", ISOKIT_VERSION_MAJOR, ISOKIT_VERSION_MINOR,
                 ISOKIT_VERSION_PATCH);
        CHECK(ISOKIT_VERSION_MAJOR == PROJECT_VERSION_MAJOR_NUMBER);
        CHECK(ISOKIT_VERSION_MINOR == PROJECT_VERSION_MINOR_NUMBER);
        CHECK(ISOKIT_VERSION_PATCH == PROJECT_VERSION_PATCH_NUMBER);
        CHECK(strcmp(ISOKIT_VERSION, PROJECT_VERSION_TEXT) == 0);
        CHECK(strcmp(ISOKIT_VERSION, assembled) == 0);
    }
    {
        /* Two records back to back, as a listing holds them. */
        static const unsigned char listing[] = {5, 0, 0, 0, 0, ISO_KIND_FILE, 0xEA, 0x07, 12, 24, 8, 30, 0, 'A', '\0',
                                                0, 0, 0, 0, 0, ISO_KIND_DIRECTORY, 0xEA, 0x07, 1, 1, 0, 0, 0, 'B', 'C', '\0'};
        const IsoEntryInfo *first = (const IsoEntryInfo *)(const void *)listing;
        const IsoEntryInfo *second = (const IsoEntryInfo *)(const void *)(listing + sizeof *first + 2);
        CHECK(strcmp(IsoEntryName(first), "A") == 0 && first->sizeLow == 5 && first->year == 2026 && first->month == 12);
        CHECK(strcmp(IsoEntryName(second), "BC") == 0 && second->kind == ISO_KIND_DIRECTORY);
        /* A C host reads the name as the member behind the header, the same bytes IsoEntryName() gives. */
        CHECK(offsetof(IsoEntryInfo, name) == ISO_ENTRY_HEADER_SIZE);
        CHECK(strcmp(first->name, "A") == 0 && strcmp(second->name, "BC") == 0);
        CHECK(first->name == IsoEntryName(first) && second->name == IsoEntryName(second));
        CHECK(strcmp(IsoStatusName(ISO_WRONG_MODE), "WrongMode") == 0);
        CHECK(strcmp(IsoStatusName(2), "Unknown") == 0);
        {
            /* IsoPackBuildEntry lays out the same bytes as the first record above, from C. */
            const IsoBuildEntry header = {5, 0, ISO_KIND_FILE, 2026, 12, 24, 8, 30, 0};
            unsigned char packed[16];
            memset(packed, 0xEE, sizeof packed);
            CHECK(IsoPackBuildEntry(NULL, 0, &header, "A") == 15);
            CHECK(IsoPackBuildEntry(packed, 14, &header, "A") == 15 && packed[0] == 0xEE);
            CHECK(IsoPackBuildEntry(packed, sizeof packed, &header, "A") == 15);
            CHECK(memcmp(packed, listing, 15) == 0 && packed[15] == 0xEE);
        }
    }
    library = dlopen(argv[1], RTLD_NOW);
    CHECK(library != NULL);
    for (i = 0; library && i < sizeof table / sizeof table[0]; ++i) {
        void *byName = dlsym(library, table[i].name);
        CHECK(byName != NULL);
        CHECK(IsoLookupOrdinal(table[i].ordinal) == byName);
    }
    for (n = 0; n < 300; ++n) {
        int used = 0;
        for (i = 0; i < sizeof table / sizeof table[0]; ++i) used |= table[i].ordinal == n;
        if (!used) CHECK(IsoLookupOrdinal(n) == NULL);
    }
    CHECK(IsoLookupOrdinal(0xFFFFFFFFu) == NULL);

    memset(&config, 0, sizeof config);
    memset(&totals, 0, sizeof totals);
    memset(&text, 0, sizeof text);
    CHECK(sizeof(IsoConfig) == 9 * sizeof(void *));
    CHECK(sizeof(IsoEntryInfo) == 13 && sizeof(IsoSessionTable) == 402 && sizeof(IsoVolumeText) == 178);
    CHECK(IsoOpen(NULL, 4, &options) == 0);
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = transfer;
    handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    CHECK(handle != 0);
    CHECK(IsoListEntries(handle, NULL, 0, &size, &depth, NULL) == ISO_WRONG_MODE);
    CHECK(IsoExtract(handle, 1, 0, 0) == ISO_WRONG_MODE);
    CHECK(IsoWalkTree(handle, ISO_WALK_TOTALS, &totals) == ISO_WRONG_MODE);
    CHECK(IsoGetLevel(handle, &depth) == ISO_OK && depth == 0);
    CHECK(IsoSetLevel(handle, 1) == ISO_INVALID_ARGUMENT);
    CHECK(IsoEnterDirectory(handle, NULL) == ISO_INVALID_ARGUMENT);
    CHECK(IsoAddDirectory(handle, 3, "", 0) == ISO_INVALID_ARGUMENT);
    CHECK(IsoFinishImage(handle, &text) == ISO_WRONG_PHASE);
    CHECK(IsoGetVolumeEnd(handle) == 0);
    CHECK(IsoGetDataStart(handle) == 0);
    CHECK(IsoWriteDescriptors(handle, NULL) == ISO_INVALID_ARGUMENT);
    CHECK(IsoSetJolietGap(handle, 4) == ISO_OK);
    CHECK(IsoRestartBuild() == ISO_OK);
    CHECK(IsoOpen(&config, ISO_FORMAT_ISO9660, &options) == 0);
    CHECK(IsoClose() == ISO_OK);
    CHECK(IsoGetLevel(handle, &depth) == ISO_NOT_READY);
    CHECK(IsoRestartBuild() == ISO_INVALID_ARGUMENT);
    {
        /* A C builder host: two elements, each a header of sizeof(IsoBuildEntry) == 13 bytes and its name. */
        unsigned char elements[64];
        size_t used = addElement(elements, 0, "HELLO.TXT", ISO_KIND_FILE, 5);
        used = addElement(elements, used, "SUB", ISO_KIND_DIRECTORY, 0);
        CHECK(sizeof(IsoBuildEntry) == ISO_ENTRY_HEADER_SIZE && used == 2 * ISO_ENTRY_HEADER_SIZE + 10 + 4);
        options.joliet = 0;
        handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
        CHECK(handle != 0);
        CHECK(IsoAddDirectory(handle, ISO_TREE_ISO9660, elements, 2) == ISO_OK);
        CHECK(rootWritten && sectorHolds(rootSector, "HELLO.TXT;1") && sectorHolds(rootSector, "SUB"));
        CHECK(!sectorHolds(rootSector, "SUB;1"));
        CHECK(IsoClose() == ISO_OK);
    }
    if (library) dlclose(library);
    if (failures == 0) printf("c_api_test: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
