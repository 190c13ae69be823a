// The benchmark program's entry: Google Benchmark's own flags, with the peers held to one thread.
#include <benchmark/benchmark.h>
#include <omp.h>

int main(int argc, char** argv) {
    // libsquish splits CompressImage over OpenMP threads; every figure here is for one core.
    omp_set_num_threads(1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
