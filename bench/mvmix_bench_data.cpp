// Writes the benchmark workloads into a directory (see bench_data.hpp for the files).
//
//   mvmix_bench_data DIR [--n-scale S] [--fit-csv] [NAME...]
//
// --n-scale divides every n (at least 50 observations remain), for the quick smoke run.
// --fit-csv writes the data of the fit benchmark instead, as DIR/synthetic.csv.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [--n-scale S] [NAME...]\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    int scale = 1;
    bool fit_csv = false;
    std::vector<std::string> names;
    for (int k = 2; k < argc; ++k) {
        const std::string arg = argv[k];
        if (arg == "--n-scale" && k + 1 < argc)
            scale = std::atoi(argv[++k]);
        else if (arg == "--fit-csv")
            fit_csv = true;
        else
            names.push_back(arg);
    }
    if (fit_csv) {
        mvmix_bench::Shape s = mvmix_bench::kFitSynthetic;
        if (scale > 1) s.n = std::max(50, s.n / scale);
        mvmix_bench::write_csv(dir + "/synthetic.csv", mvmix_bench::make_workload(s));
        std::printf("%s n=%d p=%d g=%d\n", s.name, s.n, s.p, s.g);
        return 0;
    }
    if (names.empty())
        for (const auto& s : mvmix_bench::kWorkloads) names.push_back(s.name);
    for (const auto& name : names) {
        mvmix_bench::Shape s = mvmix_bench::find_shape(name);
        if (scale > 1) s.n = std::max(50, s.n / scale);
        mvmix_bench::write_workload(dir, mvmix_bench::make_workload(s));
        std::printf("%s n=%d p=%d g=%d\n", s.name, s.n, s.p, s.g);
    }
    return 0;
}
