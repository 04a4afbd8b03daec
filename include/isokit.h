/* isokit.h -- reading and building ISO 9660 / Joliet images through host callbacks.
 *
 * The library never opens a file. A host opens it with IsoOpen() in one of two modes and hands over
 * callbacks through which every 2048-byte sector is read or written:
 *
 *   read mode  (IsoConfig.kind 6)  readSectors and receiveData required, querySessions and
 *                                  visitEntry optional. The volume descriptor set is scanned, the
 *                                  Joliet names are used when a Joliet descriptor is present, and
 *                                  the root directory becomes the current directory.
 *   build mode (IsoConfig.kind 7)  transferSectors required. The host adds the ISO 9660 tree (and
 *                                  with Joliet the Joliet tree) directory by directory in depth-first
 *                                  pre-order, finishes the image, then writes the file contents
 *                                  itself from IsoGetDataStart() on.
 *
 * There is one context per process; the library has no threads and takes no locks, so a host calls
 * it from one thread at a time. Every callback runs synchronously before the entry point returns.
 * Records handed to callbacks are valid only during the call. Texts are NUL-terminated in the
 * character set of the calling thread's LC_CTYPE locale; Joliet names are converted to and from it.
 *
 * Every entry point but IsoOpen, IsoClose and IsoRestartBuild first checks its handle:
 *   0 -> ISO_INVALID_ARGUMENT, library not open -> ISO_NOT_READY, another handle -> ISO_WRONG_HANDLE.
 * Then it checks its arguments, then the mode, then the state it needs; the first failing check
 * decides the status.
 *
 * Exceptions: a C++ exception thrown by a host callback is caught by IsoOpen (which then returns 0
 * with the library closed), IsoListEntries, IsoExtract and IsoAddDirectory (which return ISO_FAULT).
 * Every other entry point lets it reach the host; the library releases what it held and stays usable.
 *
 * Calling back: while IsoExtract or IsoWalkTree runs receiveData or visitEntry, the callback may list,
 * extract and ask the level, but a call that would replace the current directory (IsoEnterDirectory,
 * IsoSetLevel, a walk that has to enter a subdirectory) returns ISO_NOT_READY. IsoClose must not be
 * called from a callback.
 */
#ifndef ISOKIT_H
#define ISOKIT_H

#include <stddef.h>
#include <stdint.h>

#if defined(ISOKIT_BUILDING_LIBRARY) && !defined(_WIN32)
#define ISOKIT_API __attribute__((visibility("default")))
#else
#define ISOKIT_API /* on Windows a module-definition file exports the entry points by ordinal */
#endif

/* The calling convention of every entry point and callback: on 32-bit Windows the Windows API
 * convention, __stdcall (the callee pops its arguments); elsewhere the platform's default. (The
 * library's own unit tests, which link it statically, may define it empty beforehand.) */
#if !defined(ISOKIT_CALL)
#if defined(_WIN32) && !defined(_WIN64)
#define ISOKIT_CALL __stdcall
#else
#define ISOKIT_CALL
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes --------------------------------------------------------------------------- */
typedef uint32_t IsoStatus;

#define ISO_OK                        0u      /* success */
#define ISO_TOO_DEEP                  1u      /* a tree is deeper than 66 levels (or has too many directories) */
#define ISO_INVALID_ARGUMENT          3u      /* an argument is zero, null, out of range or not allowed */
#define ISO_DIRECTORY_TRANSFER_FAILED 7u      /* transferSectors failed while placing a directory area */
#define ISO_OUT_OF_MEMORY             8u      /* a memory allocation failed */
#define ISO_READ_FAILED               10u     /* a sector read reported failure */
#define ISO_WRITE_FAILED              12u     /* a sector write reported failure */
#define ISO_FAULT                     18u     /* a host callback threw while the library guarded the call */
#define ISO_NO_ENTRIES                39u     /* the directory holds nothing but "." and "..", or no such subdirectory */
#define ISO_BUFFER_TOO_SMALL          44u     /* the buffer is smaller than the listing; the size was stored */
#define ISO_WRONG_HANDLE              53u     /* the handle is not the one of the open library */
#define ISO_ABORTED                   54u     /* receiveData asked to abort */
#define ISO_NO_VOLUME_DESCRIPTOR      0x3000u /* no primary or Joliet descriptor (IsoOpen reports 0) */
#define ISO_NOT_READY                 0x3001u /* library not open, or the state the call needs is missing */
#define ISO_DESCRIPTOR_SET_END        0x3002u /* internal to the descriptor scan; never returned */
#define ISO_WRONG_MODE                0x3003u /* the call belongs to the other mode */
#define ISO_WRONG_PHASE               0x3005u /* the builder is not in the phase the call needs */
#define ISO_UNPLACED_DIRECTORIES      0x3006u /* the directory area holds fewer directories than its records name */

/* ---- Modes, kinds, walk modes ---------------------------------------------------------------- */
#define ISO_CONFIG_READ   6u  /* IsoConfig.kind: read an existing image */
#define ISO_CONFIG_BUILD  7u  /* IsoConfig.kind: build a new image */
#define ISO_FORMAT_ISO9660 4u /* IsoOpen format for a build (5 is accepted and builds nothing) */

#define ISO_KIND_FILE        0u /* IsoEntryInfo.kind */
#define ISO_KIND_HIDDEN_FILE 1u
#define ISO_KIND_DIRECTORY   2u
#define ISO_KIND_OTHER       3u

#define ISO_WALK_TOTALS  8u  /* IsoWalkTree: count files, directories and bytes */
#define ISO_WALK_VISIT   9u  /* IsoWalkTree: call visitEntry for every entry */
#define ISO_WALK_EXTRACT 10u /* IsoWalkTree: stream every entry to receiveData */

#define ISO_TREE_ISO9660 1u /* IsoAddDirectory tree */
#define ISO_TREE_JOLIET  2u

#define ISO_SECTOR_SIZE 2048u

/* ---- Records shared with the host (packed, little-endian) ----------------------------------- */
#pragma pack(push, 1)
typedef struct IsoSessionTable {
    uint8_t count;       /* stored, not read */
    uint8_t reserved;    /* stored, not read */
    uint32_t start[100]; /* session start sectors; the library reads session 0 */
} IsoSessionTable;       /* 402 bytes */

typedef struct IsoBuildOptions {
    uint8_t noVersionSuffix; /* nonzero: file identifiers carry no ";1" */
    uint8_t joliet;          /* nonzero: a Joliet tree is built beside the ISO 9660 tree */
} IsoBuildOptions;           /* 2 bytes */

/* One entry: a 13-byte header, then the NUL-terminated name; 14 + strlen(name) bytes in all.
 * In a listing, records stand back to back: the next begins right after the previous NUL. */
typedef struct IsoEntryInfo {
    uint32_t sizeLow; /* bits 0..31 of the 40-bit data length */
    uint8_t sizeHigh; /* bits 32..39 (always 0 in records read from an image) */
    uint8_t kind;     /* ISO_KIND_* */
    uint16_t year;    /* full year */
    uint8_t month, day, hour, minute, second;
    char name[];
} IsoEntryInfo;
typedef IsoEntryInfo IsoBuildEntry; /* the builder takes the same layout */

typedef struct IsoTreeTotals {
    uint32_t fileCount;      /* entries of kind 0 or 1 */
    uint32_t directoryCount; /* entries of kind 2 */
    uint64_t byteCount;      /* sum of the files' data lengths */
} IsoTreeTotals;             /* 16 bytes */

typedef struct IsoVolumeText {
    char date[17];           /* "YYYYMMDDhhmmsscc", at most 16 characters are used */
    char volumeId[32];       /* at most 31 bytes are used */
    char applicationId[129]; /* at most 128 bytes are used */
} IsoVolumeText;             /* 178 bytes */
#pragma pack(pop)

/* ---- Callbacks -------------------------------------------------------------------------------- */
/* Return 1 after filling the table; anything else leaves session 0 at sector 0. */
typedef uint8_t (ISOKIT_CALL *IsoQuerySessions)(IsoSessionTable *table);
/* Read count sectors from sector into buffer (count * 2048 bytes). Nonzero: success. */
typedef uint8_t (ISOKIT_CALL *IsoReadSectors)(uint32_t sector, uint32_t count, void *buffer);
/* One piece of an entry. path: the entry's directory relative to where the operation began, names
 * joined by '\\' (empty for IsoExtract). data: length bytes, or NULL when a directory is announced.
 * readOk: 0 when a failed read was replaced by zeros. continued: not the first piece. last: the
 * entry's final piece. Return 0 or 2 to go on, 3 to stop this entry, anything else to abort (54). */
typedef uint8_t (ISOKIT_CALL *IsoReceiveData)(const char *path, const IsoEntryInfo *info, const void *data,
                                  uint32_t length, uint8_t readOk, uint8_t continued, uint8_t last);
/* One entry met by IsoWalkTree(ISO_WALK_VISIT); the result is not examined. */
typedef uint8_t (ISOKIT_CALL *IsoVisitEntry)(const char *path, const IsoEntryInfo *info);
/* direction 1: write buffer to the image; 0: read the image into buffer. Nonzero: success. */
typedef uint8_t (ISOKIT_CALL *IsoTransferSectors)(uint32_t sector, uint32_t count, void *buffer, uint8_t direction);

typedef struct IsoConfig {
    uint8_t kind;                       /* ISO_CONFIG_READ or ISO_CONFIG_BUILD */
    IsoQuerySessions querySessions;     /* read mode, optional */
    IsoReadSectors readSectors;         /* read mode, required */
    IsoReceiveData receiveData;         /* read mode, required */
    IsoVisitEntry visitEntry;           /* read mode, optional */
    void *reserved[3];                  /* not read */
    IsoTransferSectors transferSectors; /* build mode, required */
} IsoConfig; /* natural alignment: 36 bytes on 32-bit targets, 72 on 64-bit */

/* ---- Frame ------------------------------------------------------------------------------------ */

/* Opens the library. Read mode: format is ignored, options may be NULL; the volume descriptors are
 * read from session start + 16 and the root directory becomes current. Build mode: format 4 (or 5,
 * which builds nothing) and options are required. Returns the handle, or 0 when the library is
 * already open (the open state is untouched), the configuration is refused, the image has no usable
 * descriptor or root, or a callback threw (the library is then closed). */
ISOKIT_API uint32_t ISOKIT_CALL IsoOpen(const IsoConfig *config, uint8_t format, const IsoBuildOptions *options);
/* Releases everything and closes the library; always ISO_OK, also when it was not open. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoClose(void);

/* ---- Reader ----------------------------------------------------------------------------------- */

/* Copies the current directory's IsoEntryInfo records, back to back, into buffer. Size query:
 * capacity below the needed size stores that size in *size and returns ISO_BUFFER_TOO_SMALL
 * (capacity 0 and a NULL buffer is the usual form). size is required; depth and count may be NULL.
 * Statuses: 3 (size NULL, or NULL buffer with enough capacity), 12291 (build mode), 12289 (no
 * current entries), 44, 18 (a fault while writing). */
ISOKIT_API IsoStatus ISOKIT_CALL IsoListEntries(uint32_t handle, void *buffer, uint32_t capacity, uint32_t *size,
                                    int32_t *depth, uint32_t *count);
/* Streams entries of the current directory to receiveData in chunks of up to 32 KiB. selector
 * 1..65535 is a 1-based position, larger values the address of a NUL-terminated name; ignored when
 * allEntries is set. continueOnError: a failed read delivers zeros (readOk 0) instead of ending with
 * ISO_READ_FAILED. A directory is announced once (data NULL) and not descended into. Statuses: 3
 * (selector 0 without allEntries, no such entry), 12291, 12289, 8, 10, 54, 18. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoExtract(uint32_t handle, uintptr_t selector, uint8_t allEntries,
                                uint8_t continueOnError);
/* Stores the current depth (0 = root). 3 when depthOut is NULL. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoGetLevel(uint32_t handle, int32_t *depthOut);
/* Makes the directory at depth (level & 0xFF) of the current path current by reading it again
 * (a level equal to the current depth re-reads the current directory). Statuses: 3 (level above
 * the current depth), 10, 39 (it now reads as empty). Every failure leaves the current directory
 * as it was. Callback exceptions reach the host. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoSetLevel(uint32_t handle, uint32_t level);
/* Enters the first subdirectory of the current directory named exactly name (byte for byte, case
 * counts). A directory whose first record is its "." record is read for exactly the length that
 * record states; otherwise sector after sector up to the next directory or the type-L path table.
 * Statuses: 3 (NULL name), 39 (no such subdirectory, or it holds nothing but "." and ".."), 1 (the
 * current directory is already 65 levels deep), 10 (a read failed). Every failure leaves the
 * current directory as it was. Callback exceptions reach the host. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoEnterDirectory(uint32_t handle, const char *name);
/* Walks the subtree below the current directory depth first; the current directory is the same
 * afterwards. totals is required for ISO_WALK_TOTALS and filled on success in every mode.
 * ISO_WALK_VISIT needs visitEntry. Statuses: 3, 12291, 8, 10, 1 (deeper than 66 levels). A cycle
 * or a shared subtree is entered once. Callback exceptions reach the host. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoWalkTree(uint32_t handle, uint8_t mode, IsoTreeTotals *totals);

/* ---- Builder ---------------------------------------------------------------------------------- */

/* Lays out one directory of tree 1 (ISO 9660) or 2 (Joliet) from count IsoBuildEntry elements
 * stored back to back (13-byte header, NUL-terminated name, the next element right behind the NUL),
 * and writes it as one extent, in one transferSectors call, at the next free sector. Names are
 * taken as given; files (kind 0 or 1) get ";1" unless noVersionSuffix was set; Joliet names are
 * converted to UTF-16. The first call of a build writes sectors 0..19 zero-filled (their results
 * are not examined) and lays the ISO 9660 root at sector 18 (19 with Joliet); the first call for
 * tree 2 writes zero sectors up to the Joliet area, which starts behind the ISO 9660 path tables
 * plus the Joliet gap.
 * Order the host must keep (not checked; a host that breaks it gets an image whose records point
 * to the wrong places, or a refusal at IsoFinishImage): the ISO 9660 root first, then every
 * directory in depth-first pre-order (behind each directory its subdirectories in array order,
 * each followed by its whole subtree); with Joliet, then the Joliet tree in the same order with the
 * same file elements in the same order and sizes.
 * Statuses: 3 (tree not 1 or 2, entries NULL, an element whose identifier would be empty or longer
 * than a record holds: over 221 bytes in tree 1, over 110 UTF-16 units in tree 2, ";1" included;
 * nothing is written then), 12291 (read mode), 12293 (the build is finished, or was opened with
 * format 5), 7 (a write failed; a failed Joliet padding write leaves the Joliet area unstarted, so
 * the next tree-2 call begins it again), 8, 18 (transferSectors threw). After any failure the
 * counters are as before the call. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoAddDirectory(uint32_t handle, uint8_t tree, const void *entries, uint32_t count);
/* Ends the build: writes the zero sectors behind the last directory area (room for its path tables
 * and the first data sector), gives every file its extent from IsoGetDataStart() on (file after
 * file in layout order, each rounded up to whole sectors, the same extents in both trees), links
 * every subdirectory and ".." record, writes the primary descriptor to sector 16, with Joliet the
 * Joliet descriptor to 17, the terminator to 18 (17 without Joliet), and both path tables of each
 * tree. text gives the volume date ("YYYYMMDDhhmmsscc"), volume and application identifiers, each
 * read within its slot and cut at its field's width.
 * Statuses: 3 (text NULL; or a directory name that does not read back as written, or a broken
 * directory order, found before any path table is written), 12291, 12289 (format 5, no ISO 9660
 * directory, or with Joliet no Joliet directory; the build can go on), 12293 (no directory added
 * yet, or already finished), 1 (a directory more than 65 levels below the root, or more than 65535
 * directories in a tree), 7 (a directory area cannot be read back), 8, 10, 12 (a write failed),
 * 39 (a root with no entries), 12294 (records name more subdirectories than the area holds).
 * Every failure after the argument, mode and state checks leaves the build finished: start again
 * with IsoRestartBuild. Callback exceptions reach the host. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoFinishImage(uint32_t handle, const IsoVolumeText *text);
/* The sector behind the last file's data, valid after IsoFinishImage; the descriptors declare a
 * volume of IsoGetVolumeEnd() + 150 sectors, so a host pads its image with zero sectors to that
 * size. 0 when the handle check fails. */
ISOKIT_API uint32_t ISOKIT_CALL IsoGetVolumeEnd(uint32_t handle);
/* Rewrites the primary descriptor (sector 16) and with Joliet the Joliet descriptor (17) with
 * other texts, from the layout as it stands. Statuses: 3 (text NULL), 12291 (read mode), 12 (a
 * write failed; a primary descriptor written before a failed sector 17 stays). */
ISOKIT_API IsoStatus ISOKIT_CALL IsoWriteDescriptors(uint32_t handle, const IsoVolumeText *text);
/* The first sector of file data, valid after IsoFinishImage: the host writes each file's contents
 * there, in the order the files were added, each taking its size rounded up to whole sectors.
 * 0 when the handle check fails. */
ISOKIT_API uint32_t ISOKIT_CALL IsoGetDataStart(uint32_t handle);
/* Sends the builder back to its start, so that the next IsoAddDirectory begins a new build (and
 * writes sectors 0..19 again). 3 outside build mode or while closed. Takes no handle. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoRestartBuild(void);
/* Sets the number of zero sectors put in front of the Joliet directory area. It counts only when
 * set after the first IsoAddDirectory of a build (which clears it) and before the first one of the
 * Joliet tree. 3 outside build mode. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoSetJolietGap(uint32_t handle, uint32_t sectors);

/* ---- Binding by number ------------------------------------------------------------------------ */
#if !defined(_WIN32)
/* The entry point of ordinal 2..9 or 40..46, NULL for any other number. On Windows the DLL's
 * export table is this lookup: GetProcAddress(module, MAKEINTRESOURCEA(ordinal)). */
ISOKIT_API void *ISOKIT_CALL IsoLookupOrdinal(uint32_t ordinal);
#endif

#ifdef __cplusplus
} /* extern "C" */
#endif

#ifdef __cplusplus
static_assert(sizeof(IsoSessionTable) == 402, "IsoSessionTable is 402 bytes");
static_assert(sizeof(IsoBuildOptions) == 2, "IsoBuildOptions is 2 bytes");
static_assert(sizeof(IsoEntryInfo) == 13, "IsoEntryInfo has a 13-byte header");
static_assert(offsetof(IsoEntryInfo, name) == 13, "IsoEntryInfo name at 13");
static_assert(sizeof(IsoTreeTotals) == 16, "IsoTreeTotals is 16 bytes");
static_assert(sizeof(IsoVolumeText) == 178, "IsoVolumeText is 178 bytes");
static_assert(offsetof(IsoVolumeText, applicationId) == 49, "applicationId at 49");
static_assert(sizeof(IsoConfig) == 9 * sizeof(void *), "IsoConfig is 36 bytes (ILP32) or 72 (LP64)");
static_assert(offsetof(IsoConfig, transferSectors) == 8 * sizeof(void *), "transferSectors last");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(IsoConfig) == 36 && offsetof(IsoConfig, querySessions) == 4 &&
                  offsetof(IsoConfig, readSectors) == 8 && offsetof(IsoConfig, receiveData) == 12 &&
                  offsetof(IsoConfig, visitEntry) == 16 && offsetof(IsoConfig, reserved) == 20 &&
                  offsetof(IsoConfig, transferSectors) == 32,
              "IsoConfig on 32-bit targets: kind 0, callbacks at 4..16, reserved 20..31, transferSectors 32");
#endif
#else
_Static_assert(sizeof(IsoSessionTable) == 402, "IsoSessionTable is 402 bytes");
_Static_assert(sizeof(IsoBuildOptions) == 2, "IsoBuildOptions is 2 bytes");
_Static_assert(sizeof(IsoEntryInfo) == 13, "IsoEntryInfo has a 13-byte header");
_Static_assert(sizeof(IsoTreeTotals) == 16, "IsoTreeTotals is 16 bytes");
_Static_assert(sizeof(IsoVolumeText) == 178, "IsoVolumeText is 178 bytes");
_Static_assert(sizeof(IsoConfig) == 9 * sizeof(void *), "IsoConfig is 36 bytes (ILP32) or 72 (LP64)");
#if UINTPTR_MAX == 0xFFFFFFFFu
_Static_assert(sizeof(IsoConfig) == 36 && offsetof(IsoConfig, querySessions) == 4 &&
                   offsetof(IsoConfig, readSectors) == 8 && offsetof(IsoConfig, receiveData) == 12 &&
                   offsetof(IsoConfig, visitEntry) == 16 && offsetof(IsoConfig, reserved) == 20 &&
                   offsetof(IsoConfig, transferSectors) == 32,
               "IsoConfig on 32-bit targets: kind 0, callbacks at 4..16, reserved 20..31, transferSectors 32");
#endif
#endif

#endif /* ISOKIT_H */
