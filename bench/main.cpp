// Runs the benchmarks and prints their figures as a table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include "benchmarks.h"

namespace bench {
namespace {

// A failed benchmark counts as a missed goal, since its row does not hold.
constexpr int kExitMissed = 1;
constexpr int kExitUsage = 2;

struct Benchmark {
  const char* name;
  Figures (*run)();
  // The swarms count bytes and take minutes, so they share the machine. What is timed has it alone.
  bool sideBySide = false;
};

// The table's rows come out in this order. MeasureAll does not wait for a side-by-side entry
// before it starts the next one, so an entry that needs the machine to itself must stand above the
// swarms.
constexpr Benchmark kBenchmarks[] = {
    {"loopback", OfflineOnLoopback},
    {"link", OfflineOnLink},
    {"latency", StartAndSeek},
    {"memory", Memory},
    {"idle", IdleCpu},
    {"peer", PeerToPeer},
    {"on-demand", OnDemandSwarms, true},
    {"live", LiveSwarms, true},
};

// An exception becomes a row that does not hold, so the other benchmarks still run and are
// printed.
Figures Measure(const Benchmark& benchmark) {
  std::fprintf(stderr, "==> Measuring %s\n", benchmark.name);
  try {
    return benchmark.run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", benchmark.name, error.what());
    // The goal must not be empty, or PrintTable would leave the verdict blank instead of printing
    // NO.
    return {{benchmark.name, "failed, see above", "a figure", false}};
  }
}

// No names means all of them. A name given twice still runs once, as the loop goes over the
// benchmarks and not over the names.
Figures MeasureAll(const std::vector<std::string_view>& names) {
  std::vector<std::future<Figures>> runs;
  for (const Benchmark& benchmark : kBenchmarks) {
    if (!names.empty() && std::ranges::find(names, benchmark.name) == names.end()) continue;
    runs.push_back(std::async(std::launch::async, Measure, benchmark));
    if (!benchmark.sideBySide) runs.back().wait();
  }
  Figures all;
  // Taken in the order of launch, whichever swarm ends first.
  for (auto& run : runs) std::ranges::move(run.get(), std::back_inserter(all));
  return all;
}

void PrintTable(const Figures& figures) {
  const auto width = [&](std::string Figure::*column) {
    // The longest of the three headings, so no column is narrower than its own.
    size_t widest = std::string_view("Measured").size();
    for (const Figure& figure : figures) widest = std::max(widest, (figure.*column).size());
    return static_cast<int>(widest);
  };
  const int name = width(&Figure::name), measured = width(&Figure::measured), goal = width(&Figure::goal);
  const auto print = [&](const Figure& row, const char* verdict) {
    std::printf("| %-*s | %-*s | %-*s | %-5s |\n", name, row.name.c_str(), measured, row.measured.c_str(), goal,
                row.goal.c_str(), verdict);
  };
  print({"Figure", "Measured", "Goal"}, "Holds");
  print({std::string(name, '-'), std::string(measured, '-'), std::string(goal, '-')}, "-----");
  for (const Figure& figure : figures) print(figure, figure.goal.empty() ? "" : figure.holds ? "yes" : "NO");
}

int Main(const std::vector<std::string_view>& names) {
  // All names are checked before anything is measured, so a misspelt one costs no minutes of
  // waiting.
  for (const std::string_view name : names) {
    if (std::ranges::find(kBenchmarks, name, &Benchmark::name) != std::end(kBenchmarks)) continue;
    std::fputs("Usage: scripts/bench [NAME]...\nThe names:", stderr);
    for (const Benchmark& benchmark : kBenchmarks) std::fprintf(stderr, " %s", benchmark.name);
    std::fputc('\n', stderr);
    return kExitUsage;
  }
  double load = 0;
  // Read before the benchmarks, which raise the load themselves.
  getloadavg(&load, 1);
  const Figures figures = MeasureAll(names);
  PrintTable(figures);
  std::printf("\n%u cores, with a load of %.1f at the start.\n", std::thread::hardware_concurrency(), load);
  // A figure without a goal keeps its default of true and cannot fail the run.
  return std::ranges::all_of(figures, &Figure::holds) ? 0 : kExitMissed;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::Main({argv + 1, argv + argc}); }
