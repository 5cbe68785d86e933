#pragma once

// Helpers shared by the benchmark programs (header-only: every bench/*.cpp
// is a program of its own). The temporary folder and the loopback server are
// those of the tests (tests/support, linked as quarvel_support).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>

namespace quarvel::bench {

// The main of a benchmark program whose benchmarks need a running Qt
// application (windows on the offscreen platform unless told otherwise).
template <class Application>
int RunBenchmarksInApplication(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  Application app(qtArgc, qtArgv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace quarvel::bench
