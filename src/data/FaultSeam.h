#pragma once

// The table engine's test seam: in a build with QUARVEL_FAULT_SEAM defined
// (tests/CMakeLists.txt defines it for the test builds; a build without the
// tests has no seam at all) a chosen commit or append of a chosen table file
// fails as on a full disk, or the process ends with _exit right after a
// chosen commit, as if it had been killed there. The fault is chosen by
// ArmFault in the process itself, or for a whole program run by the
// environment variable QUARVEL_FAULT="<point>:<file name>:<n>", point one of
// "fail-commit", "fail-append", "after-commit", n counting the operations on
// files of that name from 1. The fault strikes once.
//
// With QUARVEL_COMMIT_LOG=<file> set, every commit appends the name of its
// table file and a line end to that file: a run without a fault tells a kill
// campaign how many commits of each file there are to end a run after.

#include <string>
#include <string_view>

namespace quarvel {

enum class FaultPoint {
  FailCommit,   // the commit fails with SQLITE_FULL; its work is rolled back
  FailAppend,   // the append fails with SQLITE_FULL; the open work is rolled back
  AfterCommit,  // the process ends (_exit) right after the commit
};

// The status of a process that the seam ended after a commit.
inline constexpr int kFaultExitStatus = 86;

#ifdef QUARVEL_FAULT_SEAM
// Arms one fault: the `nth` operation at `point` on a file named `fileName`
// (the name alone, e.g. "que.dat") from now on. Replaces any armed fault.
void ArmFault(FaultPoint point, std::string fileName, int nth);
void DisarmFault();

// The engine's hooks: true when this operation on `fileName` is the one that
// fails; AfterCommit ends the process when its count is reached.
bool FaultStrikes(FaultPoint point, std::string_view fileName);
#endif

}  // namespace quarvel
