// scenarios.cc -- the sessions the fault sweeps repeat, and the runner that records them.
#include "scenarios.h"

#include <gtest/gtest.h>

#include <cstring>

#include "frame/context.h"
#include "frame/memory.h"
#include "support/host_records.h"
#include "support/image_fields.h"
#include "support/image_maker.h"

namespace isokit::test {

// The braces around buildPhase turn the one-byte value into an int; streamed as it is, it would
// print as a character.
void PrintTo(const BuilderFields &f, std::ostream *os) {
    *os << "{phase " << int{f.buildPhase} << ", next " << f.nextSector << ", ISO area " << f.isoDirStart << "+"
        << f.isoDirSectors << ", ISO table " << f.isoPathTableBytes << " bytes, Joliet area " << f.jolietDirStart
        << "+" << f.jolietDirSectors << ", Joliet table " << f.jolietPathTableBytes << " bytes, data " << f.dataStart
        << ", end " << f.volumeEnd << ", gap " << f.jolietGap << "}";
}

void PrintTo(const Snapshot &s, std::ostream *os) {
    *os << "{" << (s.open ? "open" : "closed") << ", depth " << s.depth << ", name mode " << int{s.nameMode}
        << ", listing " << ::testing::PrintToString(decodeListing(s.listing)) << ", builder ";
    PrintTo(s.builder, os);
    *os << ", " << s.liveBlocks << " blocks held, " << s.entryCount << " entries}";
}

// Reads the library's context directly, so two states can be compared field by field. Read mode
// fills the listing and leaves the builder fields at their defaults; build mode does the reverse.
// A closed context still reports its held blocks and entry count, which is how leftovers show
// after a failed open.
Snapshot snapshot(std::uint32_t handle) {
    Snapshot snap;
    const IsoContext &ctx = context();
    // Both counts are taken before the listing calls below, so nothing those calls do can alter
    // them.
    snap.liveBlocks = testhooks::liveBlocks();
    snap.entryCount = ctx.read.entryCount;
    snap.open = ctx.handle != 0;
    if (!snap.open) return snap;
    snap.depth = ctx.read.depth;
    snap.nameMode = static_cast<std::uint8_t>(ctx.read.nameMode);
    if (ctx.readMode()) {
        std::uint32_t size = 0;
        // The null buffer only asks for the size. With any status other than ISO_BUFFER_TOO_SMALL
        // the listing stays empty.
        if (IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr) == ISO_BUFFER_TOO_SMALL) {
            snap.listing.resize(size);
            IsoListEntries(handle, snap.listing.data(), size, &size, nullptr, nullptr);
        }
    } else {
        const TreeLayout &iso = ctx.build.tree(ISO_TREE_ISO9660), &joliet = ctx.build.tree(ISO_TREE_JOLIET);
        // Positional initialisation: the values must stay in the order in which BuilderFields
        // declares its members.
        snap.builder = {static_cast<std::uint8_t>(ctx.build.phase), ctx.build.nextSector, iso.dirStart, iso.dirSectors,
                        iso.pathTableBytes, joliet.dirStart, joliet.dirSectors, joliet.pathTableBytes,
                        ctx.build.dataStart, ctx.build.volumeEnd, ctx.build.jolietGap};
    }
    return snap;
}

// Runs the steps from first onwards and appends one record for each, including the step that met
// the failure. Steps are appended while the call, received, visited and image logs are replaced by
// the host's whole logs, so a second call with the same session and run continues the record.
void runSteps(const Scenario &scenario, Session &session, std::size_t first, bool stopAtInjection,
              std::uint64_t allocationFailAt, RunLog &run) {
    MemoryDevice &host = session.host;
    for (std::size_t s = first; s < scenario.steps.size(); ++s) {
        StepRecord record;
        try {
            record.status = scenario.steps[s].run(session);
        } catch (const HostException &) {
            // The assignment to status did not happen, so it keeps its initial value and threw has
            // to be looked at first. Exceptions of other types leave the runner.
            record.threw = true;
        }
        // The ends are running totals, not counts per step: a step's own calls lie between the
        // previous record's end and this one. They are read before snapshot(), which calls into
        // the library itself.
        record.callsEnd = host.calls.size();
        record.receivedEnd = host.received.size();
        record.visitedEnd = host.visited.size();
        record.allocationsEnd = testhooks::allocationCount();
        record.after = snapshot(session.handle);
        record.totals = session.totals;
        run.steps.push_back(record);
        // Allocations are numbered from 1, and 0 means that none is to fail. With allocationFailAt
        // 5, a step ending at 3 lets the run go on, and one ending at 7 contained the failure.
        const bool allocationFailed = allocationFailAt != 0 && record.allocationsEnd >= allocationFailAt;
        if (stopAtInjection && (host.injected || allocationFailed)) break;
    }
    run.calls = host.calls;
    run.received = host.received;
    run.visited = host.visited;
    run.image = host.bytes;
}

// Each run gets its own device and its own copy of the image, so writes in one run cannot reach
// the next. With no injection and no failing allocation every step is run, which gives the
// reference log. injectAt counts only together with Fail or Throw.
RunLog runScenario(const Scenario &scenario, Injection injection, std::uint64_t injectAt,
                std::uint64_t allocationFailAt) {
    MemoryDevice host;
    host.bytes = scenario.image;
    // Declared after host, so it is destroyed first and the device outlives its scope.
    DeviceScope scope(host);
    if (injection == Injection::Fail) host.failAtCall = injectAt;
    if (injection == Injection::Throw) host.throwAtCall = injectAt;
    testhooks::failAllocationAt(allocationFailAt);
    Session session{host};
    RunLog run;
    runSteps(scenario, session, 0, injection != Injection::None || allocationFailAt != 0, allocationFailAt, run);
    return run;
}

// Finds the step that made call k, counted from 1. With ends 4, 4, 9, call 4 belongs to step 0 and
// call 5 to step 2, since step 1 made none. A k beyond the last call gives the number of steps,
// which is not a valid index.
std::size_t stepOfCall(const RunLog &reference, std::uint64_t k) {
    for (std::size_t s = 0; s < reference.steps.size(); ++s)
        if (reference.steps[s].callsEnd >= k) return s;
    return reference.steps.size();
}

std::size_t stepOfAllocation(const RunLog &reference, std::uint64_t k) {
    for (std::size_t s = 0; s < reference.steps.size(); ++s)
        if (reference.steps[s].allocationsEnd >= k) return s;
    return reference.steps.size();
}

// The result refers into the reference log, so it is valid only while that log's steps are
// unchanged. Before step 0 it is a default snapshot, static so that the reference outlives the
// call.
const Snapshot &stateBefore(const RunLog &reference, std::size_t s) {
    static const Snapshot closed{};
    return s == 0 ? closed : reference.steps[s - 1].after;
}

namespace {

// ---- Read mode ----

// A small tree with what every path needs: files of 0, 100, 2049, 5000 and 40000 bytes (the last
// in two chunks), nesting, an empty directory, and a directory of two sectors.
Node readTree() {
    std::vector<Node> many;
    for (int i = 0; i < 30; ++i) {
        char name[64];
        // The name has 38 characters, 76 bytes in Joliet. With the 33 fixed bytes of a directory
        // record, 30 such records need at least 3270 bytes, more than one 2048-byte sector.
        std::snprintf(name, sizeof name, "A rather long file name, number %02d.txt", i);
        many.push_back(patternFile(name, i % 3 == 0 ? 0 : 1, static_cast<std::uint8_t>(i)));
    }
    // The ExtractionBuffer tests compare BIG.BIN with pattern(40000, 3), so its size and seed must
    // change in both places. SMALL.TXT is one byte longer than a sector.
    return directory("", {patternFile("EMPTY.TXT", 0, 1), patternFile("SMALL.TXT", 2049, 2),
                          patternFile("BIG.BIN", 40000, 3),
                          directory("A", {patternFile("A1.TXT", 100, 4),
                                          directory("SUB", {patternFile("DEEP.TXT", 5000, 5)})}),
                          directory("B"), directory("MANY", many)});
}

// The root as the primary descriptor shows it: the same image with the Joliet descriptor turned
// into a boot record.
std::vector<std::uint8_t> isoRootListing(const std::vector<std::uint8_t> &image) {
    MemoryDevice host;
    host.bytes = image;
    // The first byte of a volume descriptor is its type, and sector 17 follows the primary
    // descriptor in sector 16. Only the local copy of the image is changed.
    host.bytes[17 * ISO_SECTOR_SIZE] = 0;
    DeviceScope scope(host);
    const IsoConfig config = MemoryDevice::readConfig(&MemoryDevice::querySessions);
    const std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    return snapshot(handle).listing;
}

Scenario readScenario(std::string name) {
    Scenario sc;
    sc.name = std::move(name);
    const TreeImage tree = makeTreeImage(readTree());
    sc.image = tree.bytes;
    for (const auto *dirs : {&tree.isoDirectories, &tree.jolietDirectories}) {
        for (const auto &[path, first] : *dirs) {
            // A directory's first record describes the directory itself, and offset 10 of a record
            // holds the data length. The loop rounds it up to sectors: 2048 bytes give 1, 2049
            // give 2.
            const std::uint32_t bytes = le32(sc.image.data() + std::size_t{first} * ISO_SECTOR_SIZE + 10);
            for (std::uint32_t i = 0; i < (bytes + ISO_SECTOR_SIZE - 1) / ISO_SECTOR_SIZE; ++i)
                sc.directorySectors.insert(first + i);
        }
    }
    sc.isoRootListing = isoRootListing(sc.image);
    sc.steps.push_back({"IsoOpen", StepKind::Open, [](Session &s) {
                            const IsoConfig config = MemoryDevice::readConfig(&MemoryDevice::querySessions);
                            s.handle = IsoOpen(&config, 0, nullptr);
                            // IsoOpen returns a handle and no status, so a zero handle is mapped
                            // to a status the step record can hold.
                            return s.handle != 0 ? ISO_OK : kOpenFailed;
                        }});
    return sc;
}

Step listStep() {
    return {"IsoListEntries", StepKind::List, [](Session &s) {
                std::uint32_t size = 0;
                if (IsoStatus st = IsoListEntries(s.handle, nullptr, 0, &size, nullptr, nullptr);
                    st != ISO_BUFFER_TOO_SMALL)
                    return st;
                std::vector<std::uint8_t> buffer(size);
                return IsoListEntries(s.handle, buffer.data(), size, &size, nullptr, nullptr);
            }};
}

// The step keeps the pointer, not the text, so name must outlive the scenario. String literals do.
Step enterStep(const char *name) {
    return {std::string("IsoEnterDirectory ") + name, StepKind::Enter,
            [name](Session &s) { return IsoEnterDirectory(s.handle, name); }};
}

Step setLevelStep(std::uint32_t level) {
    return {"IsoSetLevel " + std::to_string(level), StepKind::SetLevel,
            [level](Session &s) { return IsoSetLevel(s.handle, level); }};
}

Step extractStep(std::string label, std::uintptr_t selector, bool all, bool continueOnError) {
    Step step{"IsoExtract " + label, StepKind::Extract,
              [selector, all, continueOnError](Session &s) {
                  return IsoExtract(s.handle, selector, all ? 1 : 0, continueOnError ? 1 : 0);
              }};
    // The lambda's captured copy cannot be read from outside, so the flag is stored in the step as
    // well.
    step.continueOnError = continueOnError;
    return step;
}

Step walkStep(std::uint8_t mode) {
    return {"IsoWalkTree " + std::to_string(mode), StepKind::Walk, [mode](Session &s) {
                // The sentinel tells totals the walk never wrote from totals it wrote as zero.
                std::memset(&s.totals, kTotalsSentinel, sizeof s.totals);
                return IsoWalkTree(s.handle, mode, &s.totals);
            }};
}

// ---- Build mode ----

// The directories of the built tree in the order they are added: root, A, A/SUB, B, MANY.
std::vector<std::vector<std::uint8_t>> buildDirectories() {
    // Starting at 100 keeps every number three digits wide, so the names from 100 to 139 are
    // already in ascending order.
    std::vector<EntryRow> many;
    for (int i = 0; i < 40; ++i) many.push_back({"MANY_FILES_WITH_LONG_NAMES_" + std::to_string(100 + i), 0, 10u * i});
    return {pack({{"EMPTY.TXT", 0, 0}, {"SMALL.TXT", 0, 2049}, {"BIG.BIN", 0, 40000}, {"A", 2, 0}, {"B", 2, 0},
                  {"MANY", 2, 0}}),
            pack({{"A1.TXT", 1, 100}, {"SUB", 2, 0}}), pack({{"DEEP.TXT", 0, 5000}}), pack({}), pack(many)};
}

std::uint32_t elementCount(const std::vector<std::uint8_t> &packed) {
    std::uint32_t n = 0;
    // An element is 13 fixed bytes, a name and its terminating zero: "A1.TXT" takes 14 + 6 = 20
    // bytes. The buffer must hold whole elements; an empty one gives 0.
    for (std::size_t at = 0; at < packed.size(); ++n) at += 14 + std::strlen(reinterpret_cast<const char *>(&packed[at + 13]));
    return n;
}

// The date is fixed because images of separate runs are compared byte for byte.
IsoVolumeText text(const char *volumeId) { return volumeText("2024010203040506", volumeId, "FAULT SWEEP"); }

}  // namespace

Scenario openAndReadEverything() {
    Scenario sc = readScenario("open and read everything");
    sc.steps.push_back(listStep());
    sc.steps.push_back(enterStep("A"));
    sc.steps.push_back(listStep());
    sc.steps.push_back(enterStep("SUB"));
    sc.steps.push_back(listStep());
    sc.steps.push_back(setLevelStep(1));
    sc.steps.push_back(setLevelStep(0));
    // B is empty, and entering a directory without entries is expected to give ISO_NO_ENTRIES and
    // change nothing. The root therefore stays current, and MANY is found there.
    sc.steps.push_back(enterStep("B"));
    sc.steps.push_back(enterStep("MANY"));
    sc.steps.push_back(listStep());
    sc.steps.push_back(setLevelStep(0));
    sc.steps.push_back(listStep());
    return sc;
}

Scenario extractAll(bool continueOnError) {
    Scenario sc = readScenario(continueOnError ? "extract with continue" : "extract without continue");
    // Static because the step stores this address as an integer and uses it after the function has
    // returned.
    static const char kBig[] = "BIG.BIN";
    sc.steps.push_back(extractStep("all", 0, true, continueOnError));
    sc.steps.push_back(extractStep("BIG.BIN", reinterpret_cast<std::uintptr_t>(kBig), false, continueOnError));
    sc.steps.push_back(extractStep("position 2", 2, false, continueOnError));
    sc.steps.push_back(enterStep("A"));
    sc.steps.push_back(extractStep("all in A", 0, true, continueOnError));
    return sc;
}

Scenario walk(std::uint8_t mode) {
    Scenario sc = readScenario("walk in mode " + std::to_string(mode));
    sc.steps.push_back(walkStep(mode));
    sc.steps.push_back(enterStep("A"));
    // This walk starts below the root, so returning to the start directory differs from returning
    // to the root.
    sc.steps.push_back(walkStep(mode));
    sc.steps.push_back(setLevelStep(0));
    return sc;
}

Scenario fullBuild() {
    Scenario sc;
    sc.name = "full build with Joliet, gap and descriptor rewrite";
    sc.steps.push_back({"IsoOpen build", StepKind::OpenBuild, [](Session &s) {
                            const IsoConfig config = MemoryDevice::buildConfig();
                            const IsoBuildOptions options{0, 1};
                            s.handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
                            return s.handle != 0 ? ISO_OK : kOpenFailed;
                        }});
    const auto dirs = buildDirectories();
    // Labels for the step names only; they must follow the order of buildDirectories().
    const char *names[] = {"root", "A", "A/SUB", "B", "MANY"};
    for (const std::uint8_t tree : {std::uint8_t{ISO_TREE_ISO9660}, std::uint8_t{ISO_TREE_JOLIET}}) {
        if (tree == ISO_TREE_JOLIET) {
            sc.steps.push_back({"IsoSetJolietGap 3", StepKind::Gap,
                                [](Session &s) { return IsoSetJolietGap(s.handle, 3); }});
        }
        for (std::size_t i = 0; i < dirs.size(); ++i) {
            // Copied into the step, because dirs is gone by the time the step runs.
            const std::vector<std::uint8_t> packed = dirs[i];
            Step step{std::string("IsoAddDirectory ") + (tree == ISO_TREE_ISO9660 ? "iso " : "joliet ") + names[i],
                      StepKind::Add, [packed, tree](Session &s) {
                          // data() of an empty vector may be null, so the empty directory B passes
                          // a non-null pointer with a count of 0.
                          return IsoAddDirectory(s.handle, tree, packed.empty() ? reinterpret_cast<const std::uint8_t *>("") : packed.data(),
                                                 elementCount(packed));
                      }};
            step.startsBuild = tree == ISO_TREE_ISO9660 && i == 0;
            step.startsJoliet = tree == ISO_TREE_JOLIET && i == 0;
            sc.steps.push_back(step);
        }
    }
    sc.steps.push_back({"IsoFinishImage", StepKind::Finish, [](Session &s) {
                            const IsoVolumeText t = text("FIRST");
                            return IsoFinishImage(s.handle, &t);
                        }});
    // Must stay the last step, directly after IsoFinishImage: the finish test removes it with
    // pop_back() and expects the finish step at the end. The other volume name makes the rewrite
    // visible in the image.
    sc.steps.push_back({"IsoWriteDescriptors", StepKind::Rewrite, [](Session &s) {
                            const IsoVolumeText t = text("SECOND");
                            return IsoWriteDescriptors(s.handle, &t);
                        }});
    return sc;
}

// ExtractionBuffer opens the image of sweep case 0 and needs BIG.BIN in its root, so a read
// scenario belongs at the front. The build scenario starts without an image.
std::vector<Scenario> allScenarios() {
    return {openAndReadEverything(), extractAll(false), extractAll(true), walk(ISO_WALK_TOTALS),
            walk(ISO_WALK_VISIT), walk(ISO_WALK_EXTRACT), fullBuild()};
}

}  // namespace isokit::test
