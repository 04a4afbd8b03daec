// scenarios.h -- the host sessions that the fault sweeps run again and again.
//
// A scenario is a list of steps, each one entry point call. Run once without injection it gives the
// reference: each step's status, the calls it made, what the host received, and the library's
// state after it. A sweep then runs it with the k-th callback call (or allocation) failing, for
// every k, and compares the step that met the failure with what the library promises for it:
// the status it gives and the state it leaves.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "isokit.h"
#include "support/memory_device.h"
#include "support/status_printer.h"

namespace isokit::test {

// The builder's fields of the context that a failed call must leave as they were.
struct BuilderFields {
    std::uint8_t buildPhase = 0;
    std::uint32_t nextSector = 0, isoDirStart = 0, isoDirSectors = 0, isoPathTableBytes = 0;
    std::uint32_t jolietDirStart = 0, jolietDirSectors = 0, jolietPathTableBytes = 0;
    std::uint32_t dataStart = 0, volumeEnd = 0, jolietGap = 0;
    bool operator==(const BuilderFields &) const = default;
};
void PrintTo(const BuilderFields &fields, std::ostream *os);

// What a host can see of the library between two calls, and what it holds.
struct Snapshot {
    bool open = false;
    std::int32_t depth = 0;
    std::uint8_t nameMode = 0;
    std::vector<std::uint8_t> listing;  // read mode: IsoListEntries of the current directory
    BuilderFields builder;
    std::int64_t liveBlocks = 0;
    std::uint32_t entryCount = 0;
    bool operator==(const Snapshot &) const = default;
};
void PrintTo(const Snapshot &snapshot, std::ostream *os);

Snapshot snapshot(std::uint32_t handle);

// What a run injects at its chosen callback call.
enum class Injection : std::uint8_t { None, Fail, Throw };

enum class StepKind { Open, List, Enter, SetLevel, Extract, Walk, OpenBuild, Add, Gap, Finish, Rewrite };

struct Session {
    MemoryDevice &host;
    std::uint32_t handle = 0;
    IsoTreeTotals totals{};  // the record the last walk was given
};

// The status an open step reports for a refused IsoOpen.
inline constexpr IsoStatus kOpenFailed = 0xFFFFFFFFu;
// The sentinel a walk's totals record holds before the walk.
inline constexpr std::uint8_t kTotalsSentinel = 0xA5;

struct Step {
    std::string name;
    StepKind kind;
    std::function<IsoStatus(Session &)> run;
    bool continueOnError = false;  // Extract
    bool startsBuild = false;      // Add: the first of its build, which writes the system area
    bool startsJoliet = false;     // Add: the first of the Joliet tree, which begins its area
};

struct Scenario {
    std::string name;
    std::vector<std::uint8_t> image;           // read mode's image; empty for a build
    std::vector<Step> steps;
    std::set<std::uint32_t> directorySectors;  // read mode: every sector holding a directory
    std::vector<std::uint8_t> isoRootListing;  // read mode: the root as the primary descriptor shows it
};

struct StepRecord {
    IsoStatus status = 0;
    bool threw = false;
    std::size_t callsEnd = 0, receivedEnd = 0, visitedEnd = 0;
    std::uint64_t allocationsEnd = 0;
    Snapshot after;
    IsoTreeTotals totals{};
};

struct RunLog {
    std::vector<StepRecord> steps;
    std::vector<CallbackCall> calls;
    std::vector<ReceivedChunk> received;
    std::vector<VisitedEntry> visited;
    std::vector<std::uint8_t> image;  // build mode: the image written
};

// Runs steps first.. of the scenario in session, continuing an earlier run when first > 0. With
// stopAtInjection the run ends after the step in which the host's injection happened or the
// allocation numbered allocationFailAt (counted from the first step) failed.
void runSteps(const Scenario &scenario, Session &session, std::size_t first, bool stopAtInjection,
              std::uint64_t allocationFailAt, RunLog &run);

// A whole run on a fresh host: the reference when nothing is injected.
RunLog runScenario(const Scenario &scenario, Injection injection = Injection::None, std::uint64_t injectAt = 0,
                std::uint64_t allocationFailAt = 0);

// The steps that use the library as a host would, over an image written by the test image maker.
Scenario openAndReadEverything();
Scenario extractAll(bool continueOnError);
Scenario walk(std::uint8_t mode);
// A build with Joliet, a gap in front of the Joliet area, and a rewrite of the descriptors.
Scenario fullBuild();

std::vector<Scenario> allScenarios();
inline constexpr std::size_t kScenarioCount = 7;

// The index of the step in which the reference's k-th callback call happened (1-based k).
std::size_t stepOfCall(const RunLog &reference, std::uint64_t k);
// Likewise for the k-th allocation.
std::size_t stepOfAllocation(const RunLog &reference, std::uint64_t k);
// The state before step s of the reference (the closed library before the first).
const Snapshot &stateBefore(const RunLog &reference, std::size_t s);

}  // namespace isokit::test
