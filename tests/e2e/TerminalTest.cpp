// The "  More ?" prompt at a real terminal (a tmux pane running an interactive shell):
// on every way out of the prompt the terminal is left in the mode it had and the shell
// goes on working.  Skipped where tmux is missing.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

namespace tavorn::test {
namespace {

// Polls `done` for up to `seconds`; its last answer.
bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// How often `needle` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++n;
    return n;
}

// The interactive shells a pane can run: bash, and the plain POSIX shell (dash on
// Debian), which has job control but no line editing of its own, so that the terminal
// stays in the mode it had while the shell waits at its prompt.
const char kBash[] = "bash --norc --noprofile -i";
const char kPlainSh[] = "sh -i";

// The state letter of process `pid` (R, S, T ...), or 0 when it has gone.
char State(int pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t at = stat.rfind(") ");
    return at == std::string::npos || at + 2 >= stat.size() ? 0 : stat[at + 2];
}

// How often process `pid` has been switched off the processor: it grows whenever the
// process runs, a resume included.
long Switches(int pid) {
    std::string status = ReadFile("/proc/" + std::to_string(pid) + "/status");
    long total = 0;
    for (const char* field : {"voluntary_ctxt_switches:", "nonvoluntary_ctxt_switches:"}) {
        std::size_t at = status.find(std::string("\n") + field);
        if (at != std::string::npos)
            total += std::atol(status.c_str() + at + 1 + std::strlen(field));
    }
    return total;
}

// An interactive shell (`interactive`) in a pane of a tmux server of its own, in the
// directory `cwd`.
class Pane {
  public:
    explicit Pane(const std::string& cwd, const char* interactive = kBash) {
        static int serial = 0;
        server = "tmux -L tavorn-test-" + std::to_string(getpid()) + "-" +
                 std::to_string(++serial) + " -f /dev/null";
        std::string shell = "cd " + Quoted(cwd) +
                            " && exec env -i PATH=/usr/bin:/bin HOME=/tmp TERM=screen "
                            "PS1='$ ' " +
                            interactive;
        started = Shell(server + " new-session -d -x 150 -y 50 " + Quoted(shell)) == 0;
    }
    ~Pane() { Shell(server + " kill-server >/dev/null 2>&1"); }

    bool Started() const { return started; }
    // Types `text` as it stands, then Enter when `enter` is set.
    void Type(const std::string& text, bool enter = true) {
        Shell(server + " send-keys -l " + Quoted(text));
        if (enter)
            Key("Enter");
    }
    // Presses a key by its tmux name: Enter, C-c, C-z.
    void Key(const std::string& name) { Shell(server + " send-keys " + name); }
    // The pane's text, its history included.
    std::string Screen() { return CommandOutput(server + " capture-pane -p -S -200"); }
    // The mode of the pane's terminal as `stty -g` shows it, read from outside.
    std::string Mode() {
        std::string tty = CommandOutput(server + " display -p '#{pane_tty}'");
        while (!tty.empty() && tty.back() == '\n')
            tty.pop_back();
        return CommandOutput("stty -g <" + Quoted(tty));
    }
    // The process the shell runs in the foreground, or -1.
    int Child() {
        std::string pid = CommandOutput(server + " display -p '#{pane_pid}'");
        while (!pid.empty() && pid.back() == '\n')
            pid.pop_back();
        std::string children = ReadFile("/proc/" + pid + "/task/" + pid + "/children");
        return children.empty() ? -1 : std::atoi(children.c_str());
    }

  private:
    std::string server;
    bool started = false;
};

// A tree of three files: three listed lines, three prompts.
//
// An interactive bash puts the terminal back itself when a job dies by a signal or
// stops, which would hide a program that does not.  So the run is made by a plain `sh`
// that catches SIGINT (its children get the default action) and notes the mode itself
// the moment the run ends; stops and resumes are sent to the program alone, so that
// bash never sees a stopped job.
struct Prompted : ::testing::Test {
    void SetUp() override {
        if (Shell("command -v tmux >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "tmux is missing";
        tree.File("top/a.txt", "a");
        tree.File("top/b.txt", "b");
        tree.File("top/c.txt", "c");
    }

    // A file the shell in the pane wrote, once it is complete (ends in a line feed).
    std::string Written(const std::string& name) {
        std::string path = tree.Path(name);
        WaitUntil([&] {
            std::string text = ReadFile(path);
            return !text.empty() && text.back() == '\n';
        });
        return ReadFile(path);
    }

    // Notes the mode, then starts `tavorn -v top *.*` (its standard input from `input`
    // when given) and waits for `prompts` prompts; the exit code goes to "rc" and the
    // mode after it to "after".
    void Start(Pane& pane, const std::string& input = "", std::size_t prompts = 1) {
        ASSERT_TRUE(pane.Started());
        ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
        pane.Type("stty -g >before");
        before = Written("before");
        ASSERT_FALSE(before.empty());
        std::string run = input + "\"$0\" -v top '*.*'";
        pane.Type("sh -c " + Quoted("trap : INT; " + run + "; echo \"rc=$?\" >rc; stty -g >after") +
                  " " + Quoted(TavornBinary()));
        ASSERT_TRUE(WaitUntil([&] { return Count(pane.Screen(), "More ?") >= prompts; }))
            << pane.Screen();
    }

    // The program under test: the child of the pane's `sh`.
    int Program(Pane& pane) {
        int sh = pane.Child();
        if (sh <= 0)
            return -1;
        std::string pid = std::to_string(sh);
        std::string children = ReadFile("/proc/" + pid + "/task/" + pid + "/children");
        return children.empty() ? -1 : std::atoi(children.c_str());
    }

    // After the run: its exit code, the mode as it was, and the shell still answering.
    void ExpectModeAsBefore(Pane& pane, const std::string& code) {
        EXPECT_EQ(Written("rc"), "rc=" + code + "\n") << pane.Screen();
        EXPECT_EQ(Written("after"), before);
        pane.Type("echo alive-$((6*7))");
        EXPECT_TRUE(WaitUntil([&] { return pane.Screen().find("alive-42") != std::string::npos; }))
            << pane.Screen();
    }

    TempTree tree;
    std::string before;
};

TEST_F(Prompted, AnswersYesThenNoLeaveTheModeAsItWas) {
    Pane pane(tree.Root());
    Start(pane);
    // The mode is switched while the prompt waits: a key needs no Enter.
    EXPECT_NE(pane.Mode(), before);
    pane.Type("y", false);
    ASSERT_TRUE(WaitUntil([&] { return Count(pane.Screen(), "More ?") >= 2; }));
    pane.Type("n", false);
    ExpectModeAsBefore(pane, "0");
    EXPECT_NE(pane.Screen().find("More ?y"), std::string::npos);
}

TEST_F(Prompted, EndOfInputEndsTheRunWithoutTouchingTheMode) {
    Pane pane(tree.Root());
    // Keys from a pipe that ends after one answer; the listing still goes to the pane.
    Start(pane, "printf y | ", 2);
    ExpectModeAsBefore(pane, "1");
    EXPECT_EQ(Count(pane.Screen(), "More ?"), 2u);
}

TEST_F(Prompted, CtrlCRestoresTheMode) {
    Pane pane(tree.Root());
    Start(pane);
    pane.Key("C-c");
    ExpectModeAsBefore(pane, "130");
}

TEST_F(Prompted, TerminationSignalRestoresTheMode) {
    Pane pane(tree.Root());
    Start(pane);
    int pid = Program(pane);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ExpectModeAsBefore(pane, "143");
}

// Stopped at the prompt and resumed, by signals sent to the program alone or as a user
// does it at the shell: while it is stopped the terminal is in the mode it had before the
// run; back in the foreground the prompt is shown again, the mode switched again and one
// key answers.  After `bg` it goes on in the background, finds that it is not in the
// foreground, leaves the terminal as it is and stops for input until `fg`.  The row of
// `bg` needs the plain shell, which keeps the terminal's mode while it waits.
TEST_F(Prompted, StoppedAtThePromptGoesOnWhenResumed) {
    struct Row {
        const char* what;
        bool plainSh;                    // typed at the plain shell's prompt, else Start
        bool byKey;                      // Ctrl-Z in the pane, else SIGTSTP to the program
        std::vector<std::string> resume; // typed at the shell in turn; none: SIGCONT
        std::string answers;             // the keys that answer the prompts after it
    } rows[] = {
        {"SIGTSTP, then SIGCONT", false, false, {}, "yn"},
        {"Ctrl-Z, then fg", false, true, {"fg"}, "n"},
        {"Ctrl-Z, then bg, then fg", true, true, {"bg", "fg"}, "n"},
    };
    const bool shIsBash = Shell("sh -c 'test -z \"$BASH_VERSION\"'") != 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.plainSh && shIsBash)
            continue; // skipped below, once the others have run
        for (const char* file : {"before", "rc", "after"})
            std::remove(tree.Path(file).c_str());
        Pane pane(tree.Root(), row.plainSh ? kPlainSh : kBash);
        int pid = -1;
        if (row.plainSh) {
            ASSERT_TRUE(pane.Started());
            ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
            pane.Type("stty -g >before");
            before = Written("before");
            pane.Type(Quoted(TavornBinary()) + " -v top '*.*'");
            ASSERT_TRUE(WaitUntil([&] { return Count(pane.Screen(), "More ?") >= 1; }))
                << pane.Screen();
            pid = pane.Child();
        } else {
            Start(pane);
            pid = Program(pane);
        }
        ASSERT_GT(pid, 0);
        EXPECT_NE(pane.Mode(), before);
        if (row.byKey) {
            pane.Key("C-z");
        } else {
            ASSERT_EQ(kill(pid, SIGTSTP), 0);
        }
        ASSERT_TRUE(WaitUntil([&] { return State(pid) == 'T'; })) << pane.Screen();
        if (row.byKey && !row.plainSh) {
            // Bash has taken the job for stopped, and waits at its prompt in the mode of
            // its own line editor.
            ASSERT_TRUE(WaitUntil([&] {
                return pane.Screen().find("Stopped") != std::string::npos;
            })) << pane.Screen();
        } else {
            EXPECT_EQ(pane.Mode(), before);
        }
        const long stopped = Switches(pid);
        if (row.resume.empty()) {
            ASSERT_EQ(kill(pid, SIGCONT), 0);
        }
        for (const std::string& command : row.resume) {
            pane.Type(command);
            if (command != "bg")
                continue;
            // Resumed, then stopped again by its read in the background.
            ASSERT_TRUE(WaitUntil([&] { return Switches(pid) != stopped && State(pid) == 'T'; }))
                << pane.Screen();
            EXPECT_EQ(pane.Mode(), before) << "a job in the background changed the terminal";
        }
        ASSERT_TRUE(WaitUntil([&] { return pane.Mode() != before; })) << pane.Screen();
        for (std::size_t i = 0; i < row.answers.size(); ++i) {
            if (!row.plainSh) { // the prompt shown again, then once more after each "y"
                ASSERT_TRUE(WaitUntil([&] { return Count(pane.Screen(), "More ?") >= 2 + i; }))
                    << pane.Screen();
            }
            pane.Type(std::string(1, row.answers[i]), false);
        }
        if (row.plainSh)
            pane.Type("echo \"rc=$?\" >rc; stty -g >after");
        ExpectModeAsBefore(pane, "0");
    }
    if (shIsBash)
        GTEST_SKIP() << "sh is bash here, which puts the terminal back itself: the row of bg "
                        "did not run";
}

// Every signal whose default action ends the process puts the mode back first.
TEST_F(Prompted, EndSignalsRestoreTheMode) {
    for (int sig : {SIGUSR1, SIGALRM, SIGHUP, SIGRTMIN + 1}) {
        SCOPED_TRACE("signal " + std::to_string(sig));
        for (const char* file : {"before", "rc", "after"})
            std::remove(tree.Path(file).c_str());
        Pane pane(tree.Root());
        Start(pane);
        int pid = Program(pane);
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, sig), 0);
        ExpectModeAsBefore(pane, std::to_string(128 + sig));
    }
}

// The prompt in a job the shell runs in the background: the terminal stays as it is,
// the program stops for input (SIGTTIN) until `fg`, and then answers one key.  The
// plain shell keeps the terminal's mode while it waits, so the mode can be compared
// at any moment.
TEST_F(Prompted, BackgroundJobLeavesTheModeUntilItIsInTheForeground) {
    if (Shell("sh -c 'test -z \"$BASH_VERSION\"'") != 0)
        GTEST_SKIP() << "sh is bash here, which puts the terminal back itself";
    Pane pane(tree.Root(), kPlainSh);
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    pane.Type("stty -g >before");
    before = Written("before");
    pane.Type(Quoted(TavornBinary()) + " -v top '*.*' &");
    int pid = -1;
    ASSERT_TRUE(WaitUntil([&] { return (pid = pane.Child()) > 0 && State(pid) == 'T'; }))
        << pane.Screen();
    EXPECT_EQ(pane.Mode(), before) << "a job in the background changed the terminal";
    pane.Type("fg");
    ASSERT_TRUE(WaitUntil([&] { return pane.Mode() != before; })) << pane.Screen();
    pane.Type("y", false);
    ASSERT_TRUE(WaitUntil([&] { return Count(pane.Screen(), "More ?") >= 2; })) << pane.Screen();
    pane.Type("n", false);
    pane.Type("echo \"rc=$?\" >rc; stty -g >after");
    ExpectModeAsBefore(pane, "0");
}

// Archive members keep their stored names, control bytes and all; on a terminal those
// bytes show as '?' and cannot start an escape sequence.  The archive is written by
// Python's zipfile with a member named ESC "[31mred.txt" and one with a bell and a tab.
TEST(Terminal, ControlBytesInMemberNamesShowAsQuestionMarks) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    tree.Dir("top");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top")) +
                    " && python3 -c \"import zipfile\n"
                    "with zipfile.ZipFile('names.zip', 'w') as z:\n"
                    "    z.writestr('\\x1b[31mred.txt', 'r')\n"
                    "    z.writestr('be\\x07l\\tl.txt', 'b')\""),
              0);
    Pane pane(tree.Root());
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    pane.Type(Quoted(TavornBinary()) + " -p top '*.TXT'; echo done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("done-42") != std::string::npos; }));
    std::string screen = pane.Screen();
    EXPECT_NE(screen.find("\n?[31mred.txt"), std::string::npos) << screen;
    EXPECT_NE(screen.find("\nbe?l?l.txt"), std::string::npos) << screen;
}

// A ZIP member stored in code page 437 (no UTF-8 flag, not valid UTF-8), and an LHA
// level-0 or level-1 name that is not UTF-8, shows as its letters on a terminal whose
// locale is UTF-8, padded by those letters; under any other locale its bytes are
// filtered as before (9Ah is a C1 control there).  Names that are UTF-8 show as they
// are, wide ones padded by their cells.  The ZIP archive is written by Python's zipfile,
// the DOS name through a ZipInfo that stores it in code page 437; the LHA archives by
// jlha, which stores a name in ISO 8859-1, so that a file named "M" U+009A "LLER.TXT"
// gives the bytes of a DOS archiver's MÜLLER.TXT; the ARJ and ARC archives likewise.
TEST(Terminal, Cp437MemberNamesShowAsLettersUnderAUtf8Locale) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    tree.Dir("top");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top")) +
                    " && python3 -c \"import zipfile\n"
                    "class Dos(zipfile.ZipInfo):\n"
                    "    def _encodeFilenameFlags(self):\n"
                    "        return self.filename.encode('cp437'), self.flag_bits\n"
                    "when = (1993, 6, 10, 21, 5, 0)\n"
                    "with zipfile.ZipFile('dos.zip', 'w') as z:\n"
                    "    z.writestr(Dos('M\\u00dcLLER.TXT', when), 'hi')\n"
                    "    z.writestr(zipfile.ZipInfo('\\u65e5\\u672c.txt', when), 'hi')\""),
              0);
    tree.File("lha/M\xc2\x9aLLER.TXT", "hi");
    for (const char* level : {"0", "1"})
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("lha")) + " && jlha c" + level + " ../top/dos" +
                        level + ".lzh " + Quoted("M\xc2\x9aLLER.TXT") + " >/dev/null 2>&1"),
                  0);
    // ARJ and ARC archives (opened under -e) of a file named with the byte 9Ah itself:
    // arj and arc store the name's bytes as they are, as on DOS.
    tree.File("raw/M\x9aLLER.TXT", "hi");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("raw")) + " && arj a ../top/dos.arj " +
                    Quoted("M\x9aLLER.TXT") +
                    " >/dev/null 2>&1 && timeout 60 arc a ../top/dos.arc " +
                    Quoted("M\x9aLLER.TXT") + " >/dev/null 2>&1"),
              0);
    // The name, its padding, the blanks before the size and the size: the columns after
    // the name begin where they begin after an ASCII name.
    const std::string rest = "      "
                             "         2  ";
    struct {
        const char* environment;
        std::string dos;
    } cases[] = {
        {"LANG=C.UTF-8", "M\xc3\x9cLLER.TXT"},
        {"LC_ALL=C.UTF-8 LANG=C", "M\xc3\x9cLLER.TXT"},
        {"LANG=C", "M?LLER.TXT"},
        {"LC_CTYPE=C LANG=C.UTF-8", "M?LLER.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.environment);
        Pane pane(tree.Root());
        ASSERT_TRUE(pane.Started());
        ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
        pane.Type(std::string("env ") + c.environment + " " + Quoted(TavornBinary()) +
                  " -e -a top '*.*'; echo done-$((6*7))");
        ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("done-42") != std::string::npos; }));
        std::string screen = pane.Screen();
        EXPECT_EQ(Count(screen, "\n  * " + c.dos + std::string(21, ' ') + rest), 5u) << screen;
        EXPECT_NE(screen.find("\n  * \xe6\x97\xa5\xe6\x9c\xac.txt" + std::string(23, ' ') + rest),
                  std::string::npos)
            << screen;
    }
}

// Each stream is judged by its own descriptor: a name in an error line is made safe
// when standard error is a terminal, a name in a listed line when standard output is,
// and the stream that goes to a file keeps the bytes as they are.  The start directory
// is named with ESC "[7m" (on a terminal: delete seven lines) and U+009B (the 8-bit
// CSI), and holds a file and a damaged archive.
TEST(Terminal, EachStreamIsMadeSafeByItsOwnDescriptor) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    const std::string dir = "e\x1b[7m\xc2\x9bx";
    tree.File(dir + "/a.txt", "a");
    tree.File(dir + "/bad.zip", std::string(40, '#'));
    const std::string raw = "E\x1b[7M\xc2\x9bX\\";
    const std::string safe = "E?[7M?X\\";
    const std::string badHeader = std::string(texts::kZipRun) + texts::kUnknownHeader;
    Pane pane(tree.Root());
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    std::string run = Quoted(TavornBinary()) + " -p \"$(printf 'e\\033[7m\\302\\233x')\" '*.*'";

    // Standard output on the terminal, standard error to a file.
    pane.Type(run + " 2>err; echo out-done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("out-done-42") != std::string::npos; }));
    EXPECT_NE(pane.Screen().find(safe + "A.TXT"), std::string::npos) << pane.Screen();
    EXPECT_EQ(ReadFile(tree.Path("err")), badHeader + raw + "BAD.ZIP" + texts::kSubjectEnd);

    // Standard output to a file, standard error on the terminal.
    pane.Type(run + " >out; echo err-done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("err-done-42") != std::string::npos; }));
    EXPECT_NE(pane.Screen().find(badHeader + safe + "BAD.ZIP'"), std::string::npos)
        << pane.Screen();
    EXPECT_EQ(ReadFile(tree.Path("out")), raw + "A.TXT\n" + raw + "BAD.ZIP\n");
}

// An option letter that is a control byte is shown as "?" in the error line on a
// terminal, as a name would be: ESC "c" would reset the terminal.
TEST(Terminal, ControlByteAsOptionLetterShowsAsQuestionMark) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    Pane pane(tree.Root());
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    pane.Type(Quoted(TavornBinary()) + " \"-$(printf '\\033')c\"; echo done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("done-42") != std::string::npos; }));
    EXPECT_NE(pane.Screen().find(std::string(texts::kIllegalOption) + "?\n"), std::string::npos)
        << pane.Screen();
}

// A pseudo-terminal handed to a process in a session of its own is not its controlling
// terminal, and has no job control to respect: the prompt takes its key at once, without
// Enter and without echo, as in the foreground.
TEST(Terminal, TerminalThatIsNotTheControllingOneTakesKeysAtOnce) {
    TempTree tree;
    tree.File("top/a.txt", "a");
    tree.File("top/b.txt", "b");
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    std::string out = tree.Path("out.txt");
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int s = open(slave.c_str(), O_RDWR | O_NOCTTY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (s < 0 || o < 0 || dup2(s, 0) < 0 || dup2(o, 1) < 0 || dup2(o, 2) < 0 ||
            chdir(tree.Root().c_str()) != 0)
            _exit(127);
        unsetenv("TAVORN");
        std::string binary = TavornBinary();
        execl(binary.c_str(), binary.c_str(), "-v", "-b", "top", "*.*", (char*)nullptr);
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Each prompt is answered with a "y" alone; the run ends only if each is taken.  The
    // key is typed once the program has turned echo off for it (the prompt is written
    // first): typed earlier, the terminal would echo it whatever the program does.
    for (std::size_t prompts = 1; prompts <= 2; ++prompts) {
        ASSERT_TRUE(WaitUntil([&] { return Count(ReadFile(out), "More ?") >= prompts; }, 10))
            << ReadFile(out);
        ASSERT_TRUE(WaitUntil(
            [&] {
                termios mode;
                return tcgetattr(master, &mode) == 0 && !(mode.c_lflag & ECHO);
            },
            10))
            << "echo was never turned off for the key";
        ASSERT_EQ(write(master, "y", 1), 1);
    }
    int status = 0;
    bool ended = WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 10);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended) << "a key without Enter was not taken\n" << ReadFile(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Nothing came back on the terminal: the keys were not echoed.
    pollfd echo = {master, POLLIN, 0};
    char byte;
    EXPECT_FALSE(poll(&echo, 1, 100) == 1 && read(master, &byte, 1) == 1 && byte == 'y');
    close(master);
}

// A first operand that names no directory is a pattern, and the walk starts at the root;
// when standard error is a terminal a note says so, and nothing else changes: not the
// listing, not the exit code.  With standard error in a pipe the note is not written.
// The run lists directories (-d) and asks after the first line with its keys from
// /dev/null, so it ends after reading the root directory alone.
TEST(Terminal, MistypedStartDirectoryIsNotedWhenStandardErrorIsATerminal) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    tree.Dir("tools");
    Pane pane(tree.Root());
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    const std::string run = Quoted(TavornBinary()) + " -v -d tols '*' </dev/null";
    pane.Type(run + " >out-tty; echo \"rc=$?\" >rc-tty");
    // The next line is typed once this run has ended, so that nothing typed ahead joins
    // the note's line on the screen.
    ASSERT_TRUE(
        WaitUntil([&] { return ReadFile(tree.Path("rc-tty")).find('\n') != std::string::npos; }));
    pane.Type(run + " 2>&1 >out-pipe | cat >err-pipe; echo done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("done-42") != std::string::npos; }));
    const std::string note = std::string(texts::kNoStartDirectory) + "tols" +
                             texts::kSearchFromRoot + "C:" + texts::kSearchFromRootEnd;
    std::string screen = pane.Screen();
    EXPECT_EQ(Count(screen, note.substr(0, note.size() - 1)), 1u) << screen;
    EXPECT_EQ(ReadFile(tree.Path("rc-tty")), "rc=1\n");
    EXPECT_EQ(ReadFile(tree.Path("err-pipe")), "");
    // The listing is the same either way: the banner, then the root's first directory.
    std::string out = ReadFile(tree.Path("out-tty"));
    EXPECT_EQ(out, ReadFile(tree.Path("out-pipe")));
    EXPECT_EQ(out.rfind(std::string(texts::kBanner) + "C:\\", 0), 0u) << out;
}

// A refused pattern and one that no 8.3 name matches: on a terminal a line says which
// and why, after the usage or before the walk; in a pipe standard error stays empty.
TEST(Terminal, RefusedAndUnmatchablePatternsAreExplainedOnATerminal) {
    if (Shell("command -v tmux >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tmux is missing";
    TempTree tree;
    tree.File("src/main.c");
    Pane pane(tree.Root());
    ASSERT_TRUE(pane.Started());
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find('$') != std::string::npos; }));
    const std::string program = Quoted(TavornBinary());
    pane.Type(program + " src '*a.c' >out-bad; echo \"rc=$?\" >rc-bad; " + program +
              " -p src '*.html' >out-long; echo \"rc=$?\" >rc-long; " + program +
              " src '*a.c' 2>&1 >/dev/null | cat >err-pipe; echo done-$((6*7))");
    ASSERT_TRUE(WaitUntil([&] { return pane.Screen().find("done-42") != std::string::npos; }));
    const std::string screen = pane.Screen();
    const std::string bad = std::string(texts::kBadPattern) + "*a.c" + texts::kStarRule;
    const std::string longer = std::string(texts::kUnmatchablePattern) + "*.html" +
                               texts::kTryPattern + "*.HTM" + texts::kTryPatternEnd;
    EXPECT_EQ(Count(screen, bad.substr(0, bad.size() - 1)), 1u) << screen;
    EXPECT_EQ(Count(screen, longer.substr(0, longer.size() - 1)), 1u) << screen;
    EXPECT_EQ(ReadFile(tree.Path("rc-bad")), "rc=1\n");
    EXPECT_EQ(ReadFile(tree.Path("rc-long")), "rc=0\n");
    EXPECT_EQ(ReadFile(tree.Path("out-bad")), std::string(texts::kBanner) + texts::kUsage);
    EXPECT_EQ(ReadFile(tree.Path("out-long")), "");
    EXPECT_EQ(ReadFile(tree.Path("err-pipe")), "");
}

} // namespace
} // namespace tavorn::test
