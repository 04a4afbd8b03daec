/* ordinal_host.c -- a C host that binds every entry point by its ordinal and nothing else.
 *
 * The same source builds on Windows, where it loads isokit.dll and binds with
 * GetProcAddress(module, MAKEINTRESOURCEA(n)), and on Linux, where it asks the shared object's
 * IsoLookupOrdinal(n); so the two builds can be compared on the same input. Sectors go through
 * ReadFile/WriteFile (pread/pwrite on Linux) on the image file.
 *
 *   ordinal_host LIBRARY list IMAGE OUT   every directory's listing, the walk's visits and totals,
 *                                         and a hash of every file's extracted contents, as text
 *   ordinal_host LIBRARY build OUT        builds a fixed tree with Joliet and writes the image
 *
 * Exit status 0 on success; a failed check prints its line and makes the status 1. */
#if !defined(_WIN32)
#define _XOPEN_SOURCE 700 /* pread, pwrite */
#endif
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "isokit.h"
#include "../abi/c_check.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#endif

/* Calls through a looked-up address get no prototype check, so each of these types must repeat its
   entry point's parameters, return type and ISOKIT_CALL convention exactly. A mismatch would still
   compile, because bindAll casts every address. */
typedef uint32_t(ISOKIT_CALL *OpenFn)(const IsoConfig *, uint8_t, const IsoBuildOptions *);
typedef IsoStatus(ISOKIT_CALL *CloseFn)(void);
typedef IsoStatus(ISOKIT_CALL *ListFn)(uint32_t, void *, uint32_t, uint32_t *, int32_t *, uint32_t *);
typedef IsoStatus(ISOKIT_CALL *ExtractFn)(uint32_t, uintptr_t, uint8_t, uint8_t);
typedef IsoStatus(ISOKIT_CALL *GetLevelFn)(uint32_t, int32_t *);
typedef IsoStatus(ISOKIT_CALL *SetLevelFn)(uint32_t, uint32_t);
typedef IsoStatus(ISOKIT_CALL *EnterFn)(uint32_t, const char *);
typedef IsoStatus(ISOKIT_CALL *WalkFn)(uint32_t, uint8_t, IsoTreeTotals *);
typedef IsoStatus(ISOKIT_CALL *AddFn)(uint32_t, uint8_t, const void *, uint32_t);
typedef IsoStatus(ISOKIT_CALL *FinishFn)(uint32_t, const IsoVolumeText *);
typedef uint32_t(ISOKIT_CALL *SectorQueryFn)(uint32_t);
typedef IsoStatus(ISOKIT_CALL *WriteDescriptorsFn)(uint32_t, const IsoVolumeText *);
typedef IsoStatus(ISOKIT_CALL *RestartFn)(void);
typedef IsoStatus(ISOKIT_CALL *GapFn)(uint32_t, uint32_t);

/* Every library call after binding goes through this table. Its members are null until bindAll
   fills them, so nothing may be called through it earlier. */
static struct {
    OpenFn open;
    CloseFn close;
    ListFn list;
    ExtractFn extract;
    GetLevelFn getLevel;
    SetLevelFn setLevel;
    EnterFn enter;
    WalkFn walk;
    AddFn add;
    FinishFn finish;
    SectorQueryFn volumeEnd;
    WriteDescriptorsFn writeDescriptors;
    SectorQueryFn dataStart;
    RestartFn restart;
    GapFn gap;
} iso;


/* ---- Binding ----------------------------------------------------------------------------------- */

typedef void (*AnyFunction)(void);

#if defined(_WIN32)
static HMODULE module;

static int loadLibrary(const char *path) {
    module = LoadLibraryA(path);
    return module != NULL;
}

/* MAKEINTRESOURCEA puts the number itself where a name pointer would go, which is how
   GetProcAddress tells an ordinal from a string. The result is NULL when nothing has that ordinal. */
static AnyFunction byOrdinal(unsigned n) { return (AnyFunction)GetProcAddress(module, MAKEINTRESOURCEA(n)); }

/* No entry point may be found by a name, plain or decorated. */
static void checkNoNames(void) {
    /* The @12 forms are the stdcall decorations: IsoOpen takes three arguments of four stack bytes
       each on 32-bit x86. */
    static const char *const names[] = {"IsoOpen", "IsoClose", "IsoListEntries", "IsoExtract", "IsoGetLevel",
                                        "IsoSetLevel", "IsoEnterDirectory", "IsoWalkTree", "IsoAddDirectory",
                                        "IsoFinishImage", "IsoGetVolumeEnd", "IsoWriteDescriptors",
                                        "IsoGetDataStart", "IsoRestartBuild", "IsoSetJolietGap", "IsoOpen@12",
                                        "_IsoOpen@12", "IsoLookupOrdinal", "DllMain", "DllMain@12"};
    size_t i;
    for (i = 0; i < sizeof names / sizeof names[0]; ++i) {
        if (GetProcAddress(module, names[i]) != NULL) {
            fprintf(stderr, "found by name: %s\n", names[i]);
            ++failures;
        }
    }
}
#else
static void *(*lookupOrdinal)(uint32_t);

static int loadLibrary(const char *path) {
    void *library = dlopen(path, RTLD_NOW);
    void *lookup = library != NULL ? dlsym(library, "IsoLookupOrdinal") : NULL;
    if (lookup == NULL) return 0;
    /* The address is copied as bytes because ISO C defines no conversion from an object pointer to
       a function pointer. byOrdinal does the same with what the lookup returns. */
    memcpy(&lookupOrdinal, &lookup, sizeof lookup);
    return 1;
}

static AnyFunction byOrdinal(unsigned n) {
    void *address = lookupOrdinal(n);
    AnyFunction f;
    memcpy(&f, &address, sizeof f);
    return f;
}

/* Names are not checked here, where loadLibrary itself finds the lookup function by name. */
static void checkNoNames(void) {}
#endif

/* Fills the table, then checks the numbering both ways: the fifteen expected ordinals must
   resolve, and every other number from 0 to 63 must not. A new entry point below 64 therefore
   needs a table member, a line here and a change to the skipped ranges. */
static void bindAll(void) {
    unsigned n;
    iso.open = (OpenFn)byOrdinal(2);
    iso.close = (CloseFn)byOrdinal(3);
    iso.list = (ListFn)byOrdinal(4);
    iso.extract = (ExtractFn)byOrdinal(5);
    iso.getLevel = (GetLevelFn)byOrdinal(6);
    iso.setLevel = (SetLevelFn)byOrdinal(7);
    iso.enter = (EnterFn)byOrdinal(8);
    iso.walk = (WalkFn)byOrdinal(9);
    iso.add = (AddFn)byOrdinal(40);
    iso.finish = (FinishFn)byOrdinal(41);
    iso.volumeEnd = (SectorQueryFn)byOrdinal(42);
    iso.writeDescriptors = (WriteDescriptorsFn)byOrdinal(43);
    iso.dataStart = (SectorQueryFn)byOrdinal(44);
    iso.restart = (RestartFn)byOrdinal(45);
    iso.gap = (GapFn)byOrdinal(46);
    CHECK(iso.open && iso.close && iso.list && iso.extract && iso.getLevel && iso.setLevel && iso.enter &&
          iso.walk && iso.add && iso.finish && iso.volumeEnd && iso.writeDescriptors && iso.dataStart &&
          iso.restart && iso.gap);
    for (n = 0; n < 64; ++n) {
        if ((n >= 2 && n <= 9) || (n >= 40 && n <= 46)) continue;
        if (byOrdinal(n) != NULL) {
            fprintf(stderr, "ordinal %u is bound\n", n);
            ++failures;
        }
    }
    checkNoNames();
}

/* ---- The image file ---------------------------------------------------------------------------- */

#if defined(_WIN32)
static HANDLE image = INVALID_HANDLE_VALUE;

/* Creating empties an existing file. Read access is kept in both modes, since transferSectors
   reads and writes through the same handle. */
static int openImage(const char *path, int create) {
    image = CreateFileA(path, GENERIC_READ | (create ? GENERIC_WRITE : 0), FILE_SHARE_READ, NULL,
                        create ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    return image != INVALID_HANDLE_VALUE;
}

static void closeImage(void) { CloseHandle(image); }

/* Returns nonzero only when the full byte count moved, so a read that runs past the end of the
   file fails. The seek and the transfer share the handle's one file position, so two calls must
   not overlap. */
static int transferAt(uint64_t offset, void *buffer, uint32_t bytes, int writing) {
    LARGE_INTEGER at;
    DWORD done = 0;
    at.QuadPart = (LONGLONG)offset;
    if (!SetFilePointerEx(image, at, NULL, FILE_BEGIN)) return 0;
    if (writing) return WriteFile(image, buffer, bytes, &done, NULL) && done == bytes;
    return ReadFile(image, buffer, bytes, &done, NULL) && done == bytes;
}
#else
static int image = -1;

static int openImage(const char *path, int create) {
    image = open(path, create ? O_RDWR | O_CREAT | O_TRUNC : O_RDONLY, 0644);
    return image >= 0;
}

static void closeImage(void) { close(image); }

/* A short transfer and the error result -1 both differ from the requested count, so either one
   returns 0. */
static int transferAt(uint64_t offset, void *buffer, uint32_t bytes, int writing) {
    ssize_t done = writing ? pwrite(image, buffer, bytes, (off_t)offset) : pread(image, buffer, bytes, (off_t)offset);
    return done == (ssize_t)bytes;
}
#endif

/* The sector number is widened before it is multiplied. With 2048-byte sectors, sector 2097152
   starts at byte 4294967296, which would wrap to 0 in 32 bits. The length is still a 32-bit
   product, so count must stay small enough for it. */
static uint8_t ISOKIT_CALL readSectors(uint32_t sector, uint32_t count, void *buffer) {
    return (uint8_t)transferAt((uint64_t)sector * ISO_SECTOR_SIZE, buffer, count * ISO_SECTOR_SIZE, 0);
}

/* Direction 1 writes the buffer to the image; any other value reads into it. */
static uint8_t ISOKIT_CALL transferSectors(uint32_t sector, uint32_t count, void *buffer, uint8_t direction) {
    return (uint8_t)transferAt((uint64_t)sector * ISO_SECTOR_SIZE, buffer, count * ISO_SECTOR_SIZE, direction == 1);
}

/* ---- Listing ------------------------------------------------------------------------------------ */

static FILE *out;
/* Path of the directory listTree is in, empty at the root. listTree extends and cuts it, and
   receiveData prints it in place of the path it is passed. */
static char currentPath[4096];

/* Prints one tab-separated line. The high half of the size is widened before the shift, so
   sizeHigh 1 with sizeLow 0 prints 4294967296. */
static void printInfo(const char *what, const char *path, const IsoEntryInfo *info) {
    fprintf(out, "%s\t%s\t%u\t%llu\t%04u-%02u-%02u %02u:%02u:%02u\t%s\n", what, path, info->kind,
            (unsigned long long)info->sizeLow | ((unsigned long long)info->sizeHigh << 32), info->year,
            info->month, info->day, info->hour, info->minute, info->second, IsoEntryName(info));
}

/* FNV-1a over each entry's pieces, printed with its last piece. */
static uint64_t hash;
static uint64_t received;

/* The running hash and byte count are globals, so the pieces of one file must arrive together and
   in order. A piece with continued at 0 starts afresh: pieces of 2048 and 1000 bytes give one line
   with 3048. If a file's only piece has length 0, the line shows the untouched starting value,
   cbf29ce484222325. */
static uint8_t ISOKIT_CALL receiveData(const char *path, const IsoEntryInfo *info, const void *data, uint32_t length,
                                       uint8_t readOk, uint8_t continued, uint8_t last) {
    const uint8_t *bytes = (const uint8_t *)data;
    uint32_t i;
    (void)path;
    if (data == NULL) return 0; /* a directory announced */
    if (!continued) hash = 14695981039346656037ull, received = 0;
    for (i = 0; i < length; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    received += length;
    if (last) {
        fprintf(out, "data\t%s\t%s\t%llu\t%d\t%016llx\n", currentPath, IsoEntryName(info), (unsigned long long)received,
                readOk, (unsigned long long)hash);
    }
    return 0;
}

static uint8_t ISOKIT_CALL visitEntry(const char *path, const IsoEntryInfo *info) {
    printInfo("visit", path, info);
    return 0;
}

/* Lists the directory the library is currently in, which must be at the given depth, then descends
   into its subdirectories. On return currentPath is as it was, and each level the recursion
   entered has been left again through setLevel. */
static void listTree(uint32_t handle, int32_t depth) {
    uint32_t size = 0, count = 0, at, i;
    int32_t reported = -1;
    uint8_t *listing;
    /* With no buffer the call reports the size it needs, and that size is then allocated for the
       second call. */
    CHECK(iso.list(handle, NULL, 0, &size, NULL, NULL) == ISO_BUFFER_TOO_SMALL);
    listing = (uint8_t *)malloc(size);
    if (listing == NULL) return;
    CHECK(iso.list(handle, listing, size, &size, &reported, &count) == ISO_OK);
    CHECK(reported == depth);
    /* Extraction comes before any subdirectory is entered, while currentPath still names the
       directory whose files are delivered. Its data lines therefore precede the entry lines. */
    CHECK(iso.extract(handle, 0, 1, 0) == ISO_OK);
    for (at = 0, i = 0; i < count; ++i) {
        const IsoEntryInfo *info = (const IsoEntryInfo *)(listing + at);
        printInfo("entry", currentPath, info);
        /* Records have no fixed length: each is a header, the name and its NUL. An entry named
           DOCS takes the header size plus 5. */
        at += ISO_ENTRY_HEADER_SIZE + 1 + (uint32_t)strlen(IsoEntryName(info));
    }
    /* A second pass over the same buffer, so that all entries of a directory are printed before
       those of its children. Each recursion allocates its own listing, which leaves this one
       intact. */
    for (at = 0, i = 0; i < count; ++i) {
        const IsoEntryInfo *info = (const IsoEntryInfo *)(listing + at);
        at += ISO_ENTRY_HEADER_SIZE + 1 + (uint32_t)strlen(IsoEntryName(info));
        if (info->kind == ISO_KIND_DIRECTORY && iso.enter(handle, IsoEntryName(info)) == ISO_OK) {
            const size_t length = strlen(currentPath);
            /* The 2 covers the slash and the NUL. At length 4090 a four-letter name gives 4096,
               which is not below the array size, so that directory is not listed. */
            if (length + strlen(IsoEntryName(info)) + 2 < sizeof currentPath) {
                sprintf(currentPath + length, "/%s", IsoEntryName(info));
                listTree(handle, depth + 1);
                currentPath[length] = '\0';
            }
            /* Entering moved the library one level down, even when the path was too long to
               descend. Without this step the next sibling's name would be looked up in the wrong
               directory. After DOCS/DEEP the level goes back to 1, and after DOCS to 0. */
            CHECK(iso.setLevel(handle, (uint32_t)depth) == ISO_OK);
        }
    }
    free(listing);
}

/* Both files are opened before the library, because its callbacks read the image and print to the
   output. The result is 1 only when one of them cannot be opened; failed checks are counted in
   failures and main turns them into the exit status. */
static int listImage(const char *imagePath, const char *outPath) {
    IsoConfig config;
    IsoTreeTotals totals;
    uint32_t handle;
    int32_t depth = -1;
    if (!openImage(imagePath, 0)) return fprintf(stderr, "cannot open %s\n", imagePath), 1;
    out = fopen(outPath, "wb");
    if (out == NULL) return fprintf(stderr, "cannot write %s\n", outPath), 1;
    memset(&config, 0, sizeof config);
    config.kind = ISO_CONFIG_READ;
    config.readSectors = readSectors;
    config.receiveData = receiveData;
    config.visitEntry = visitEntry;
    handle = iso.open(&config, 0, NULL);
    CHECK(handle != 0);
    if (handle != 0) {
        /* The depth starts at -1, so a 0 here must have been stored by the call. */
        CHECK(iso.getLevel(handle, &depth) == ISO_OK && depth == 0);
        listTree(handle, 0);
        CHECK(iso.walk(handle, ISO_WALK_VISIT, &totals) == ISO_OK);
        CHECK(iso.walk(handle, ISO_WALK_TOTALS, &totals) == ISO_OK);
        fprintf(out, "totals\t%u files\t%u directories\t%llu bytes\n", totals.fileCount, totals.directoryCount,
                (unsigned long long)totals.byteCount);
    }
    CHECK(iso.close() == ISO_OK);
    fclose(out);
    closeImage();
    return 0;
}

/* ---- Building ----------------------------------------------------------------------------------- */

enum { kPackedRoom = 2048 };

/* Appends one IsoBuildEntry to a packed array of kPackedRoom bytes at offset at; the offset after
 * it, or 0 when it does not fit. */
static size_t pack(uint8_t *to, size_t at, const char *name, uint8_t kind, uint32_t size) {
    /* The date is fixed, so the packed bytes do not depend on when the program runs. */
    IsoBuildEntry header;
    size_t bytes;
    memset(&header, 0, sizeof header);
    header.sizeLow = size;
    header.kind = kind;
    header.year = 2024;
    header.month = 2;
    header.day = 29;
    header.hour = 23;
    header.minute = 59;
    header.second = 58;
    bytes = IsoPackBuildEntry(to + at, kPackedRoom - at, &header, name);
    /* A record that needs more than the remaining room is reported as 0, which no successful call
       returns. At offset 2000 there are 48 bytes left, so a record of 60 gives 0. */
    return bytes <= kPackedRoom - at ? at + bytes : 0;
}

struct Entry {
    const char *iso, *joliet;
    uint8_t kind;
    uint32_t size;
};

/* The tree in the order the builder wants it: each directory's array, depth first. */
static const struct Entry kRoot[] = {{"DOCS", "Documents", 2, 0},
                                     {"README.TXT", "Read me first.txt", 0, 1234},
                                     {"EMPTY.BIN", "empty.bin", 0, 0},
                                     {"BIG.BIN", "A rather big file.bin", 0, 70000}};
static const struct Entry kDocs[] = {{"DEEP", "Deeper and deeper", 2, 0}, {"NOTE.TXT", "Note.txt", 1, 2048}};
static const struct Entry kDeep[] = {{"LAST.DAT", "The last one.dat", 0, 4097}};

/* Packs one directory with the names of the chosen tree and hands it over in a single call. Kinds
   and sizes are the same for both trees, so both describe the same files. */
static IsoStatus addDirectory(uint32_t handle, uint8_t tree, const struct Entry *entries, uint32_t count) {
    uint8_t packed[kPackedRoom];
    size_t at = 0;
    uint32_t i;
    for (i = 0; i < count; ++i) {
        at = pack(packed, at, tree == ISO_TREE_ISO9660 ? entries[i].iso : entries[i].joliet, entries[i].kind,
                  entries[i].size);
        if (at == 0) return ISO_INVALID_ARGUMENT; /* a directory too large for the array */
    }
    return iso.add(handle, tree, packed, count);
}

/* File contents: a pattern of the file's index, so that every file differs. */
static int writeFile(uint32_t *sector, uint32_t size, unsigned index) {
    uint8_t block[ISO_SECTOR_SIZE];
    uint32_t done, i;
    for (done = 0; done < size; done += ISO_SECTOR_SIZE, ++*sector) {
        /* Bytes past the end of the file are zero, which pads the last sector. Byte 3 of file 2 is
           3 * 7 + 2 = 23. An empty file never enters the outer loop and uses no sector. */
        for (i = 0; i < ISO_SECTOR_SIZE; ++i) block[i] = done + i < size ? (uint8_t)((done + i) * 7 + index) : 0;
        if (!transferSectors(*sector, 1, block, 1)) return 0;
    }
    return 1;
}

static int buildImage(const char *outPath) {
    /* The files in the order their directories are added, without the directories themselves. This
       must follow any change to the tables, since the data is laid down in this order and the
       position also seeds each file's pattern. */
    static const struct Entry *const files[] = {&kRoot[1], &kRoot[2], &kRoot[3], &kDocs[1], &kDeep[0]};
    IsoConfig config;
    IsoBuildOptions options = {0, 1};
    IsoVolumeText text;
    uint8_t zero[ISO_SECTOR_SIZE];
    uint32_t handle, sector, end;
    unsigned tree, i;
    if (!openImage(outPath, 1)) return fprintf(stderr, "cannot write %s\n", outPath), 1;
    memset(&config, 0, sizeof config);
    config.kind = ISO_CONFIG_BUILD;
    config.transferSectors = transferSectors;
    handle = iso.open(&config, ISO_FORMAT_ISO9660, &options);
    CHECK(handle != 0);
    /* Each tree is added whole before the next begins. The literal counts must match the array
       lengths. */
    for (tree = ISO_TREE_ISO9660; tree <= ISO_TREE_JOLIET; ++tree) {
        CHECK(addDirectory(handle, (uint8_t)tree, kRoot, 4) == ISO_OK);
        CHECK(addDirectory(handle, (uint8_t)tree, kDocs, 2) == ISO_OK);
        CHECK(addDirectory(handle, (uint8_t)tree, kDeep, 1) == ISO_OK);
    }
    memset(&text, 0, sizeof text);
    strcpy(text.date, "2024022923595800");
    strcpy(text.volumeId, "ORDINAL_HOST");
    strcpy(text.applicationId, "ISOKIT ORDINAL HOST");
    CHECK(iso.finish(handle, &text) == ISO_OK);
    /* The host writes the file data itself, in the order the files were added. */
    sector = iso.dataStart(handle);
    for (i = 0; i < sizeof files / sizeof files[0]; ++i) CHECK(writeFile(&sector, files[i]->size, i));
    end = iso.volumeEnd(handle);
    /* The data must end exactly where the library puts the volume end. With 2048-byte sectors the
       files take 1, 0, 35, 1 and 3 sectors, 40 in all. */
    CHECK(sector == end);
    memset(zero, 0, sizeof zero);
    for (; sector < end + ISO_VOLUME_PADDING_SECTORS; ++sector) CHECK(transferSectors(sector, 1, zero, 1));
    CHECK(iso.close() == ISO_OK);
    closeImage();
    return 0;
}

int main(int argc, char **argv) {
    int status;
    setlocale(LC_ALL, ""); /* names in the environment's character set, as a host would have them */
    if (argc < 4) return fprintf(stderr, "usage: ordinal_host LIBRARY list IMAGE OUT | build OUT\n"), 2;
    if (!loadLibrary(argv[1])) return fprintf(stderr, "cannot load %s\n", argv[1]), 1;
    bindAll();
    /* Stops here because a missing entry point would leave a null pointer in the table. */
    if (failures != 0) return 1;
    if (strcmp(argv[2], "list") == 0 && argc == 5) {
        status = listImage(argv[3], argv[4]);
    } else if (strcmp(argv[2], "build") == 0) {
        status = buildImage(argv[3]);
    } else {
        return 2;
    }
    /* A run that reached its end still exits with 1 if any check failed on the way. */
    return status != 0 || failures != 0;
}
