// main.cc -- runs the benchmarks in a UTF-8 locale, the character set Joliet names convert to.
#include <benchmark/benchmark.h>

#include <clocale>
#include <cstdio>

int main(int argc, char **argv) {
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::fprintf(stderr, "isokit_bench: no C.UTF-8 locale\n");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
