// A root directory of a test's own: the binary run in a small tree as its whole machine,
// so that a walk of "/" walks that tree and never the machine's own root.
#pragma once

#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <string>
#include <vector>

namespace tavorn::test {

// A tree that the binary runs in as its root directory (chroot): the binary and the
// libraries it loads are copied into it at their own paths.  Where a mount namespace of
// the run's own can be made private (not inside a chroot, whose root is no mount point),
// procfs is mounted at /proc in it for the run, which the sanitizers' runtimes need;
// elsewhere /proc is an empty directory.  Nothing mounted outlives the run.
class OwnRoot {
  public:
    // The tree with bin/tavorn, the libraries ldd names and proc/ in it; add the test's
    // files with `tree`.
    OwnRoot();

    // Empty when a root can be made here (the process is root); else why not.
    static std::string Unavailable();

    // Runs the binary in the root with `args`, in the directory `cwd` of the root.  A run
    // whose root could not be made ends with exit code 125 and says why in `err`.
    RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "/") const;

    TempTree tree;         // the files of the root
    bool procfs = false;   // procfs is mounted at /proc for each run
    std::string copyError; // what could not be copied into the root, if anything
};

} // namespace tavorn::test
