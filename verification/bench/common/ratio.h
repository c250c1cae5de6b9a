#pragma once
// Runs the registered benchmarks and prints, for each requested ratio, one line
//   ratio NAME = VALUE (goal OP GOAL)
// from two figures of the same run. Benchmarks are named by their full run name as the
// console shows it (for example "BM_Deserialize/threads:4").
//
// A figure is a run's real time per iteration unless `metric` names a user counter (then the
// counter's value, e.g. items_per_second). A missing benchmark makes the line say "n/a".
#include <string>
#include <vector>

namespace qz::bench {

struct Ratio {
  std::string name;         // printed as-is, e.g. "failed_future/std_promise"
  std::string numerator;    // benchmark run name
  std::string denominator;  // benchmark run name
  std::string op;           // "<=" or ">="
  double goal;
  std::string metric = "";  // empty: real time per iteration; otherwise a counter name
};

// A figure worth reading on its own, taken from one run after all have finished:
//   figure NAME = VALUE UNIT
// (VALUE "n/a" when the run or its counter is missing).
struct Figure {
  std::string name;         // printed as-is, e.g. "ready_500_deferred"
  std::string benchmark;    // benchmark run name
  std::string metric = "";  // as in Ratio
  std::string unit = "";    // printed after the value, e.g. "ms"
};

// Call from main(); returns the process exit status. Figures come before the ratios.
int runWithRatios(int argc, char** argv, const std::vector<Ratio>& ratios,
                  const std::vector<Figure>& figures = {});

// Prints an extra line before the ratios, for figures that are not ratios; start it with
// "figure " so that `make bench` repeats it in its summary.
void printLine(const std::string& line);

}  // namespace qz::bench
