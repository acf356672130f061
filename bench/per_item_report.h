// Per-item timing for benchmarks that compare two ways of doing the same work in one run:
// each benchmark publishes its seconds per item (frame, block, file) as a named counter, the
// reporter keeps the last value of each such counter by benchmark name, and after the usual
// table the benchmark's own summary prints the figures and ratios from them.
#ifndef BENCH_PER_ITEM_REPORT_H
#define BENCH_PER_ITEM_REPORT_H

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench_report {

// Seconds per item, for `items` items handled over the measured time.
inline benchmark::Counter per_item(double items) {
    return benchmark::Counter(items, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Seconds per item of each benchmark, by benchmark name (0 for one that did not run).
using PerItem = std::map<std::string, double>;

class PerItemReporter : public benchmark::ConsoleReporter {
public:
    PerItemReporter(std::vector<std::string> counters, std::function<void(PerItem &)> summary)
        : counters_(std::move(counters)), summary_(std::move(summary)) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            for (const std::string &c : counters_) {
                auto it = r.counters.find(c);
                if (it != r.counters.end()) seconds_[r.benchmark_name()] = it->second.value;
            }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        summary_(seconds_);
    }

private:
    std::vector<std::string> counters_;
    std::function<void(PerItem &)> summary_;
    PerItem seconds_;
};

// The whole of a benchmark's main: runs what the command line selects, then the summary.
inline int run(int argc, char **argv, std::vector<std::string> counters, std::function<void(PerItem &)> summary) {
    benchmark::Initialize(&argc, argv);
    PerItemReporter reporter(std::move(counters), std::move(summary));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_report

#endif
