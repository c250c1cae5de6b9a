/*
 * Runs the selected benchmarks once, keeps the numbers of each run that succeeds, and afterwards
 * derives figures and ratios from them. runWithRatios passes a CapturingReporter to the library,
 * which fills its map as results arrive; lookup then searches that map by run name. Lines queued
 * through printLine wait in a shared list and come out first, so they must be queued before the
 * run ends.
 */
#include "ratio.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>

#include <benchmark/benchmark.h>

namespace qz::bench {
namespace {

struct Figures {
  double realTime = 0;
  std::map<std::string, double> counters;
};

// Remembers each run's figures while the console output goes on as usual.
class CapturingReporter final : public benchmark::ConsoleReporter {
 public:
  // Plain tabular output: colour codes would hide the ratio lines from the summary's grep.
  CapturingReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A failed run adds no entry, so lookups of a name with no other run end in "n/a".
      if (run.error_occurred)
        continue;
      Figures f;
      // Expressed in the benchmark's own time unit, so both sides of a time ratio must use the
      // same one.
      f.realTime = run.GetAdjustedRealTime();
      for (const auto& [name, counter] : run.counters)
        f.counters[name] = counter.value;
      // Repetitions share a name; the last one reported wins.
      figures[run.benchmark_name()] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, Figures> figures;
};

std::vector<std::string>& extraLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool lookup(const CapturingReporter& r, const std::string& bench, const std::string& metric,
            double& out) {
  auto it = r.figures.find(bench);
  if (it == r.figures.end())
    return false;
  if (metric.empty()) {
    out = it->second.realTime;
    return true;
  }
  auto c = it->second.counters.find(metric);
  if (c == it->second.counters.end())
    return false;
  out = c->second;
  return true;
}

// Whole numbers as such, otherwise four or five significant digits.
std::string formatValue(double value) {
  char text[64];
  // Below 1e15 a double still holds whole numbers exactly. 250 prints as "250", 1234.56 as
  // "1234.6", 12.3456 as "12.346" and 0.0123456 as "0.01235".
  if (std::fabs(value) < 1e15 && std::floor(value) == value) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (value >= 100 || value <= -100) {
    std::snprintf(text, sizeof text, "%.1f", value);
  } else if (value >= 1 || value <= -1) {
    std::snprintf(text, sizeof text, "%.3f", value);
  } else {
    std::snprintf(text, sizeof text, "%.4g", value);
  }
  return text;
}

}  // namespace

void printLine(const std::string& line) {
  extraLines().push_back(line);
}

int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                  const std::vector<Figure>& figures) {
  // Removes the flags it recognises from argv, so whatever remains is reported as an error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 2;
  CapturingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::fflush(stdout);
  for (const std::string& line : extraLines())
    std::printf("%s\n", line.c_str());
  for (const Figure& f : figures) {
    double value = 0;
    const std::string text =
        lookup(reporter, f.benchmark, f.metric, value) ? formatValue(value) : std::string("n/a");
    std::printf("figure %s = %s%s%s\n", f.name.c_str(), text.c_str(), f.unit.empty() ? "" : " ",
                f.unit.c_str());
  }
  for (const Ratio& r : ratios) {
    double num = 0, den = 0;
    // A zero denominator also gives "n/a"; 30 over 120 prints 0.250.
    if (lookup(reporter, r.numerator, r.metric, num) &&
        lookup(reporter, r.denominator, r.metric, den) && den != 0) {
      std::printf("ratio %s = %.3f (goal %s %g)\n", r.name.c_str(), num / den, r.op.c_str(),
                  r.goal);
    } else {
      std::printf("ratio %s = n/a (goal %s %g)\n", r.name.c_str(), r.op.c_str(), r.goal);
    }
  }
  std::fflush(stdout);
  return 0;
}

}  // namespace qz::bench
