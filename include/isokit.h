/* isokit.h -- reading and building ISO 9660 / Joliet images through host callbacks.
 *
 * The library never opens a file. A host opens it with IsoOpen() in one of two modes and hands over
 * callbacks through which every 2048-byte sector is read or written:
 *
 *   read mode  (ISO_CONFIG_READ)   readSectors and receiveData required, querySessions and
 *                                  visitEntry optional. The volume descriptor set is scanned, the
 *                                  Joliet names are used when a Joliet descriptor is present, and
 *                                  the root directory becomes the current directory.
 *   build mode (ISO_CONFIG_BUILD)  transferSectors required. The host adds the ISO 9660 tree (and
 *                                  with Joliet the Joliet tree) directory by directory in depth-first
 *                                  pre-order, finishes the image, then writes the file contents
 *                                  itself from IsoGetDataStart() on.
 *
 * There is one context per process; the library has no threads and takes no locks, so a host calls
 * it from one thread at a time. Every callback runs synchronously before the entry point returns.
 * Records handed to callbacks are valid only during the call. Texts are NUL-terminated in the
 * character set of the calling thread's LC_CTYPE locale; Joliet names are converted to and from it.
 * Each entry point's manual below ends with "Calls:", the callbacks it may call; an entry point
 * whose manual names none calls none.
 *
 * Every entry point but IsoOpen, IsoClose and IsoRestartBuild first checks its handle:
 *   0 -> ISO_INVALID_ARGUMENT, library not open -> ISO_NOT_READY, another handle -> ISO_WRONG_HANDLE.
 * Then it checks its arguments, then the mode, then the state it needs; the first failing check
 * decides the status.
 *
 * Exceptions: a C++ exception thrown by a host callback is caught by IsoOpen (which then returns 0
 * with the library closed), IsoListEntries, IsoExtract and IsoAddDirectory (which return ISO_FAULT).
 * IsoAddDirectory's guard does not cover the 20 writes of sectors 0..19 at a build's start: an
 * exception from transferSectors there reaches the host. Every other entry point lets it reach the
 * host; the library releases what it held and stays usable.
 * On Windows, where a C++ exception cannot cross between a host and a DLL that each link their own
 * C++ runtime, the same holds for structured exceptions instead: an access violation or a
 * RaiseException inside a callback, or while the library reads or writes host memory (the
 * IsoConfig, the listing buffer, a name to extract, the IsoBuildEntry array), is caught by those
 * four entry points with the same results. At the other entry points the library first releases
 * what it held and stays usable, as for a C++ exception, then raises the same exception (its code
 * and parameters, now non-continuable) again for the host's handler.
 *
 * Calling back: a callback may call into the library, but a call that would free or replace state
 * the running call uses changes nothing: IsoClose returns ISO_NOT_READY and IsoOpen 0 from inside
 * any callback; so do (ISO_NOT_READY) a call that would replace the current directory
 * (IsoEnterDirectory, IsoSetLevel, a walk that has to enter a subdirectory) and, from
 * transferSectors, IsoAddDirectory and IsoFinishImage. Listing, extracting and asking the level
 * from receiveData or visitEntry work.
 *
 * Order of calls. The mode is fixed from IsoOpen to IsoClose: a host that reads an image it has
 * just built closes the library and opens it again.
 *   read mode   IsoOpen makes the root current (depth 0). Then IsoListEntries, IsoExtract,
 *               IsoGetLevel, IsoEnterDirectory, IsoSetLevel and IsoWalkTree, in any order and as
 *               often as needed; IsoClose.
 *   build mode  the builder goes through three phases:
 *
 *     IsoOpen --> idle --first IsoAddDirectory--> adding --IsoFinishImage--> finished
 *                  ^                                                            |
 *                  +------------ IsoRestartBuild, from any phase --------------+
 *
 *     idle      IsoAddDirectory starts a build: it writes sectors 0..19 zero-filled, resets every
 *               counter and adds the ISO 9660 root. IsoFinishImage gives ISO_WRONG_PHASE. A build
 *               opened with format 5 never leaves this phase.
 *     adding    IsoAddDirectory for every directory of the ISO 9660 tree, IsoSetJolietGap when
 *               wanted, then with Joliet IsoAddDirectory for every directory of the Joliet tree;
 *               then IsoFinishImage. Its argument, mode and state checks (ISO_NOT_READY while a
 *               tree has no directory, say) leave the build adding; every later failure leaves
 *               it finished.
 *     finished  IsoAddDirectory and IsoFinishImage give ISO_WRONG_PHASE. IsoGetDataStart and
 *               IsoGetVolumeEnd say where the file data goes; the host writes it and pads the
 *               image to IsoGetVolumeEnd() + ISO_VOLUME_PADDING_SECTORS sectors; IsoWriteDescriptors
 *               may rewrite the descriptors with other texts; IsoClose.
 *   IsoWriteDescriptors looks at no phase and may come before IsoFinishImage too: it then writes
 *   the descriptors of the layout as it stands (the volume end still 0, the volume
 *   ISO_VOLUME_PADDING_SECTORS sectors long), and IsoFinishImage writes sectors 16..18 again. Only
 *   a call after IsoFinishImage lasts.
 *
 * Complete hosts: examples/host/readme_host.c reads an image (the README shows it), and
 * examples/host/host.c builds one, writes its file data and reads it back; the tests build both
 * against the installed library and run them.
 */
#ifndef ISOKIT_H
#define ISOKIT_H

#include <stddef.h>
#include <stdint.h>

/* ---- Version ---------------------------------------------------------------------------------- */
/* The version of this header; the library built from the same tree carries the same number. */
#define ISOKIT_VERSION_MAJOR 1
#define ISOKIT_VERSION_MINOR 0
#define ISOKIT_VERSION_PATCH 0
#define ISOKIT_VERSION "1.0.0"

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
/* Every entry point that returns an IsoStatus returns one of these; IsoStatusName() names them. */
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
#define ISO_DESCRIPTOR_SET_END        0x3002u /* never returned by an entry point (see below) */
#define ISO_WRONG_MODE                0x3003u /* the call belongs to the other mode */
#define ISO_WRONG_PHASE               0x3005u /* the builder is not in the phase the call needs */
#define ISO_UNPLACED_DIRECTORIES      0x3006u /* the directory area holds fewer directories than its records name */
/* ISO_DESCRIPTOR_SET_END is what the descriptor scan notes, inside IsoOpen, for the sector that
 * ends the descriptors it uses; IsoOpen reports 0 whatever the scan saw. No entry point returns it.
 * It stays defined, and named by IsoStatusName, so that code written against it compiles and its
 * number is never given to another status. */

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

/* What receiveData returns for a piece of a file. The result of a directory announcement (data
 * NULL) is not examined.
 *   ISO_DATA_GO_ON      go on: the next piece of this entry, or after its last piece the next entry.
 *   ISO_DATA_ABORT      stop: IsoExtract ends with ISO_ABORTED, no call with last set follows for
 *                       this entry and no later entry is streamed. Every value but 0, 2 and 3
 *                       means the same.
 *   ISO_DATA_GO_ON_TOO  exactly what 0 does. The protocol has always accepted both 0 and 2 as "go
 *                       on" and tells them apart nowhere; a host may return either.
 *   ISO_DATA_SKIP_REST  no more pieces of this entry, and no error: IsoExtract of one entry returns
 *                       ISO_OK, an extraction of all entries goes on with the next one.
 * In IsoWalkTree(ISO_WALK_EXTRACT) every one of them ends at most the entry: the walk goes on with
 * the next entry and its status does not show what receiveData answered. */
#define ISO_DATA_GO_ON      0u
#define ISO_DATA_ABORT      1u
#define ISO_DATA_GO_ON_TOO  2u
#define ISO_DATA_SKIP_REST  3u

#define ISO_TREE_ISO9660 1u /* IsoAddDirectory tree */
#define ISO_TREE_JOLIET  2u

#define ISO_SECTOR_SIZE 2048u
/* The descriptors of a built image declare a volume this many sectors longer than the data, which
 * ends at IsoGetVolumeEnd(): room for the two-second pregap of a CD track. A host pads its image
 * with zero sectors up to IsoGetVolumeEnd() + ISO_VOLUME_PADDING_SECTORS, so that readers that
 * check the volume size find all of it. */
#define ISO_VOLUME_PADDING_SECTORS 150u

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

/* One entry: the 13-byte header below, then the NUL-terminated name; 14 + strlen(name) bytes in
 * all. sizeof(IsoEntryInfo) is the header's size, ISO_ENTRY_HEADER_SIZE. In C (C99 and later) the
 * name is the flexible array member info->name; C++ has no such member, so there, and in any
 * language, IsoEntryName(info) gives the same address. A builder host writes the name from byte
 * ISO_ENTRY_HEADER_SIZE of its element on (in C, a header variable is declared alone: a struct
 * with a flexible array member is no array element). In a listing, records stand back to back:
 * the next begins right after the previous NUL, so a record may start at any address.
 * Read from an image, the date is the recording date in UTC (the record's offset from Greenwich
 * applied; a date out of range is given as recorded), and the name is the identifier without its
 * version suffix, the '.' before an empty extension going with it: "README.;1" reads as README. */
typedef struct IsoEntryInfo {
    uint32_t sizeLow; /* bits 0..31 of the 40-bit data length */
    uint8_t sizeHigh; /* bits 32..39: nonzero only for a file read from several extents */
    uint8_t kind;     /* ISO_KIND_* */
    uint16_t year;    /* full year */
    uint8_t month, day, hour, minute, second;
#if !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L
    char name[]; /* the NUL-terminated name, at offset ISO_ENTRY_HEADER_SIZE */
#endif
} IsoEntryInfo;
typedef IsoEntryInfo IsoBuildEntry; /* the builder takes the same layout */
#define ISO_ENTRY_HEADER_SIZE 13u

typedef struct IsoTreeTotals {
    uint32_t fileCount;      /* entries of kind ISO_KIND_FILE or ISO_KIND_HIDDEN_FILE */
    uint32_t directoryCount; /* entries of kind ISO_KIND_DIRECTORY */
    uint64_t byteCount;      /* sum of the files' data lengths */
} IsoTreeTotals;             /* 16 bytes */

typedef struct IsoVolumeText {
    char date[17];           /* "YYYYMMDDhhmmsscc" in UTC, at most 16 characters are used */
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
 * entry's final piece. Return ISO_DATA_GO_ON (or ISO_DATA_GO_ON_TOO) to go on, ISO_DATA_SKIP_REST
 * to stop this entry, anything else, such as ISO_DATA_ABORT, to abort (ISO_ABORTED).
 * Nothing keeps a name from holding a '\\' itself, and then a path is ambiguous: "A\\B" is the
 * directory "A\\B" of the start directory as well as "B" inside "A", and the walk's callbacks
 * cannot tell which one the entries come from. A host that must know lists such directories
 * itself: IsoEnterDirectory takes one name, '\\' and all. */
typedef uint8_t (ISOKIT_CALL *IsoReceiveData)(const char *path, const IsoEntryInfo *info, const void *data,
                                  uint32_t length, uint8_t readOk, uint8_t continued, uint8_t last);
/* One entry met by IsoWalkTree(ISO_WALK_VISIT); path as for receiveData, the result is not
 * examined. */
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
 * read from session start + 16 and the root directory becomes current. Build mode: format
 * ISO_FORMAT_ISO9660 (or 5, which builds nothing) and options are required. Returns the handle, or
 * 0 when the library is already open (the open state is untouched), the configuration is refused,
 * the image has no usable descriptor or root, or a callback threw (the library is then closed).
 * Calls: read mode querySessions (once, when given), then readSectors (the descriptors one sector
 * at a time, then the root directory); build mode none.
 *
 * The reads of a read-mode open, one sector each: session start + 16, + 17, ... until the set
 * terminator, a second primary descriptor, or a sector that fails to read or is no volume
 * descriptor (at most 100); boot records, volume partition descriptors and supplementary
 * descriptors without Joliet escape sequences are passed over. Then the chosen descriptor once
 * more; then the root directory, sector after sector. The chosen descriptor is the last primary or
 * Joliet descriptor read, so that a Joliet descriptor behind the primary one wins (also behind the
 * boot record of a bootable image), and it decides which tree is read.
 *
 * Which tree: the first sector readSectors is asked for a second time is the chosen descriptor.
 * Byte 0 of what the host gave for it is 1 for the primary descriptor (the ISO 9660 tree, 8-bit
 * names) or 2 for the Joliet descriptor (the Joliet tree, names converted from UCS-2). The library
 * reports the choice no other way.
 *
 * Why 0: IsoOpen gives no status, but its callbacks saw enough to tell the causes apart.
 *   - No callback was called, and the host's IsoConfig is valid (kind ISO_CONFIG_READ with
 *     readSectors and receiveData; kind ISO_CONFIG_BUILD with transferSectors, format 4 or 5 and
 *     options not NULL): the library was already open, or IsoOpen was called from a callback.
 *   - No callback was called, and the record breaks one of those rules: the configuration was
 *     refused.
 *   - A callback threw (on Windows: raised a structured exception): the library is closed.
 *   - No sector was asked for twice: no primary or Joliet descriptor came before the walk ended
 *     (ISO_NO_VOLUME_DESCRIPTOR inside), for example because the first read failed.
 *   - A sector was asked for twice, and readSectors returned 0 for that call or a later one: the
 *     chosen descriptor or a sector of the root directory could not be read (ISO_READ_FAILED).
 *   - A sector was asked for twice, and every read from then on succeeded: the root directory
 *     holds nothing but "." and ".." (ISO_NO_ENTRIES). */
ISOKIT_API uint32_t ISOKIT_CALL IsoOpen(const IsoConfig *config, uint8_t format, const IsoBuildOptions *options);
/* Releases everything and closes the library; ISO_OK, also when it was not open, but ISO_NOT_READY
 * (nothing changed) when called from inside a callback. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoClose(void);

/* ---- Reader ----------------------------------------------------------------------------------- */

/* Copies the current directory's IsoEntryInfo records, back to back, into buffer. Size query:
 * capacity below the needed size stores that size in *size and returns ISO_BUFFER_TOO_SMALL
 * (capacity 0 and a NULL buffer is the usual form). size is required; depth and count may be NULL.
 * On ISO_OK *size holds the bytes written, *depth the current directory's depth as IsoGetLevel
 * gives it (0 for the root, 1 for a directory in it, ...), and *count the number of records
 * written, one per entry other than "." and "..". With any other status *depth and *count are not
 * written, and *size only with ISO_BUFFER_TOO_SMALL.
 * Statuses: ISO_INVALID_ARGUMENT (size NULL, or NULL buffer with enough capacity), ISO_WRONG_MODE
 * (build mode), ISO_NOT_READY (no current entries), ISO_BUFFER_TOO_SMALL, ISO_FAULT (a fault while
 * writing). */
ISOKIT_API IsoStatus ISOKIT_CALL IsoListEntries(uint32_t handle, void *buffer, uint32_t capacity, uint32_t *size,
                                    int32_t *depth, uint32_t *count);
/* Streams entries of the current directory to receiveData in chunks of up to 32 KiB. selector
 * 1..65535 is a 1-based position, larger values the address of a NUL-terminated name; ignored when
 * allEntries is set. continueOnError: a failed read delivers zeros (readOk 0) instead of ending with
 * ISO_READ_FAILED. A directory is announced once (data NULL) and not descended into. Statuses:
 * ISO_INVALID_ARGUMENT (selector 0 without allEntries, no such entry), ISO_WRONG_MODE (build mode),
 * ISO_NOT_READY (no current entries), ISO_OUT_OF_MEMORY, ISO_READ_FAILED, ISO_ABORTED (receiveData
 * asked to abort), ISO_FAULT (a callback threw).
 * Calls: readSectors (up to 16 sectors at a time) and receiveData. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoExtract(uint32_t handle, uintptr_t selector, uint8_t allEntries,
                                uint8_t continueOnError);
/* Stores the current depth (0 = root). ISO_INVALID_ARGUMENT when depthOut is NULL. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoGetLevel(uint32_t handle, int32_t *depthOut);
/* Makes the directory at depth (level & 0xFF) of the current path current by reading it again
 * (a level equal to the current depth re-reads the current directory). level is a depth as
 * IsoGetLevel gives it, from 0 (the root) to the current depth: IsoSetLevel(h, 0) goes back to
 * the root, IsoSetLevel(h, depth - 1) one level up. Only its low 8 bits count, so 256 + k is
 * taken as k, and (uint32_t)-1 as 255, above any depth. Statuses:
 * ISO_INVALID_ARGUMENT (level above the current depth), ISO_READ_FAILED, ISO_NO_ENTRIES (it now
 * reads as empty). Every failure leaves the current directory as it was. Callback exceptions reach
 * the host.
 * Calls: readSectors, one sector at a time (in build mode transferSectors, direction 0). */
ISOKIT_API IsoStatus ISOKIT_CALL IsoSetLevel(uint32_t handle, uint32_t level);
/* Enters the first subdirectory of the current directory named exactly name (byte for byte, case
 * counts). A directory whose first record is its "." record is read for exactly the length that
 * record states; otherwise sector after sector up to the next directory or the type-L path table.
 * A sector without records does not end it; a read past the image's end fails (ISO_READ_FAILED).
 * A file stored in several extents (a run of same-named records, all but the last flagged
 * multi-extent) is one entry with the first part's extent and the parts' summed 40-bit size when
 * the parts lie back to back; otherwise, or when the run has no last part, one entry of kind
 * ISO_KIND_OTHER, size 0.
 * Statuses: ISO_INVALID_ARGUMENT (NULL name), ISO_NO_ENTRIES (no such subdirectory, or it holds
 * nothing but "." and ".."), ISO_TOO_DEEP (the current directory is already 65 levels deep),
 * ISO_READ_FAILED (a read failed), ISO_NOT_READY (called from inside a callback). Every failure
 * leaves the current directory as it was. Callback exceptions reach the host.
 * Calls: readSectors, one sector at a time (in build mode transferSectors, direction 0). */
ISOKIT_API IsoStatus ISOKIT_CALL IsoEnterDirectory(uint32_t handle, const char *name);
/* Walks the subtree below the current directory depth first; the current directory is the same
 * afterwards. totals is required for ISO_WALK_TOTALS and filled on success in every mode.
 * ISO_WALK_VISIT needs visitEntry. Statuses: ISO_INVALID_ARGUMENT (an unknown mode, totals NULL
 * with ISO_WALK_TOTALS, no visitEntry with ISO_WALK_VISIT), ISO_WRONG_MODE (build mode),
 * ISO_OUT_OF_MEMORY, ISO_READ_FAILED, ISO_TOO_DEEP (deeper than 66 levels). No sector's records
 * are listed for two directories: a subdirectory whose first sector another directory of the walk
 * was read from (a cycle, a shared subtree, overlapping directories) is counted but not entered,
 * and a directory ends before such a sector. Callback exceptions reach the host.
 * Order: a directory's entries in record order, then its subdirectories in that order, each with
 * its whole subtree before the next; a subdirectory is visited (or announced) as an entry of its
 * parent before anything inside it. ISO_WALK_EXTRACT streams as IsoExtract with continueOnError
 * set: file data that cannot be read arrives as zeros (readOk 0), and receiveData's answer ends at
 * most the entry (see ISO_DATA_GO_ON).
 * Calls: readSectors for the directories, one sector at a time; ISO_WALK_VISIT visitEntry;
 * ISO_WALK_EXTRACT readSectors (up to 16 sectors at a time) and receiveData, as IsoExtract. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoWalkTree(uint32_t handle, uint8_t mode, IsoTreeTotals *totals);

/* ---- Builder ---------------------------------------------------------------------------------- */

/* Lays out one directory of tree ISO_TREE_ISO9660 or ISO_TREE_JOLIET from count IsoBuildEntry
 * elements stored back to back (13-byte header, NUL-terminated name, the next element right behind
 * the NUL; IsoPackBuildEntry below packs one), and writes it as one extent, in one transferSectors
 * call, at the next free sector.
 * Names are taken as given; files (ISO_KIND_FILE or ISO_KIND_HIDDEN_FILE) get ";1" unless
 * noVersionSuffix was set; Joliet names are converted to UTF-16. The first call of a build writes
 * sectors 0..19 zero-filled (their results are not examined) and lays the ISO 9660 root at sector
 * 18 (19 with Joliet); the first call for the Joliet tree writes zero sectors up to the Joliet
 * area, which starts behind the ISO 9660 path tables plus the Joliet gap.
 * Order the host must keep (not checked; a host that breaks it gets an image whose records point
 * to the wrong places, or a refusal at IsoFinishImage): the ISO 9660 root first, then every
 * directory in depth-first pre-order (behind each directory its subdirectories in array order,
 * each followed by its whole subtree); with Joliet, then the Joliet tree in the same order with the
 * same file elements in the same order and sizes.
 * Statuses: ISO_INVALID_ARGUMENT (tree unknown, entries NULL, an element of a kind other than
 * ISO_KIND_FILE, ISO_KIND_HIDDEN_FILE or ISO_KIND_DIRECTORY, an element whose identifier would be
 * empty or longer than a record holds: over 221 bytes in the ISO 9660 tree, over 110 UTF-16 units
 * in the Joliet tree, ";1" included; an ISO 9660 identifier that would be the single byte 0x00 or
 * 0x01 of a "." or ".." record; a directory name ending in ';' and one character, which a reader
 * takes for a version suffix; nothing is written then), ISO_WRONG_MODE (read mode),
 * ISO_NOT_READY (called from inside transferSectors), ISO_WRONG_PHASE (the build is finished, or
 * was opened with format 5), ISO_DIRECTORY_TRANSFER_FAILED (a write failed; a failed Joliet
 * padding write leaves the Joliet area unstarted, so the next Joliet call begins it again),
 * ISO_OUT_OF_MEMORY, ISO_FAULT (transferSectors threw, except in the writes of sectors 0..19 at a
 * build's start, whose exceptions reach the host). After any failure the counters are as before
 * the call.
 * Calls: transferSectors, direction 1 only. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoAddDirectory(uint32_t handle, uint8_t tree, const void *entries, uint32_t count);
/* Ends the build: writes the zero sectors behind the last directory area (room for its path tables
 * and the first data sector), gives every file its extent from IsoGetDataStart() on (file after
 * file in layout order, each rounded up to whole sectors, the same extents in both trees), links
 * every subdirectory and ".." record, writes the primary descriptor to sector 16, with Joliet the
 * Joliet descriptor to 17, the terminator to 18 (17 without Joliet), and both path tables of each
 * tree. text gives the volume date ("YYYYMMDDhhmmsscc", UTC: recorded with offset 0 from
 * Greenwich), volume and application identifiers, each
 * read within its slot and cut at its field's width.
 * Statuses: ISO_INVALID_ARGUMENT (text NULL; or a directory name that does not read back as
 * written, or a broken directory order, found before any path table is written), ISO_WRONG_MODE
 * (read mode), ISO_NOT_READY (format 5, no ISO 9660 directory, or with Joliet no Joliet directory;
 * the build can go on; or called from inside transferSectors, nothing done), ISO_WRONG_PHASE (no
 * directory added yet, or already finished),
 * ISO_TOO_DEEP (a directory more than 65 levels below the root, or more than 65535 directories in a
 * tree), ISO_DIRECTORY_TRANSFER_FAILED (a directory area cannot be read back), ISO_OUT_OF_MEMORY,
 * ISO_READ_FAILED, ISO_WRITE_FAILED (a write failed), ISO_NO_ENTRIES (a root with no entries),
 * ISO_UNPLACED_DIRECTORIES (records name more subdirectories than the area holds).
 * Every failure after the argument, mode and state checks leaves the build finished: start again
 * with IsoRestartBuild. Callback exceptions reach the host.
 * Calls: transferSectors, both directions: it reads the directory areas back, one area or one
 * sector at a time, and writes the zero sectors, the linked areas, the descriptors and the path
 * tables. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoFinishImage(uint32_t handle, const IsoVolumeText *text);
/* The sector behind the last file's data, valid after IsoFinishImage; the descriptors declare a
 * volume of IsoGetVolumeEnd() + ISO_VOLUME_PADDING_SECTORS sectors, so a host pads its image with
 * zero sectors to that size. 0 when the handle check fails. */
ISOKIT_API uint32_t ISOKIT_CALL IsoGetVolumeEnd(uint32_t handle);
/* Rewrites the primary descriptor (sector 16) and with Joliet the Joliet descriptor (17) with
 * other texts, from the layout as it stands. Statuses: ISO_INVALID_ARGUMENT (text NULL),
 * ISO_WRONG_MODE (read mode), ISO_WRITE_FAILED (a write failed; a primary descriptor written
 * before a failed sector 17 stays). Callback exceptions reach the host.
 * Calls: transferSectors, direction 1 only. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoWriteDescriptors(uint32_t handle, const IsoVolumeText *text);
/* The first sector of file data, valid after IsoFinishImage: the host writes each file's contents
 * there, in the order the files were added, each taking its size rounded up to whole sectors.
 * 0 when the handle check fails. */
ISOKIT_API uint32_t ISOKIT_CALL IsoGetDataStart(uint32_t handle);
/* Sends the builder back to its start, so that the next IsoAddDirectory begins a new build (and
 * writes sectors 0..19 again). ISO_INVALID_ARGUMENT outside build mode or while closed. Takes no
 * handle. Called from inside a callback (transferSectors of a running call), it does nothing and
 * returns ISO_NOT_READY, as IsoClose does. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoRestartBuild(void);
/* Sets the number of zero sectors put in front of the Joliet directory area. It counts only when
 * set after the first IsoAddDirectory of a build (which clears it) and before the first one of the
 * Joliet tree. ISO_INVALID_ARGUMENT outside build mode. */
ISOKIT_API IsoStatus ISOKIT_CALL IsoSetJolietGap(uint32_t handle, uint32_t sectors);

/* ---- Binding by number ------------------------------------------------------------------------ */
#if !defined(_WIN32)
/* The entry point of ordinal 2..9 or 40..46, NULL for any other number. On Windows the DLL's
 * export table is this lookup: GetProcAddress(module, MAKEINTRESOURCEA(ordinal)). */
ISOKIT_API void *ISOKIT_CALL IsoLookupOrdinal(uint32_t ordinal);
#endif

/* ---- Helpers in this header --------------------------------------------------------------------
 * Defined here, static inline: each host compiles its own copy, and the library exports nothing
 * for them. */

/* The name of status, the words of its macro run together: "Ok" for ISO_OK, "WrongMode" for
 * ISO_WRONG_MODE. Never NULL: "Unknown" for any number this header does not define. */
static inline const char *IsoStatusName(uint32_t status) {
    switch (status) {
        case ISO_OK: return "Ok";
        case ISO_TOO_DEEP: return "TooDeep";
        case ISO_INVALID_ARGUMENT: return "InvalidArgument";
        case ISO_DIRECTORY_TRANSFER_FAILED: return "DirectoryTransferFailed";
        case ISO_OUT_OF_MEMORY: return "OutOfMemory";
        case ISO_READ_FAILED: return "ReadFailed";
        case ISO_WRITE_FAILED: return "WriteFailed";
        case ISO_FAULT: return "Fault";
        case ISO_NO_ENTRIES: return "NoEntries";
        case ISO_BUFFER_TOO_SMALL: return "BufferTooSmall";
        case ISO_WRONG_HANDLE: return "WrongHandle";
        case ISO_ABORTED: return "Aborted";
        case ISO_NO_VOLUME_DESCRIPTOR: return "NoVolumeDescriptor";
        case ISO_NOT_READY: return "NotReady";
        case ISO_DESCRIPTOR_SET_END: return "DescriptorSetEnd";
        case ISO_WRONG_MODE: return "WrongMode";
        case ISO_WRONG_PHASE: return "WrongPhase";
        case ISO_UNPLACED_DIRECTORIES: return "UnplacedDirectories";
        default: return "Unknown";
    }
}

/* The NUL-terminated name that follows the header of an entry record. */
static inline const char *IsoEntryName(const IsoEntryInfo *info) {
#ifdef __cplusplus
    return reinterpret_cast<const char *>(info) + ISO_ENTRY_HEADER_SIZE;
#else
    return (const char *)info + ISO_ENTRY_HEADER_SIZE;
#endif
}

/* Packs one element of an IsoAddDirectory array at out: the ISO_ENTRY_HEADER_SIZE bytes of
 * *header, then name and its NUL. Returns the element's size, ISO_ENTRY_HEADER_SIZE +
 * strlen(name) + 1, which is also where the next element begins. Writes nothing when that size is
 * more than room, so that out NULL with room 0 asks for the size; a host compares the result with
 * the room it gave. header and name must not be NULL; out may be at any address. */
static inline size_t IsoPackBuildEntry(void *out, size_t room, const IsoBuildEntry *header, const char *name) {
    size_t length = 0;
    size_t i;
    unsigned char *to;
    const unsigned char *headerBytes;
    const unsigned char *nameBytes;
    while (name[length] != '\0') ++length;
    if (!out || ISO_ENTRY_HEADER_SIZE + length + 1 > room) return ISO_ENTRY_HEADER_SIZE + length + 1;
#ifdef __cplusplus
    to = static_cast<unsigned char *>(out);
    headerBytes = static_cast<const unsigned char *>(static_cast<const void *>(header));
    nameBytes = reinterpret_cast<const unsigned char *>(name);
#else
    to = (unsigned char *)out;
    headerBytes = (const unsigned char *)(const void *)header;
    nameBytes = (const unsigned char *)name;
#endif
    for (i = 0; i < ISO_ENTRY_HEADER_SIZE; ++i) *to++ = headerBytes[i];
    for (i = 0; i <= length; ++i) *to++ = nameBytes[i];
    return ISO_ENTRY_HEADER_SIZE + length + 1;
}

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ---- Layout checks ----------------------------------------------------------------------------
 * A host whose compiler lays a record out otherwise fails to compile here instead of exchanging
 * garbage with the library. C99 has no static assertion: there an array of negative size fails. */
#if defined(__cplusplus)
#define ISOKIT_LAYOUT_(cond, line) static_assert(cond, "isokit.h record layout, line " #line)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define ISOKIT_LAYOUT_(cond, line) _Static_assert(cond, "isokit.h record layout, line " #line)
#else
#define ISOKIT_LAYOUT_(cond, line) typedef char IsoLayoutCheck##line[(cond) ? 1 : -1]
#endif
#define ISOKIT_LAYOUT_AT_(cond, line) ISOKIT_LAYOUT_(cond, line)
#define ISOKIT_LAYOUT(cond) ISOKIT_LAYOUT_AT_(cond, __LINE__)

ISOKIT_LAYOUT(sizeof(IsoSessionTable) == 402);
ISOKIT_LAYOUT(offsetof(IsoSessionTable, reserved) == 1);
ISOKIT_LAYOUT(offsetof(IsoSessionTable, start) == 2);
ISOKIT_LAYOUT(sizeof(IsoBuildOptions) == 2);
ISOKIT_LAYOUT(offsetof(IsoBuildOptions, joliet) == 1);
ISOKIT_LAYOUT(sizeof(IsoEntryInfo) == ISO_ENTRY_HEADER_SIZE);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, sizeHigh) == 4);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, kind) == 5);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, year) == 6);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, month) == 8);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, day) == 9);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, hour) == 10);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, minute) == 11);
ISOKIT_LAYOUT(offsetof(IsoEntryInfo, second) == 12);
ISOKIT_LAYOUT(sizeof(IsoTreeTotals) == 16);
ISOKIT_LAYOUT(offsetof(IsoTreeTotals, directoryCount) == 4);
ISOKIT_LAYOUT(offsetof(IsoTreeTotals, byteCount) == 8);
ISOKIT_LAYOUT(sizeof(IsoVolumeText) == 178);
ISOKIT_LAYOUT(offsetof(IsoVolumeText, volumeId) == 17);
ISOKIT_LAYOUT(offsetof(IsoVolumeText, applicationId) == 49);
/* IsoConfig is naturally aligned: every member after kind takes one pointer's room. */
ISOKIT_LAYOUT(sizeof(IsoConfig) == 9 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, querySessions) == 1 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, readSectors) == 2 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, receiveData) == 3 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, visitEntry) == 4 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, reserved) == 5 * sizeof(void *));
ISOKIT_LAYOUT(offsetof(IsoConfig, transferSectors) == 8 * sizeof(void *));
#if UINTPTR_MAX == 0xFFFFFFFFu
/* On 32-bit targets, the Windows DLL's among them: kind 0, querySessions 4, readSectors 8,
 * receiveData 12, visitEntry 16, reserved 20..31, transferSectors 32; 36 bytes. */
ISOKIT_LAYOUT(sizeof(IsoConfig) == 36);
ISOKIT_LAYOUT(offsetof(IsoConfig, querySessions) == 4);
ISOKIT_LAYOUT(offsetof(IsoConfig, readSectors) == 8);
ISOKIT_LAYOUT(offsetof(IsoConfig, receiveData) == 12);
ISOKIT_LAYOUT(offsetof(IsoConfig, visitEntry) == 16);
ISOKIT_LAYOUT(offsetof(IsoConfig, reserved) == 20);
ISOKIT_LAYOUT(offsetof(IsoConfig, transferSectors) == 32);
#endif

#undef ISOKIT_LAYOUT
#undef ISOKIT_LAYOUT_AT_
#undef ISOKIT_LAYOUT_

#endif /* ISOKIT_H */
