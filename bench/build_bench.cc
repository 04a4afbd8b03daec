// build_bench.cc -- building whole trees into an in-memory sink, IsoFinishImage included.
#include <benchmark/benchmark.h>

#include <string>

#include "memory_image.h"
#include "tree_image.h"

namespace isokit::bench {
namespace {

struct PreparedTree {
    Tree tree;
    std::vector<std::uint32_t> order;
    // The host's entry arrays, made once: the benchmark measures the library, not their encoding.
    std::vector<std::vector<std::uint8_t>> iso;
    std::vector<std::vector<std::uint8_t>> joliet;
    std::vector<std::uint32_t> counts;
};

// Every directory holds ten entries: up to three subdirectories, files for the rest.
PreparedTree prepare(std::uint32_t dirs) {
    PreparedTree p;
    p.tree = makeTree(dirs, 3, [](std::uint32_t subdirs) { return 10u - subdirs; },
                      [](std::uint32_t file) { return (std::uint64_t{file} * 131u) % 5000u; });
    p.order = p.tree.preorder();
    for (std::uint32_t d : p.order) {
        const TreeDir &dir = p.tree.dirs[d];
        p.iso.push_back(encodeDirectory(p.tree, dir, ISO_TREE_ISO9660));
        p.joliet.push_back(encodeDirectory(p.tree, dir, ISO_TREE_JOLIET));
        p.counts.push_back(dir.fileCount + static_cast<std::uint32_t>(dir.subdirs.size()));
    }
    return p;
}

IsoStatus buildOnce(const PreparedTree &p, bool joliet) {
    image().clear();
    IsoConfig config = buildConfig();
    IsoBuildOptions options{0, static_cast<std::uint8_t>(joliet ? 1 : 0)};
    std::uint32_t handle = IsoOpen(&config, ISO_FORMAT_ISO9660, &options);
    if (handle == 0) return ISO_NOT_READY;
    IsoStatus status = ISO_OK;
    for (std::size_t i = 0; i < p.order.size() && status == ISO_OK; ++i)
        status = IsoAddDirectory(handle, ISO_TREE_ISO9660, p.iso[i].data(), p.counts[i]);
    for (std::size_t i = 0; joliet && i < p.order.size() && status == ISO_OK; ++i)
        status = IsoAddDirectory(handle, ISO_TREE_JOLIET, p.joliet[i].data(), p.counts[i]);
    IsoVolumeText text = volumeText();
    if (status == ISO_OK) status = IsoFinishImage(handle, &text);
    IsoClose();
    return status;
}

void buildBenchmark(benchmark::State &state, bool joliet) {
    auto dirs = static_cast<std::uint32_t>(state.range(0));
    PreparedTree p = prepare(dirs);
    // One build before the timing, so that the sink's memory is already grown and touched.
    if (IsoStatus status = buildOnce(p, joliet); status != ISO_OK) {
        state.SkipWithError(("build failed with status " + std::to_string(status)).c_str());
        return;
    }
    for (auto _ : state) {
        IsoStatus status = buildOnce(p, joliet);
        if (status != ISO_OK) {
            state.SkipWithError(("build failed with status " + std::to_string(status)).c_str());
            break;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * dirs);
    state.counters["directories"] = dirs;
    state.counters["entries"] = static_cast<double>(dirs) * 10;
    state.counters["image_sectors"] = image().sectorCount();
}

// Both trees, as the tool builds them; items are the host's directories, each added once per tree.
void BM_BuildJoliet(benchmark::State &state) { buildBenchmark(state, true); }
void BM_BuildIso9660(benchmark::State &state) { buildBenchmark(state, false); }
BENCHMARK(BM_BuildJoliet)->Arg(1000)->Arg(10000)->Arg(65000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIso9660)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace isokit::bench
