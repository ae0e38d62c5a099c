#pragma once

// Budgets for the benchmark programs. A budget is the ratio of two figures measured in the same
// run (the code under test against a baseline doing comparable plain work), so a slow or busy
// machine moves both figures and leaves the ratio alone.
//
// A program registers its benchmarks (with repetitions), lists its budgets and growths by figure
// name, and hands both to runBudgets(). A figure is the wall-clock seconds per iteration of one
// benchmark, the median of its repetitions. The repetitions of both sides are interleaved, so
// the medians stand on the same stretch of the run; the fastest repetitions alone would judge
// by the two luckiest moments, which flip a budget over and under its limit on noise. The
// ratio of the fastest repetitions is printed beside the median's, for reference only.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tobrin::bench {

// One benchmark's seconds per iteration: the median of its repetitions, which is judged, and
// the fastest of them, which is only printed.
struct Figure {
    double median = 0;
    double fastest = 0;
};

// The figure of the repetitions `values` (at least one); the median of an even number of them is
// the mean of the middle two.
inline Figure figureOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median = values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return Figure{median, values.front()};
}

// Prints "budget NAME: ratio R (limit L) ok|OVER" for measured / against, two single figures
// (a longest stall, a peak of memory); true when within.
inline bool reportBudget(const std::string &name, double measured, double against, double limit)
{
    const double ratio = measured / against;
    const bool ok = ratio <= limit;
    std::printf("budget %s: ratio %.2f (limit %.1f) %s\n", name.c_str(), ratio, limit, ok ? "ok" : "OVER");
    return ok;
}

// Prints "budget NAME: ratio R (limit L) ok|OVER (fastest F)" for the medians of measured /
// against; true when within.
inline bool reportBudget(const std::string &name, Figure measured, Figure against, double limit)
{
    const double ratio = measured.median / against.median;
    const bool ok = ratio <= limit;
    std::printf("budget %s: ratio %.2f (limit %.1f) %s (fastest %.2f)\n", name.c_str(), ratio, limit,
                ok ? "ok" : "OVER", measured.fastest / against.fastest);
    return ok;
}

// Prints "growth NAME: factor F (limit L) ok|OVER (fastest F)" for the medians of large / small;
// true when within.
inline bool reportGrowth(const std::string &name, Figure small, Figure large, double limit)
{
    const double factor = large.median / small.median;
    const bool ok = factor <= limit;
    std::printf("growth %s: factor %.2f (limit %.1f) %s (fastest %.2f)\n", name.c_str(), factor, limit,
                ok ? "ok" : "OVER", large.fastest / small.fastest);
    return ok;
}

// Prints "budget NAME: not measured FAILED" for a budget whose benchmarks ran but gave no figure;
// false, for the exit status: a budget that cannot be measured is a failure, never a skip.
inline bool reportUnmeasured(const std::string &name, const char *kind = "budget")
{
    std::printf("%s %s: not measured FAILED\n", kind, name.c_str());
    return false;
}

// A budget: the figure `measured` may take at most `limit` times the figure `against`.
struct Budget {
    std::string name;
    std::string measured;
    std::string against;
    double limit = 0;
};

// A growth: the figure `large` may take at most `limit` times the figure `small`.

// The limit of a growth from 1,000 to 10,000 items that is still linear: ten times the work,
// plus room for the noise of two separate measurements. Work that grows as n·log n would
// already reach about 13.3 here, and quadratic work 100.
inline constexpr double kLinearGrowthFrom1000To10000 = 11.5;

struct Growth {
    std::string name;
    std::string small;
    std::string large;
    double limit = 0;
};

// Prints every run as the console reporter does and keeps the time of every repetition of each
// benchmark.
class FigureReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal: the figures are often kept in a log file.
    FigureReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration)
                continue;
            if (run.error_occurred || run.iterations <= 0) {
                m_failed.insert(run.run_name.function_name);
                continue;
            }
            m_repetitions[run.run_name.function_name].push_back(run.real_accumulated_time / double(run.iterations));
        }
    }

    // The seconds per iteration of the benchmark's repetitions; nullopt when it did not run
    // (filtered out or failed).
    std::optional<Figure> figure(const std::string &name) const
    {
        const auto found = m_repetitions.find(name);
        if (found == m_repetitions.end() || found->second.empty())
            return std::nullopt;
        return figureOf(found->second);
    }

    // Whether the benchmark ran (it was selected) and failed in any of its repetitions.
    bool failed(const std::string &name) const { return m_failed.count(name) > 0; }

private:
    std::map<std::string, std::vector<double>> m_repetitions;
    std::set<std::string> m_failed;
};

// Runs the registered benchmarks selected by the command line, then prints the budget and
// growth lines. A budget whose benchmark ran and failed is not measured, which fails the run; one
// the command line left out is reported as skipped. Returns the exit status: 1 when a line is
// OVER or not measured, or the command line is wrong, else 0.
inline int runBudgets(int argc, char **argv, const std::vector<Budget> &budgets,
                      const std::vector<Growth> &growths = {})
{
    // The repetitions of the benchmarks run in random interleaved order (unless the command line
    // says otherwise), so a change of load during the run falls on both figures of a budget.
    std::vector<char *> arguments(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    const bool chosen = std::any_of(arguments.begin() + 1, arguments.end(), [](const char *argument) {
        return std::string(argument).rfind("--benchmark_enable_random_interleaving", 0) == 0;
    });
    if (!chosen)
        arguments.insert(arguments.begin() + 1, interleave.data());
    argc = int(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::cout.flush();
    bool ok = true;
    for (const Budget &budget : budgets) {
        const auto measured = reporter.figure(budget.measured);
        const auto against = reporter.figure(budget.against);
        if (reporter.failed(budget.measured) || reporter.failed(budget.against))
            ok = reportUnmeasured(budget.name);
        else if (!measured || !against)
            std::printf("budget %s: skipped (not selected)\n", budget.name.c_str());
        else
            ok = reportBudget(budget.name, *measured, *against, budget.limit) && ok;
    }
    for (const Growth &growth : growths) {
        const auto small = reporter.figure(growth.small);
        const auto large = reporter.figure(growth.large);
        if (reporter.failed(growth.small) || reporter.failed(growth.large))
            ok = reportUnmeasured(growth.name, "growth");
        else if (!small || !large)
            std::printf("growth %s: skipped (not selected)\n", growth.name.c_str());
        else
            ok = reportGrowth(growth.name, *small, *large, growth.limit) && ok;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

} // namespace tobrin::bench
