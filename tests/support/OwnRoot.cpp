// A root directory of a test's own (support/OwnRoot.h).
#include "support/OwnRoot.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <sstream>

namespace tavorn::test {

namespace {

// The shared libraries that `binary` loads, by the paths the loader opens them at, as
// ldd names them.
std::vector<std::string> LoadedLibraries(const std::string& binary) {
    std::vector<std::string> libraries;
    FILE* pipe = popen(InFixedLocale("ldd " + Quoted(binary) + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return libraries;
    std::string text;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        text.append(chunk, n);
    pclose(pipe);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "name => /path (address)" or "/path (address)" (the loader itself).
        std::istringstream words(line);
        std::string first, second, third;
        words >> first >> second >> third;
        if (second == "=>" && !third.empty() && third[0] == '/')
            libraries.push_back(third);
        else if (!first.empty() && first[0] == '/')
            libraries.push_back(first);
    }
    return libraries;
}

} // namespace

OwnRoot::OwnRoot() {
    bound.push_back({TavornBinary(), "/bin/tavorn"});
    for (const std::string& library : LoadedLibraries(TavornBinary()))
        bound.push_back({library, library});
    for (const auto& [host, inRoot] : bound)
        tree.File(inRoot.substr(1));
    tree.Dir("proc");
    tree.Dir("dev");
    if (symlink("/proc/self/fd", tree.Path("dev/fd").c_str()) != 0)
        ADD_FAILURE() << "cannot link dev/fd in the root";
}

std::string OwnRoot::Unavailable() {
    if (geteuid() != 0)
        return "a root of the test's own needs a mount namespace and chroot, which only root "
               "may make";
    return "";
}

RunResult OwnRoot::Run(const std::vector<std::string>& args, const std::string& cwd,
                       const std::string& redirect) const {
    // Every mount is made in the run's own namespace, private, and goes with it.
    std::string script = "r=$1; shift; ";
    for (const auto& [host, inRoot] : bound)
        script += "mount --bind " + Quoted(host) + " \"$r\"" + Quoted(inRoot) +
                  " || { echo 'own root: cannot bind " + host + "' >&2; exit 125; }; ";
    script += "mount -t proc proc \"$r/proc\" || { echo 'own root: cannot mount proc' >&2; "
              "exit 125; }; ";
    script += "exec unshare --root=\"$r\" --wd=" + Quoted(cwd) + " /bin/tavorn \"$@\"";
    std::string command = "unset TAVORN TZ; timeout -s KILL 60 unshare --mount "
                          "--propagation private -- sh -c " +
                          Quoted(script) + " sh " + Quoted(tree.Root());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    const std::string out = tree.Root() + ".out", err = tree.Root() + ".err";
    command += " </dev/null >" + Quoted(out) + " 2>" + Quoted(err) + " " + redirect;
    RunResult r;
    const int code = Shell(command);
    r.exitCode = code;
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

} // namespace tavorn::test
