// A root directory of a test's own (support/OwnRoot.h).
#include "support/OwnRoot.h"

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
    std::vector<std::pair<std::string, std::string>> copies = {{TavornBinary(), "/bin/tavorn"}};
    for (const std::string& library : LoadedLibraries(TavornBinary()))
        copies.push_back({library, library});
    for (const auto& [host, inRoot] : copies) {
        tree.Dir(inRoot.substr(1, inRoot.rfind('/')));
        if (Shell("cp -L " + Quoted(host) + " " + Quoted(tree.Path(inRoot.substr(1)))) != 0)
            copyError += "cannot copy " + host + " into the root\n";
    }
    tree.Dir("proc");
    // Made private, a namespace's mounts never reach the machine's; the root directory of
    // a chroot is no mount point, whose propagation cannot be changed.
    procfs = Shell("unshare --mount --propagation private true >/dev/null 2>&1") == 0;
}

std::string OwnRoot::Unavailable() {
    if (geteuid() != 0)
        return "a root of the test's own needs chroot, which only root may do";
    return "";
}

RunResult OwnRoot::Run(const std::vector<std::string>& args, const std::string& cwd) const {
    RunResult r;
    if (!copyError.empty()) {
        r.exitCode = 125;
        r.err = copyError;
        return r;
    }
    const std::string enter = "unshare --root=\"$r\" --wd=" + Quoted(cwd) + " /bin/tavorn \"$@\"";
    std::string command = "unset TAVORN TZ; timeout -s KILL 60 ";
    if (procfs)
        command += "unshare --mount --propagation private -- sh -c " +
                   Quoted("r=$1; shift; mount -t proc proc \"$r/proc\" || { echo 'own root: "
                          "cannot mount proc' >&2; exit 125; }; exec " +
                          enter);
    else
        command += "sh -c " + Quoted("r=$1; shift; exec " + enter);
    command += " sh " + Quoted(tree.Root());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    const std::string out = tree.Root() + ".out", err = tree.Root() + ".err";
    command += " </dev/null >" + Quoted(out) + " 2>" + Quoted(err);
    r.exitCode = Shell(command);
    r.out = ReadFile(out);
    r.err = ReadFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return r;
}

} // namespace tavorn::test
