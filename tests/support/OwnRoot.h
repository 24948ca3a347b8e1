// A root directory of a test's own: the binary run in a small tree as its whole machine,
// so that a walk of "/" walks that tree and never the machine's own root.
#pragma once

#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <string>
#include <vector>

namespace tavorn::test {

// A tree that the binary runs in as its root directory: inside a mount namespace of the
// run's own (unshare), the binary and the libraries it loads are bound over empty files
// of the tree at their own paths, procfs is mounted at /proc, and the binary is started
// with the tree as its root (chroot).  Nothing of it outlives the run.
class OwnRoot {
  public:
    // The tree with bin/tavorn, the libraries ldd names, proc/ and dev/fd (a link to
    // /proc/self/fd) in it; add the test's files with `tree`.
    OwnRoot();

    // Empty when a root can be made here (the process is root); else why not.
    static std::string Unavailable();

    // Runs the binary in the root with `args`, in the directory `cwd` of the root, with
    // the shell redirections `redirect` (for instance "3</AA", a descriptor it inherits,
    // opened in the root) besides standard input from /dev/null.  A run whose root
    // could not be made ends with exit code 125 and says why in `err`.
    RunResult Run(const std::vector<std::string>& args, const std::string& cwd = "/",
                  const std::string& redirect = "") const;

    TempTree tree; // the files of the root
    // The host files bound into the root: each one's host path, and its path in the
    // root.
    std::vector<std::pair<std::string, std::string>> bound;
};

} // namespace tavorn::test
