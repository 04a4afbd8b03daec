// read_bench.cc -- listing, tree walk and extraction over images built by the library itself.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "memory_image.h"
#include "tree_image.h"

namespace isokit::bench {
namespace {

std::uint8_t ignoreData(const char *, const IsoEntryInfo *, const void *, std::uint32_t, std::uint8_t,
                        std::uint8_t, std::uint8_t) {
    return 0;
}

std::uint8_t ignoreVisit(const char *, const IsoEntryInfo *) { return 0; }

// The image in memory is rebuilt only when a benchmark needs a different one.
std::string builtImage;
BuiltImage built;

bool ensureImage(benchmark::State &state, const std::string &key, const Tree &tree,
                 const std::function<void(std::uint32_t, std::uint8_t *, std::uint64_t)> &fill = {}) {
    if (builtImage == key) return true;
    builtImage.clear();
    std::string error;
    if (!buildTreeImage(tree, true, fill, built, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    builtImage = key;
    return true;
}

std::uint64_t smallFileSize(std::uint32_t file) { return (std::uint64_t{file} * 7919u) % 2049u; }

// ---- Listing one directory, its read from the image included ----
void BM_ListDirectory(benchmark::State &state) {
    auto entries = static_cast<std::uint32_t>(state.range(0));
    Tree tree = makeTree(1, 0, [entries](std::uint32_t) { return entries; }, smallFileSize);
    if (!ensureImage(state, "list/" + std::to_string(entries), tree)) return;
    IsoConfig config = readConfig(ignoreData);
    std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    if (handle == 0) {
        state.SkipWithError("IsoOpen failed");
        return;
    }
    std::vector<std::uint8_t> buffer;
    std::uint32_t size = 0;
    std::uint32_t count = 0;
    for (auto _ : state) {
        // Level 0 is the current directory: this reads the root again, sector by sector.
        IsoStatus status = IsoSetLevel(handle, 0);
        if (status == ISO_OK) status = IsoListEntries(handle, nullptr, 0, &size, nullptr, nullptr);
        if (status == ISO_BUFFER_TOO_SMALL) {
            if (buffer.size() < size) buffer.resize(size);
            status = IsoListEntries(handle, buffer.data(), size, &size, nullptr, &count);
        }
        if (status != ISO_OK || count != entries) {
            state.SkipWithError(("listing failed, status " + std::to_string(status)).c_str());
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    IsoClose();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * entries);
    state.counters["entries"] = entries;
    state.counters["listing_bytes"] = size;
}
BENCHMARK(BM_ListDirectory)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// ---- Tree walk: totals, and a visit of every entry ----
Tree walkTree(std::uint32_t dirs) {
    return makeTree(dirs, 3, [](std::uint32_t) { return 10u; }, smallFileSize);
}

void walkBenchmark(benchmark::State &state, std::uint8_t mode) {
    auto dirs = static_cast<std::uint32_t>(state.range(0));
    Tree tree = walkTree(dirs);
    if (!ensureImage(state, "walk/" + std::to_string(dirs), tree)) return;
    IsoConfig config = readConfig(ignoreData, ignoreVisit);
    std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    if (handle == 0) {
        state.SkipWithError("IsoOpen failed");
        return;
    }
    std::uint64_t files = tree.fileCount();
    std::uint64_t bytes = tree.byteCount();
    for (auto _ : state) {
        IsoTreeTotals totals{};
        IsoStatus status = IsoWalkTree(handle, mode, &totals);
        if (status != ISO_OK || totals.fileCount != files || totals.directoryCount != dirs - 1 ||
            totals.byteCount != bytes) {
            state.SkipWithError(("walk gave status " + std::to_string(status) + " or wrong totals").c_str());
            break;
        }
        benchmark::DoNotOptimize(totals);
    }
    IsoClose();
    std::uint64_t entriesPerWalk = files + dirs - 1;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * entriesPerWalk));
    state.counters["directories"] = dirs;
    state.counters["files"] = static_cast<double>(files);
}

void BM_WalkTotals(benchmark::State &state) { walkBenchmark(state, ISO_WALK_TOTALS); }
void BM_WalkVisit(benchmark::State &state) { walkBenchmark(state, ISO_WALK_VISIT); }
BENCHMARK(BM_WalkTotals)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkVisit)->Arg(10000)->Unit(benchmark::kMillisecond);

// ---- Extraction of one large file, against memcpy of the same bytes ----
constexpr std::uint64_t kExtractBytes = std::uint64_t{256} << 20;
constexpr std::uint32_t kChunkBytes = 32768;

std::uint64_t nextRandom(std::uint64_t &state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void fillRandom(std::uint32_t file, std::uint8_t *out, std::uint64_t size) {
    std::uint64_t seed = 0x9E3779B97F4A7C15ull + file;
    for (std::uint64_t at = 0; at < size; at += 8) {
        std::uint64_t word = nextRandom(seed);
        std::memcpy(out + at, &word, size - at < 8 ? size - at : 8);
    }
}

// Reads every byte it is given: a sum of 64-bit words in four independent vector accumulators
// (GCC and Clang vector types; AVX2 where the processor has it), so that the host's reading keeps
// pace with a chunk resident in the first-level cache and the benchmark measures the library.
using Lanes = std::uint64_t __attribute__((vector_size(32)));

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ISOKIT_BENCH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ISOKIT_BENCH_CLONES
#endif

ISOKIT_BENCH_CLONES std::uint64_t sumBytes(const std::uint8_t *data, std::uint64_t length) {
    Lanes a{}, b{}, c{}, d{};
    std::uint64_t at = 0;
    for (; at + 128 <= length; at += 128) {
        Lanes w0, w1, w2, w3;
        std::memcpy(&w0, data + at, 32);
        std::memcpy(&w1, data + at + 32, 32);
        std::memcpy(&w2, data + at + 64, 32);
        std::memcpy(&w3, data + at + 96, 32);
        a += w0;
        b += w1;
        c += w2;
        d += w3;
    }
    Lanes all = (a + b) + (c + d);
    std::uint64_t sum = all[0] + all[1] + all[2] + all[3];
    for (; at < length; ++at) sum += data[at];
    return sum;
}

std::uint64_t receivedSum = 0;
std::uint64_t receivedBytes = 0;

std::uint8_t sumData(const char *, const IsoEntryInfo *, const void *data, std::uint32_t length,
                     std::uint8_t, std::uint8_t, std::uint8_t) {
    if (data != nullptr) {
        receivedSum += sumBytes(static_cast<const std::uint8_t *>(data), length);
        receivedBytes += length;
    }
    return 0;
}

// memcpy of the file's bytes, 32 KiB at a time, into one reused buffer: the copy that a
// sector callback over memory cannot avoid, with nothing else.
double copyChunks(const std::uint8_t *source, std::uint8_t *chunk) {
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t at = 0; at < kExtractBytes; at += kChunkBytes) {
        std::memcpy(chunk, source + at, kChunkBytes);
        benchmark::ClobberMemory();
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return took.count();
}

Tree extractTree() {
    return makeTree(1, 0, [](std::uint32_t) { return 1u; }, [](std::uint32_t) { return kExtractBytes; });
}

// The tree's only file lies at the first data sector.
const std::uint8_t *fileBytes() { return image().at(built.dataStart); }

void BM_Extract(benchmark::State &state) {
    Tree tree = extractTree();
    if (!ensureImage(state, "extract", tree, fillRandom)) return;
    // What the file holds, summed where it lies in the image: the extraction must deliver it all.
    std::uint64_t expected = sumBytes(fileBytes(), kExtractBytes);
    std::vector<std::uint8_t> chunk(kChunkBytes);
    IsoConfig config = readConfig(sumData);
    std::uint32_t handle = IsoOpen(&config, 0, nullptr);
    if (handle == 0) {
        state.SkipWithError("IsoOpen failed");
        return;
    }
    // The limit is measured in the same loop, one memcpy pass before each extraction, so that
    // both see the same machine at the same moment; only the extraction counts as the time
    // (manual timing, since the memcpy pass runs inside the loop).
    double memcpySeconds = 0;
    double extractSeconds = 0;
    for (auto _ : state) {
        memcpySeconds += copyChunks(fileBytes(), chunk.data());
        receivedSum = 0;
        receivedBytes = 0;
        auto start = std::chrono::steady_clock::now();
        IsoStatus status = IsoExtract(handle, 1, 0, 0);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(took);
        extractSeconds += took;
        if (status != ISO_OK || receivedBytes != kExtractBytes || receivedSum != expected) {
            state.SkipWithError(("extraction gave status " + std::to_string(status) + " or wrong bytes").c_str());
            break;
        }
    }
    IsoClose();
    auto iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExtractBytes));
    state.counters["memcpy_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(kExtractBytes) * iterations / memcpySeconds, benchmark::Counter::kDefaults,
        benchmark::Counter::kIs1024);
    // The extraction's bandwidth as a fraction of memcpy's, over the same passes.
    state.counters["vs_memcpy"] = memcpySeconds / extractSeconds;
}
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseManualTime();

void BM_Memcpy(benchmark::State &state) {
    Tree tree = extractTree();
    if (!ensureImage(state, "extract", tree, fillRandom)) return;
    std::vector<std::uint8_t> chunk(kChunkBytes);
    for (auto _ : state) benchmark::DoNotOptimize(copyChunks(fileBytes(), chunk.data()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExtractBytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

// The same copy followed by the same reading of every byte that the extraction's receiveData
// does, without the library in between: what the host's own work costs on top of memcpy.
void BM_MemcpyAndRead(benchmark::State &state) {
    Tree tree = extractTree();
    if (!ensureImage(state, "extract", tree, fillRandom)) return;
    std::vector<std::uint8_t> chunk(kChunkBytes);
    const std::uint8_t *source = fileBytes();
    for (auto _ : state) {
        std::uint64_t sum = 0;
        for (std::uint64_t at = 0; at < kExtractBytes; at += kChunkBytes) {
            std::memcpy(chunk.data(), source + at, kChunkBytes);
            sum += sumBytes(chunk.data(), kChunkBytes);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kExtractBytes));
}
BENCHMARK(BM_MemcpyAndRead)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace isokit::bench
