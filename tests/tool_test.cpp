// transform-points end to end: the real binary, its output, its messages,
// its exit status and its use of memory, files, pipes and terminals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stream_limits.h"

namespace {

// Holds what one finished run left behind. The status is in the form exit_status() gives, and out
// stays empty when the run's standard output went to a path the test chose.
struct ToolRun {
    int status = -1;
    std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a run that produced no file looks like
// one that printed nothing.
std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns a fresh directory and deletes it with its contents when it goes out of scope. Paths handed
// out by file() and path() are of no use after that.
class TempDir {
public:
    explicit TempDir(const std::string &base = "/tmp") {
        std::string tmpl = base + "/transform-points-test.XXXXXX";
        // mkdtemp replaces the six X characters in place, which is why the template is a
        // modifiable string and not a literal.
        const char *d = mkdtemp(tmpl.data());
        if (!d) std::abort();
        path_ = d;
    }
    ~TempDir() {
        // With an error code, remove_all reports failure without throwing, as a destructor must
        // not throw.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name, const std::string &content) const {
        const std::string p = path_ + "/" + name;
        // The stream is a temporary, destroyed at the end of this statement. The content is
        // therefore flushed and the file closed before a child process can open it.
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Folds both ways of ending into one number, as a shell does: exit code 2 stays 2, and death by
// SIGABRT (6) becomes 134. A crash therefore cannot be taken for one of the tool's own statuses.
int exit_status(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// How a run is set up beyond its arguments and input.
struct RunSetup {
    std::vector<std::string> env;  // NAME=VALUE added to the environment
    std::string stdin_path;        // instead of a file holding the input
    std::string stdout_path;       // instead of a file of the run's own
    bool stdout_append = false;    // open stdout_path to append, not to truncate
    rlim_t address_space = 0;      // RLIMIT_AS in bytes, 0 for none
};

// The pointers borrow the strings' own buffers, so args must outlive the result and must not
// change in the meantime. execv needs the null entry at the end.
std::vector<char *> argv_of(std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs the tool with `args`, `input` on standard input.
ToolRun run_tool(std::vector<std::string> args, const std::string &input = "",
                 const RunSetup &setup = {}) {
    // Declared first, so the directory lasts until the function returns, after the output files
    // have been read.
    TempDir dir;
    // Input and output are files, not pipes, so the parent need not feed or drain the child while
    // it runs, and neither can block the other however much text there is.
    const std::string in = setup.stdin_path.empty() ? dir.file("stdin", input) : setup.stdin_path;
    const std::string out = setup.stdout_path.empty() ? dir.path() + "/stdout" : setup.stdout_path;
    const std::string err = dir.path() + "/stderr";
    // The program name goes in before argv_of() takes its pointers, since an insertion moves the
    // strings.
    args.insert(args.begin(), TRANSFORM_POINTS);
    std::vector<char *> argv = argv_of(args);
    // putenv keeps the pointer it is given and wants modifiable text, so the child uses strings of
    // its own that last until execv.
    std::vector<std::string> env = setup.env;
    const pid_t pid = fork();
    if (pid == 0) {
        const int fi = open(in.c_str(), O_RDONLY);
        // A path given by the test is truncated unless stdout_append is set. That matters when the
        // same file is also the input.
        const int fo = open(out.c_str(),
                            O_WRONLY | O_CREAT | (setup.stdout_append ? O_APPEND : O_TRUNC), 0600);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        for (std::string &e : env) putenv(e.data());
        if (setup.address_space) {
            // Set in the child alone, just before the exec, so the limit binds the tool and not
            // the test program. Soft and hard limits are equal.
            const rlimit limit{setup.address_space, setup.address_space};
            setrlimit(RLIMIT_AS, &limit);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stream buffers copied
        // from the parent, which would otherwise run or be written twice.
        _exit(127);
    }
    int status = 0;
    // The files are read after the child has ended, so they are complete.
    waitpid(pid, &status, 0);
    ToolRun r;
    r.status = exit_status(status);
    // A path chosen by the test is left for the test to read. It may be a device such as
    // /dev/full.
    if (setup.stdout_path.empty()) r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

bool contains(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

// ---------------------------------------------------------------------------
// The job

TEST(Tool, TransformsAFileWithAComposedMatrix) {
    TempDir dir;
    const std::string points = dir.file("points.txt",
                                        "# corners\n"
                                        "0 0\n"
                                        "\n"
                                        "1,1   # comment\n"
                                        "  -2 , 0.5\n");
    // The scale applies before the translation: (-2, 0.5) becomes (-4, 1.5) and then (-3, 2.5).
    // The comment and blank lines do not count among the three points.
    const ToolRun r = run_tool({"--scale", "2,3", "--translate", "1,1", "--verbose", points});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 1\n3 4\n-3 2.5\n");
    EXPECT_TRUE(contains(r.err, "kernel: 2d_no_rot (classified), implementation ")) << r.err;
    EXPECT_TRUE(contains(r.err, "points: 3 in 1 kernel call")) << r.err;
}

TEST(Tool, OrderOfComposedTransformsIsTheOrderGiven) {
    // The expected text is exact, so a quarter turn has to use a cosine of exactly 0. A cosine
    // computed from a rounded angle in radians would leave a tiny number in place of the 0.
    const ToolRun a = run_tool({"--translate", "1,0", "--rotate", "90"}, "1 0\n");
    const ToolRun b = run_tool({"--rotate", "90", "--translate", "1,0"}, "1 0\n");
    EXPECT_EQ(a.out, "0 2\n");   // (2, 0) turned a quarter
    EXPECT_EQ(b.out, "1 1\n");   // (0, 1) moved right
}

// The matrix decides the kernel, and the kernel decides how many numbers come out for the same
// two-number input: two for 2D and identity, three for 3D, four for perspective and general.
TEST(Tool, EachKernelPrintsTheComponentsItWrites) {
    struct Case {
        std::vector<std::string> args;
        const char *kernel, *out;
    };
    // Matrices are given column by column. In the 3d case m[2] = 1, so z = x = 1. In the
    // perspective case z = m[14] = -1 and w = 0. In the first general case m[3] = 1, so w = 1 + 1
    // = 2.
    const Case cases[] = {
        {{}, "identity", "1 2\n"},
        {{"--scale", "2"}, "2d_no_rot", "2 4\n"},
        {{"--rotate", "90"}, "2d", "-2 1\n"},
        {{"--translate", "0,0,5"}, "3d_no_rot", "1 2 5\n"},
        {{"--matrix", "1 0 1 0  0 1 0 0  0 0 1 0  0 0 0 1"}, "3d", "1 2 1\n"},
        {{"--matrix", "2,0,0,0, 0,3,0,0, 0,0,1,0, 0,0,-1,0"}, "perspective", "2 6 -1 0\n"},
        {{"--matrix", "1 0 0 1  0 1 0 0  0 0 1 0  0 0 0 1"}, "general", "1 2 0 2\n"},
        {{"--kernel", "general"}, "general", "1 2 0 1\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-v");
        const ToolRun r = run_tool(args, "1 2\n");
        EXPECT_EQ(r.status, 0) << c.kernel << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.kernel;
        // The blank and parenthesis after the name keep "2d" from matching a line that says
        // "2d_no_rot".
        EXPECT_TRUE(contains(r.err, std::string("kernel: ") + c.kernel + " (")) << r.err;
    }
}

// Each count of numbers a line runs its family: points3 rows add z times
// the third column, points4 rows scale the translation by w too, and the
// categories that leave z or w alone copy them.
TEST(Tool, EachCountOfNumbersRunsItsFamily) {
    // Here m[10] = 2 and the rest is the identity, so the category depends on whether the input
    // has a z.
    const std::string z_scaled = "1 0 0 0  0 1 0 0  0 0 2 0  0 0 0 1";
    // With m[10] = 1 and m[11] = m[14] = -1, the point (1, 2, 3) gives z = 3 - 1 = 2 and w = -3.
    // With an input w of 4, z is 3 - 4 = -1.
    const std::string perspective = "2,0,0,0, 0,3,0,0, 0,0,1,-1, 0,0,-1,0";
    // m[3] = 1 adds x to w, which no category but general allows: w is 1 + 1 = 2 for points3, and
    // 1 + 4 = 5 for an input w of 4.
    const std::string w_from_x = "1 0 0 1  0 1 0 0  0 0 1 0  0 0 0 1";
    struct Case {
        std::vector<std::string> args;
        const char *input, *family, *kernel, *out;
    };
    // In the points4 case with a rotation, (1, 2) turns to (-2, 1), and the translation (1, 1) is
    // multiplied by w = 2, giving (0, 3). z and w pass through unchanged.
    const Case cases[] = {
        {{}, "1 2\n", "points2", "identity", "1 2\n"},
        {{}, "1 2 3\n", "points3", "identity", "1 2 3\n"},
        {{}, "1 2 3 4\n", "points4", "identity", "1 2 3 4\n"},
        {{"--scale", "2"}, "1 2 3\n", "points3", "2d_no_rot", "2 4 3\n"},
        {{"--scale", "2"}, "1 2 3 4\n", "points4", "2d_no_rot", "2 4 3 4\n"},
        {{"--rotate", "90", "--translate", "1,1"}, "1,2,3,2\n", "points4", "2d", "0 3 3 2\n"},
        {{"--translate", "0,0,5"}, "1 2\n", "points2", "3d_no_rot", "1 2 5\n"},
        {{"--translate", "0,0,5"}, "1 2 3\n", "points3", "3d_no_rot", "1 2 8\n"},
        {{"--translate", "0,0,5"}, "1 2 3 2\n", "points4", "3d_no_rot", "1 2 13 2\n"},
        // m[10] scales z: free for points2, whose z is 0.
        {{"--matrix", z_scaled}, "1 2\n", "points2", "identity", "1 2\n"},
        {{"--matrix", z_scaled}, "1 2 3\n", "points3", "3d_no_rot", "1 2 6\n"},
        {{"--matrix", z_scaled}, "1 2 3 4\n", "points4", "3d_no_rot", "1 2 6 4\n"},
        {{"--matrix", perspective}, "1 2 3\n", "points3", "perspective", "2 6 2 -3\n"},
        {{"--matrix", perspective}, "1 2 3 4\n", "points4", "perspective", "2 6 -1 -3\n"},
        {{"--matrix", w_from_x}, "1 2 3\n", "points3", "general", "1 2 3 2\n"},
        {{"--matrix", w_from_x}, "1 2 3 4\n", "points4", "general", "1 2 3 5\n"},
        {{"--kernel", "general"}, "1 2 3\n", "points3", "general", "1 2 3 1\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("--verbose");
        const ToolRun r = run_tool(args, c.input);
        const std::string what = std::string(c.family) + " " + c.kernel + " " + c.input;
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_TRUE(contains(r.err, std::string("family: ") + c.family + ", ")) << r.err;
        // The leading newline requires the kernel report to start a line of its own, after some
        // earlier line.
        EXPECT_TRUE(contains(r.err, std::string("\nkernel: ") + c.kernel + " (")) << r.err;
    }
}

// The first line with numbers fixes their count for the run, or
// --components does; a line of another count is a bad line, after the
// output of the lines before it.
TEST(Tool, TheFirstLineOrComponentsFixesTheCount) {
    const std::string z_scaled = "1 0 0 0  0 1 0 0  0 0 2 0  0 0 0 1";
    // Successful and refused runs share one table. The message is searched for in standard error
    // in both cases, since -v makes a successful run report its family there.
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int status;
        const char *message;  // part of standard error
        const char *out;
    };
    const Case cases[] = {
        {{}, "1 2 3\n4 5 6\n7 8\n9 10 11\n", 2,
         "line 3: expected three numbers, got \"7 8\" (line 1 has three)", "1 2 3\n4 5 6\n"},
        {{}, "# header\n\n1 2 3 4\n1 2 3 4\n1 2 3\n", 2,
         "line 5: expected four numbers, got \"1 2 3\" (line 3 has four)", "1 2 3 4\n1 2 3 4\n"},
        {{}, "1 2\n1 2 3 4\n", 2, "line 2: expected two numbers, got \"1 2 3 4\" (line 1 has two)",
         "1 2\n"},
        {{"--components", "3"}, "1 2 3\n", 0, "family: points3, three numbers a line (--components 3)",
         "1 2 3\n"},
        {{"--components", "3"}, "1 2 3\n1 2\n", 2,
         "line 2: expected three numbers, got \"1 2\" (--components 3)", "1 2 3\n"},
        {{"--components", "2"}, "1 2 3\n", 2,
         "line 1: expected two numbers, got \"1 2 3\" (--components 2)", ""},
        {{"--components", "4"}, "", 0, "family: points4", ""},
        {{}, "# nothing\n", 0, "family: none, the input has no points", ""},
        {{"--components", "5"}, "1 2\n", 2, "--components: expected 2, 3 or 4, got \"5\"", ""},
        {{"--components", "3", "--components", "3"}, "", 2, "--components: given more than once", ""},
        // A forced kernel meets the condition of the run's family: refused
        // at once for --components, before any output for the first line.
        {{"--matrix", z_scaled, "--kernel", "2d", "--components", "3"}, "1 2 3\n", 2,
         "--kernel 2d: the matrix does not meet its points3 condition: m[10] is 2, not 1", ""},
        {{"--matrix", z_scaled, "--kernel", "2d"}, "# z\n1 2 3\n", 2,
         "--kernel 2d: the matrix does not meet its points3 condition: m[10] is 2, not 1 (line 2 "
         "has three)",
         ""},
        {{"--matrix", z_scaled, "--kernel", "2d"}, "1 2\n", 0, "family: points2", "1 2\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        // Added to the refused runs as well, so these messages may share standard error with the
        // report. The check is therefore a search and not an equality.
        args.push_back("-v");
        const ToolRun r = run_tool(args, c.input);
        EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.message;
        EXPECT_TRUE(contains(r.err, c.message)) << "want: " << c.message << "\ngot: " << r.err;
    }
}

// --hex and the x87 modes reach every family: z and w copied as patterns,
// and a z term that survives only at 64 bits.
TEST(Tool, HexAndModesForThreeAndFourComponents) {
    // The identity kernel copies, so the signalling pattern 0x7fa00001 comes back with its quiet
    // bit still clear, and the sign of -0 survives.
    const ToolRun copy = run_tool({"--hex"}, "0.1 nan:0x7fa00001 -0 nan:0xffc00001\n");
    EXPECT_EQ(copy.out, "0x1.99999ap-4 nan:0x7fa00001 -0x0p+0 nan:0xffc00001\n") << copy.err;
    // The translation makes z the result of an addition, and arithmetic sets the quiet bit
    // 0x00400000: 0x7fa00001 becomes 0x7fe00001. The payload bits stay.
    const ToolRun z = run_tool({"--hex", "--translate", "0,0,1"}, "1 2 nan:0x7fa00001\n");
    EXPECT_EQ(z.out, "0x1p+0 0x1p+1 nan:0x7fe00001\n") << z.err;  // computed: quietened
    // ((2^30 + 0) + 2^-30) - 2^30: 2^-30 at 64 bits, 0 at 53.
    const std::string m = "1 0 0 0  0 1 0 0  1 0 1 0  -1073741824 0 0 1";
    const std::string in = "1073741824 0 9.31322574615478515625e-10\n";
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "64"}, in).out,
              "9.313226e-10 0 9.313226e-10\n");
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "53"}, in).out, "0 0 9.313226e-10\n");
}

// Blocks of points of three components: the output of every block before a
// bad line, exactly.
TEST(Tool, AStreamedRunOfThreeComponentsStopsAtABadLine) {
    // Two full blocks and a part of a third, so the bad line falls inside a block and not at its
    // edge.
    const uint32_t good = 2 * tp::kBlockPoints + 57;
    std::string input, want;
    for (uint32_t i = 0; i < good; ++i) {
        // Each line is already in the form the tool prints, and the identity matrix leaves values
        // alone, so the expected output is the input text itself. That includes "-0" where i is a
        // multiple of 1000.
        const std::string line =
            std::to_string(i) + " -" + std::to_string(i % 1000) + " " + std::to_string(i % 7) + "\n";
        input += line;
        want += line;
    }
    // The well-formed line after the bad one must leave no trace in the output.
    input += "1 2 3 4\n5 6 7\n";
    const ToolRun r = run_tool({}, input);
    EXPECT_EQ(r.status, 2);
    // Compared as a boolean so that a mismatch reports two sizes and does not print both long
    // strings.
    EXPECT_TRUE(r.out == want) << "got " << r.out.size() << " bytes, want " << want.size();
    EXPECT_TRUE(contains(r.err, "line " + std::to_string(good + 1) + ": expected three numbers"))
        << r.err;
}

TEST(Tool, PrintsTheShortestTextThatReadsBack) {
    // 0.3 * 0.1 as a float is a neighbour of the float that 0.03 reads as, so it needs the longer
    // text 0.030000001. The products 0.1, 0.3 and 7e-31 are told apart by one digit.
    const ToolRun r = run_tool({"--scale", "0.1"}, "1 3\n0.3 7e-30\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0.1 0.3\n0.030000001 7e-31\n");
}

TEST(Tool, PrecisionAndRoundingReachTheKernel) {
    // (2^30 + 2^-30) - 2^30 survives only at 64 bits; 1/3 rounds by the mode.
    const std::string m = "1 0 0 0  1 1 0 0  0 0 1 0  -1073741824 0 0 1";
    const std::string in = "1073741824 9.31322574615478515625e-10\n";
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "64"}, in).out, "9.313226e-10 9.313226e-10\n");
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "53"}, in).out, "0 9.313226e-10\n");
    // 0.333333343 reads as 11184811 * 2^-25, and three times that is exactly 1 + 2^-25. This lies
    // between 1 and the next 24-bit value, 1 + 2^-23, so rounding up prints 1.0000001 and rounding
    // down prints 1.
    const std::string third = "0.333333343 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1";
    const ToolRun up = run_tool({"--matrix", third, "--rounding", "up", "--precision", "24"}, "3 0\n");
    const ToolRun down = run_tool({"--matrix", third, "--rounding", "down", "--precision", "24"}, "3 0\n");
    EXPECT_EQ(up.out, "1.0000001 0\n") << up.err;
    EXPECT_EQ(down.out, "1 0\n") << down.err;
}

TEST(Tool, InputGrammar) {
    struct Case {
        const char *input, *out;
    };
    // The byte-order mark is a separate literal because a hexadecimal escape takes in every hex
    // digit that follows: written together, the 5 would become part of the escape. The hexadecimal
    // floats are 1.5 * 2 = 3 and -0.5 / 2 = -0.25.
    const Case cases[] = {
        {"1 2\r\n3,4\r\n", "1 2\n3 4\n"},                 // CRLF
        {"\xEF\xBB\xBF" "5 6\n", "5 6\n"},                  // byte-order mark at the start
        {"\t7 ,\t8 # c\n#\n\n  \n", "7 8\n"},               // blanks, comma, comments
        {"0x1.8p1 -0X.8P-1\n", "3 -0.25\n"},                // hexadecimal floats
        {"+1e2 -.5\n", "100 -0.5\n"},
        {"inf -Infinity\nNaN -nan\n", "inf -inf\nnan -nan\n"},
        {"1 2", "1 2\n"},                                   // no newline at the end
        {"-0 0\n", "-0 0\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_tool({}, c.input);
        EXPECT_EQ(r.status, 0) << c.input << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.input;
    }
    // A BOM is the file's first bytes or nothing.
    EXPECT_EQ(run_tool({}, "1 2\n\xEF\xBB\xBF" "3 4\n").status, 2);
}

// ---------------------------------------------------------------------------
// Errors

TEST(Tool, BadInputStopsAfterTheOutputOfTheLinesBefore) {
    TempDir dir;
    // Nothing creates this file, so opening it fails. The directory itself serves further down as
    // an input that opens but cannot be read.
    const std::string missing = dir.path() + "/missing.txt";
    struct Case {
        std::vector<std::string> args;
        std::string input, message, out;
    };
    // Covers input lines, option values and file arguments, which share status 2. The out column
    // shows that points before a bad line are still printed. In the --rotate 30 case m[1] is the
    // sine, 0.5, which the forced kernel needs to be 0.
    const Case cases[] = {
        {{}, "1 2\n# fine\n1.5 abc\n",
         "line 3: expected two numbers, got \"1.5 abc\" (line 1 has two)", "1 2\n"},
        {{}, "1 2 3 4 5\n", "line 1: expected 2, 3 or 4 numbers, got \"1 2 3 4 5\"", ""},
        {{}, "1,,2\n", "line 1: expected 2, 3 or 4 numbers, got \"1,,2\"", ""},
        {{}, "1 2,\n", "line 1: expected 2, 3 or 4 numbers, got \"1 2,\"", ""},
        {{}, "7\n", "line 1: expected 2, 3 or 4 numbers, got \"7\"", ""},
        {{}, "1 2 3\n1 2,\n", "line 2: expected three numbers, got \"1 2,\" (line 1 has three)",
         "1 2 3\n"},
        {{}, "1 2\n1e39 0\n", "line 2: \"1e39\" is out of float range", "1 2\n"},
        {{"--matrix", "1 2 3"}, "", "--matrix: expected 16 numbers, got 3", ""},
        {{"--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0"}, "", "--matrix: expected 16 numbers, got 17", ""},
        {{"--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 x"}, "", "--matrix: \"x\" is not a number", ""},
        {{"--bogus"}, "", "unknown option \"--bogus\"", ""},
        {{"--scale"}, "", "--scale: a value is missing", ""},
        {{"--precision", "80"}, "", "--precision: expected 24, 53 or 64", ""},
        {{"--rounding", "sideways"}, "", "--rounding: expected nearest, down, up or zero", ""},
        {{"--kernel", "4d"}, "",
         "--kernel: unknown kernel \"4d\" (general, perspective, 3d, 3d_no_rot, 2d, 2d_no_rot or "
         "identity)",
         ""},
        {{"--rotate", "30", "--kernel", "2d_no_rot"}, "1 1\n",
         "--kernel 2d_no_rot: the matrix does not meet its condition: m[1] is 0.5, not 0", ""},
        {{"--translate", "0,0,4", "--kernel", "2d"}, "1 1\n",
         "--kernel 2d: the matrix does not meet its condition: m[14] is 4, not 0", ""},
        {{"--matrix", "2 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "--kernel", "identity"}, "",
         "--kernel identity: the matrix does not meet its condition: m[0] is 2, not 1", ""},
        {{"--scale", "2", "--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"}, "",
         "--matrix cannot be combined with --scale, --rotate or --translate", ""},
        {{missing}, "", "cannot read \"" + missing + "\": No such file or directory", ""},
        {{dir.path()}, "", "cannot read \"" + dir.path() + "\": Is a directory", ""},
        {{"a.txt", "b.txt"}, "", "only one input file", ""},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_tool(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, c.out) << c.message;
        EXPECT_TRUE(contains(r.err, "transform-points: " + c.message))
            << "want: " << c.message << "\ngot: " << r.err;
        // The first newline is also the last character, so the message is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST(Tool, RangeAndOptionRules) {
    struct Case {
        std::vector<std::string> args;
        const char *input;
        int status;
        const char *message;  // part of standard error ("" when the run succeeds)
        const char *out;
    };
    // 1e39 is above the largest float, about 3.4028235e38, and sits in the first element here, so
    // the option's range check has to catch it.
    const std::string m39 = "1e39 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    const std::string m1 = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";
    // The limits lie between neighbours. 3.4028236e38 rounds past the largest float, while
    // 3.4028235e38 rounds to it. The smallest subnormal is about 1.4e-45: 8e-46 is over half of it
    // and rounds up, 7e-46 is just under half, and 2^-150 is exactly half and goes to the even
    // neighbour, zero. 0x7f800000 is infinity, not a NaN, because its fraction is zero.
    const Case cases[] = {
        // Points: beyond the float range, or rounding to zero, is refused;
        // subnormals and zeros are kept.
        {{}, "3.4028236e38 0\n", 2, "line 1: \"3.4028236e38\" is out of float range", ""},
        {{}, "0 -1e9999\n", 2, "\"-1e9999\" is out of float range", ""},
        {{}, "0x1p128 0\n", 2, "\"0x1p128\" is out of float range", ""},
        {{}, "1 1\n-1e-50 0\n", 2, "line 2: \"-1e-50\" underflows to zero", "1 1\n"},
        {{}, "7e-46 0\n", 2, "\"7e-46\" underflows to zero", ""},
        {{}, "0x1p-150 0\n", 2, "\"0x1p-150\" underflows to zero", ""},
        {{}, "3.4028235e38 0x1.fffffep127\n", 0, "", "3.4028235e+38 3.4028235e+38\n"},
        {{}, "8e-46 1e-40\n", 0, "", "1e-45 1e-40\n"},
        {{}, "0e-999 -0.0e99999\n", 0, "", "0 -0\n"},
        {{}, "nan:0x7f800000 0\n", 2, "\"nan:0x7f800000\" is not a NaN pattern", ""},
        {{}, "-nan:0x7fc00000 0\n", 2, "\"-nan:0x7fc00000\" is not a NaN pattern", ""},
        {{}, "nan:0x17fc00000 0\n", 2, "is not a NaN pattern", ""},
        // A NaN's pattern has eight hex digits, either case; fewer make no NaN.
        {{}, "nan:0x7fc 0\n", 2, "\"nan:0x7fc\" is not a NaN pattern (nan:0x and a NaN's eight hex digits", ""},
        {{}, "nan:0x07fc00000 0\n", 2, "is not a NaN pattern", ""},
        {{"--hex"}, "NaN:0X7FA00001 nan:0xffc00000\n", 0, "", "nan:0x7fa00001 nan:0xffc00000\n"},
        // Option values: the same rules.
        {{"--scale", "1e-50"}, "", 2, "--scale: \"1e-50\" underflows to zero", ""},
        {{"--scale", "1e39"}, "", 2, "--scale: \"1e39\" is out of float range", ""},
        {{"--matrix", m39}, "", 2, "--matrix: \"1e39\" is out of float range", ""},
        {{"--translate", "0,1e-39"}, "0 0\n", 0, "", "0 1e-39\n"},
        {{"--rotate", "inf"}, "", 2, "--rotate: \"inf\" is not a finite number", ""},
        {{"--scale", "1e-30", "--scale", "1e-30"}, "", 2,
         "the composed matrix underflows to zero at m[0]", ""},
        {{"--scale", "1e30", "--scale", "1e30"}, "", 2, "the composed matrix overflows a float at m[0]", ""},
        // Single-valued options once; composing ones as often as wanted.
        {{"--kernel", "2d", "--kernel", "2d"}, "", 2, "--kernel: given more than once", ""},
        {{"--precision", "64", "--precision", "64"}, "", 2, "--precision: given more than once", ""},
        {{"--rounding", "up", "--rounding", "up"}, "", 2, "--rounding: given more than once", ""},
        {{"--matrix", m1, "--matrix", m1}, "", 2, "--matrix: given more than once", ""},
        {{"--scale", "2", "--scale", "3", "-v", "-v", "--hex", "--hex"}, "1 1\n", 0,
         "kernel: 2d_no_rot (classified)", "0x1.8p+2 0x1.8p+2\n"},
        // Counts, in words.
        {{"--rotate", "1 2"}, "", 2, "--rotate: expected 1 number, got 2", ""},
        {{"--scale", ""}, "", 2, "--scale: expected 1 or 2 numbers, got 0", ""},
        {{"--translate", "1"}, "", 2, "--translate: expected 2 or 3 numbers, got 1", ""},
        {{"--scale", "1,,2"}, "", 2, "--scale: expected numbers separated by spaces or commas", ""},
        // "--" ends the options.
        {{"--", "-v"}, "", 2, "cannot read \"-v\"", ""},
        {{"--scale", "2", "--", "-"}, "1 1\n", 0, "", "2 2\n"},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_tool(c.args, c.input);
        // Labels a failure. Cases without arguments are known by their input, the others by their
        // first option and the message.
        const std::string what = c.args.empty() ? c.input : c.args[0] + " " + c.message;
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << what;
        // An empty message stands for a quiet success, where standard error must hold nothing at
        // all.
        if (*c.message) {
            EXPECT_TRUE(contains(r.err, c.message)) << "want: " << c.message << "\ngot: " << r.err;
            // Guards the singular: a message about a count of one must say "1 number".
            EXPECT_FALSE(contains(r.err, "1 numbers")) << r.err;
        } else {
            EXPECT_EQ(r.err, "") << what;
        }
    }
}

TEST(Tool, EchoedInputIsShortAndEscaped) {
    // Control characters, bytes that are not UTF-8, an invisible C1 control
    // and a direction override are escaped; readable UTF-8 stays.
    const ToolRun r = run_tool({}, "1 \x1b[2J\xff\xc2\x85\xe2\x80\xae\xc3\xa9\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "got \"1 \\x1b[2J\\xff\\u{0085}\\u{202e}\xc3\xa9\"")) << r.err;

    // What passes for a blank or a minus sign, and what shows nothing, is
    // escaped as its code point; visible characters stay as they are.
    struct Echo {
        const char *utf8, *shown;
    };
    const Echo echoes[] = {
        {"\xc2\xa0", "\\u{00a0}"},          // no-break space
        {"\xe1\x9a\x80", "\\u{1680}"},     // ogham space mark
        {"\xe2\x80\x80", "\\u{2000}"},     // en quad
        {"\xe2\x80\x87", "\\u{2007}"},     // figure space
        {"\xe2\x80\x8b", "\\u{200b}"},     // zero-width space
        {"\xe2\x80\x8f", "\\u{200f}"},     // right-to-left mark
        {"\xe2\x80\x90", "\\u{2010}"},     // hyphen
        {"\xe2\x80\x93", "\\u{2013}"},     // en dash
        {"\xe2\x80\xa8", "\\u{2028}"},     // line separator
        {"\xe2\x80\xaf", "\\u{202f}"},     // narrow no-break space
        {"\xe2\x81\x9f", "\\u{205f}"},     // medium mathematical space
        {"\xe2\x81\xa4", "\\u{2064}"},     // invisible plus
        {"\xe2\x88\x92", "\\u{2212}"},     // minus sign
        {"\xd8\x9c", "\\u{061c}"},          // Arabic letter mark
        {"\xe3\x80\x80", "\\u{3000}"},     // ideographic space
        {"\xef\xbb\xbf", "\\u{feff}"},     // zero-width no-break space
        {"\xef\xbc\x8d", "\\u{ff0d}"},     // fullwidth hyphen-minus
        {"\xf3\xa0\x80\x81", "\\u{e0001}"},  // language tag
        {"\xf3\xa0\x81\x81", "\\u{e0041}"},  // tag latin capital A
        {"\xf3\xa0\x81\xbf", "\\u{e007f}"},  // cancel tag
        {"\xc3\xa9", "\xc3\xa9"},           // e with acute
        {"\xe2\x82\xac", "\xe2\x82\xac"}, // euro sign
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},  // a face
    };
    for (const Echo &c : echoes) {
        // The character stands between two digits with no ASCII blank. Status 2 therefore also
        // shows that it does not separate numbers: a no-break space taken for a blank would make
        // this the valid point "1 2".
        const ToolRun e = run_tool({}, std::string("1") + c.utf8 + "2\n");
        EXPECT_EQ(e.status, 2) << c.shown;
        EXPECT_TRUE(contains(e.err, std::string("got \"1") + c.shown + "2\"\n")) << e.err;
    }

    // A bad line of 100 kB and one of 10 MB: short messages either way.
    const std::string wide(100000, 'x');
    const ToolRun a = run_tool({}, "1 " + wide + "\n");
    EXPECT_EQ(a.status, 2);
    EXPECT_LT(a.err.size(), 200u) << a.err;
    EXPECT_TRUE(contains(a.err, "(100002 bytes)")) << a.err;
    // Ten times the limit of 1048576 bytes, with no newline until the end. The tool has to give up
    // on the line by its length, after printing the point before it.
    const ToolRun b = run_tool({}, "1 2\n" + std::string(10 << 20, '7') + "\n");
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.out, "1 2\n");
    EXPECT_LT(b.err.size(), 200u) << b.err;
    EXPECT_TRUE(contains(b.err, "line 2: more than 1048576 bytes before the end of the line or a comment")) << b.err;
    // A long comment is no problem.
    EXPECT_EQ(run_tool({}, "1 2 #" + std::string(3 << 20, '#') + "\n3 4\n").out, "1 2\n3 4\n");
    // Nor is a long run of zeros of one number.
    EXPECT_EQ(run_tool({}, "0." + std::string(500000, '0') + "1e500001 2\n").out, "1 2\n");
}

TEST(Tool, FailuresOfTheSystemAreStatusOneWithAMessage) {
    RunSetup full;
    // Writes to this Linux device fail with "No space left on device", so the error path can be
    // tested without filling a disk.
    full.stdout_path = "/dev/full";
    // The points' output and the help text alike, in the README's words.
    for (const std::vector<std::string> &args : {std::vector<std::string>{}, {"--help"}}) {
        // Four bytes of points or the help text: either way the tool must notice the failed write
        // even if the text was small enough to sit in a buffer until the end.
        const ToolRun r = run_tool(args, "1 2\n", full);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.err, "transform-points: cannot write the output: No space left on device\n");
    }
}

TEST(Tool, AnInputThatIsAlsoTheOutputIsRefused) {
    TempDir dir;
    const std::string points = dir.file("points.txt", "1 2\n");
    const std::string other = dir.file("other.txt", "");
    const std::string link = dir.path() + "/link.txt";
    // A hard link gives the same file a second name, so comparing paths would not reveal that
    // input and output are one.
    ASSERT_EQ(::link(points.c_str(), link.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string stdin_path, stdout_path;
        const char *message;  // "" when the run succeeds
    };
    // A named string, because the table keeps the pointer from c_str() and the text has to outlive
    // the loop.
    const std::string named = "\"" + points + "\" is also the output file";
    // Refusal depends on both ends being one regular file, whether the input came as an argument
    // or on standard input. Devices are allowed on both sides, and an empty stdin_path gives the
    // tool an empty file of its own.
    const Case cases[] = {
        {{points}, "", points, named.c_str()},                        // f >> f
        {{}, points, points, "standard input is also the output file"},  // < f >> f
        {{points}, "", link, named.c_str()},                          // another name, one file
        {{"--scale", "2", "-"}, points, link, "standard input is also the output file"},
        {{points}, "", other, ""},                                    // another file
        {{points}, "", "/dev/null", ""},                              // not a regular file
        {{}, "/dev/null", "/dev/null", ""},  // one device both ways, as a terminal is
    };
    for (const Case &c : cases) {
        RunSetup s;
        s.stdin_path = c.stdin_path;
        s.stdout_path = c.stdout_path;
        // Opening with truncation would empty the shared file before the tool starts, and the
        // check of its content below would then fail whatever the tool did.
        s.stdout_append = true;
        const ToolRun r = run_tool(c.args, "", s);
        if (*c.message) {
            EXPECT_EQ(r.status, 2) << c.message;
            EXPECT_EQ(r.err, std::string("transform-points: ") + c.message +
                                 "; write the output to another\n");
        } else {
            EXPECT_EQ(r.status, 0) << r.err;
        }
        // Looks at the file and not just the status: a tool that appended first and complained
        // afterwards would be caught here.
        EXPECT_EQ(slurp(points), "1 2\n") << "the input was written to";
    }
    // One case writes to this file, so it holds exactly one copy of the transformed point.
    EXPECT_EQ(slurp(other), "1 2\n");
}

TEST(Tool, RunningOutOfMemoryIsAMessageNeverAnAbort) {
#if TOOL_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer runtime reserves the address space itself";
#endif
#if TOOL_UNDER_EMULATOR
    GTEST_SKIP() << "the emulator's own address space is what the limit would bound";
#endif
    // Address-space limits from too small to start at all up to enough: at
    // each the tool starts and runs, or stops with "out of memory", or the
    // loader cannot start it; it never aborts.
    bool saw_out_of_memory = false, saw_success = false;
    // Steps of 2 MiB from 4 to 64; the shift by 20 turns MiB into bytes.
    for (rlim_t mb = 4; mb <= 64; mb += 2) {
        RunSetup s;
        s.address_space = mb << 20;
        const ToolRun r = run_tool({"--scale", "2"}, "1 2\n", s);
        // An abort would arrive as 128 + 6 = 134 and fail here. 127 is the status when the program
        // could not be started.
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 127)
            << mb << " MiB: status " << r.status << ": " << r.err;
        if (r.status == 1) {
            EXPECT_TRUE(contains(r.err, "transform-points: out of memory")) << mb << ": " << r.err;
            saw_out_of_memory = true;
        }
        if (r.status == 0) {
            EXPECT_EQ(r.out, "2 4\n");
            saw_success = true;
        }
    }
    // Both outcomes must turn up within the range. Otherwise the limits were all too small or all
    // too large, and the loop tested nothing of interest.
    EXPECT_TRUE(saw_out_of_memory);
    EXPECT_TRUE(saw_success);
}

TEST(Tool, AnUnusablePinnedImplementationIsRefused) {
    RunSetup bogus;
    // Added to the child's environment alone, so the test program's own dispatcher is not
    // affected.
    bogus.env = {"GL_TRANSFORM_IMPL=bogus"};
    // The input is a valid point, so the empty output shows that the setting is refused before
    // anything is transformed.
    const ToolRun r = run_tool({}, "1 2\n", bogus);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // One line, the tool's: the library prints nothing of its own.
    EXPECT_EQ(r.err, "transform-points: GL_TRANSFORM_IMPL=bogus: unknown implementation (x87, "
                     "portable, sse2 or avx2); unset it or name an implementation this machine "
                     "runs\n");

    RunSetup portable;
    portable.env = {"GL_TRANSFORM_IMPL=portable"};
    // The counterpart: a known name is accepted, and the verbose report names the implementation
    // that was pinned.
    const ToolRun p = run_tool({"-v", "--scale", "2"}, "1 2\n", portable);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, "2 4\n");
    EXPECT_TRUE(contains(p.err, "kernel: 2d_no_rot (classified), implementation portable")) << p.err;
}

TEST(Tool, HelpDocumentsEveryOptionAndTheStatuses) {
    const ToolRun r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    // The extra characters make the matches exact: "-v," and "-h," find the short options as
    // listed, and the blanks around "--" keep it from matching the start of a long option.
    for (const char *opt : {"--matrix", "--scale", "--rotate", "--translate", "--kernel",
                            "--components", "2, 3 or 4 numbers a line", "-v,",
                            "--verbose", "--hex", "--precision", "--rounding", "-h,", "--help",
                            "  --  ", "nan:0x", "lines 1 to N-1", "never part of a line",
                            "out of float range", "underflows to zero", "byte-order mark",
                            "is the output file too"})
        EXPECT_TRUE(contains(r.out, opt)) << opt;
    // Built from the constant the tool's limits header defines, so the help text cannot drift from
    // the block size.
    EXPECT_TRUE(contains(r.out, "blocks of " + std::to_string(tp::kBlockPoints) + " points"));
    // The kernels' names come from the library.
    EXPECT_TRUE(contains(r.out, "general, perspective, 3d, 3d_no_rot, 2d, 2d_no_rot or identity"));
}

// ---------------------------------------------------------------------------
// Exact text

// The bits of the float a token of the tool's output stands for; NaNs in
// decimal keep only their sign (as 0x7fc00000 or 0xffc00000).
uint32_t bits_of_token(const std::string &t) {
    // The sign is taken off first and put back as a bit at the end. "-0" thus becomes 0x80000000
    // without depending on how a negative zero is parsed.
    const bool negative = !t.empty() && t[0] == '-';
    const std::string body = negative ? t.substr(1) : t;
    uint32_t bits = 0;
    // This form carries the whole 32-bit pattern, sign included, so a minus in front of it is an
    // error. The digits start after the six characters of "nan:0x".
    if (body.rfind("nan:0x", 0) == 0) {
        EXPECT_FALSE(negative) << t;
        std::from_chars(body.data() + 6, body.data() + body.size(), bits, 16);
        return bits;
    }
    if (body == "nan") return negative ? 0xffc00000u : 0x7fc00000u;
    if (body == "inf") return negative ? 0xff800000u : 0x7f800000u;
    const bool hex = body.rfind("0x", 0) == 0;
    float f = -1;
    // from_chars in hexadecimal format does not accept a "0x" prefix, so it is stepped over.
    const char *b = body.data() + (hex ? 2 : 0), *e = body.data() + body.size();
    const auto r = std::from_chars(b, e, f, hex ? std::chars_format::hex : std::chars_format::general);
    // The end pointer is checked as well as the error code, since parsing stops quietly at the
    // first character that does not fit.
    EXPECT_TRUE(r.ec == std::errc() && r.ptr == e) << t;
    std::memcpy(&bits, &f, 4);  // from memory: no float passes through a register
    return bits | (negative ? 0x80000000u : 0);
}

// Lines and blanks count alike as separators, so token i of the output belongs to pattern i even
// though two numbers share a line.
std::vector<std::string> tokens(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream s(text);
    std::string t;
    while (s >> t) out.push_back(t);
    return out;
}

TEST(Tool, HardFloatsReadBackBitForBitInBothFormats) {
    const uint32_t patterns[] = {
        0x00000001, 0x80000001, 0x00000002, 0x000003ff, 0x007fffff,  // subnormals
        0x00800000, 0x00800001, 0x7f7fffff, 0xff7ffffe,              // extremes of the normals
        0x447a0001, 0x4e6e6b29, 0x3eaaaaab, 0x3f7fffff, 0x4b7fffff,  // 9-digit and long forms
        0x4b800001, 0x5e8ac724, 0x3dcccccd, 0x00000000, 0x80000000,  // 16777218, 5e18, 0.1, zeros
        0x7f800000, 0xff800000,                                      // infinities
        0x7fc00000, 0xffc00000, 0x7fa00001, 0xff800001, 0x7fffffff,  // NaNs, signalling too
    };
    // The input in hexadecimal, exact; the identity kernel copies the bits.
    std::string input;
    for (size_t i = 0; i < std::size(patterns); i += 2) {
        for (size_t j = i; j < i + 2; ++j) {
            // The index wraps to the first pattern when the list has an odd length, so the last
            // line still has two numbers. The expected token count below allows for that extra
            // one.
            const uint32_t b = patterns[j % std::size(patterns)];
            float f;
            std::memcpy(&f, &b, 4);
            char text[64];
            // An exponent of all ones with a nonzero fraction is a NaN. These are written as
            // patterns because converting one to double for %a would quieten it and lose the bits
            // under test. Infinities take the other branch and print as "inf".
            if ((b & 0x7f800000u) == 0x7f800000u && (b & 0x7fffffu))
                std::snprintf(text, sizeof text, "nan:0x%08" PRIx32, b);
            else
                std::snprintf(text, sizeof text, "%a", static_cast<double>(f));
            input += text;
            input += j == i ? ' ' : '\n';
        }
    }
    const ToolRun dec = run_tool({}, input);
    const ToolRun hex = run_tool({"--hex"}, input);
    ASSERT_EQ(dec.status, 0) << dec.err;
    ASSERT_EQ(hex.status, 0) << hex.err;
    const std::vector<std::string> d = tokens(dec.out), h = tokens(hex.out);
    ASSERT_EQ(d.size(), std::size(patterns) + std::size(patterns) % 2);
    ASSERT_EQ(h.size(), d.size());
    for (size_t i = 0; i < std::size(patterns); ++i) {
        const uint32_t want = patterns[i];
        const bool nan = (want & 0x7f800000u) == 0x7f800000u && (want & 0x7fffffu);
        EXPECT_EQ(bits_of_token(h[i]), want) << h[i];
        // Decimal output prints "nan" or "-nan", so just the sign can be compared, over the
        // pattern 0x7fc00000. Other values must match in every bit.
        EXPECT_EQ(bits_of_token(d[i]), nan ? (want & 0x80000000u) | 0x7fc00000u : want) << d[i];
    }
    // And the tool reads its own text back to the same bits.
    EXPECT_EQ(run_tool({"--hex"}, hex.out).out, hex.out);
    // Printing, reading and printing again must give the same text, which for decimal NaNs means
    // that the sign survives.
    EXPECT_EQ(run_tool({}, dec.out).out, dec.out);
}

// ---------------------------------------------------------------------------
// Streaming

TEST(Tool, AStreamedRunStopsAtABadLineAfterTheFirstBlocks) {
    // Two full blocks and 123 points more, so complete blocks have passed through before the error
    // is met.
    const uint32_t good = 2 * tp::kBlockPoints + 123;
    std::string input, want;
    for (uint32_t i = 0; i < good; ++i) {
        const std::string line = std::to_string(i) + " -" + std::to_string(i) + "\n";
        input += line;
        want += line;
    }
    // A thousand valid lines follow the bad one. They lie in input that may already have been read
    // with it, and none of them may be printed.
    input += "1 2 3\n";
    for (int i = 0; i < 1000; ++i) input += "5 5\n";
    const ToolRun r = run_tool({}, input);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out == want) << "got " << r.out.size() << " bytes, want " << want.size();
    EXPECT_TRUE(contains(r.err, "line " + std::to_string(good + 1) + ": expected two numbers"))
        << r.err;
}

// The result of a run over pipes, where output lines are counted and not kept, so that millions of
// points cost the test no memory of note.
struct PipedRun {
    int status = -1;
    long max_rss_kb = 0;
    uint64_t lines = 0;
};

// Streams `points` generated lines through the tool over pipes, counting the
// lines that come back, and returns the child's peak resident memory.
PipedRun pipe_points(uint64_t points, std::vector<std::string> args) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) std::abort();
    args.insert(args.begin(), TRANSFORM_POINTS);
    std::vector<char *> argv = argv_of(args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // The child must drop its copy of in[1] in particular: a process holding the write end of
        // its own input pipe never sees the end of the input.
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent closes the ends it does not use. With out[1] left open here, the read loop below
    // would not see the end of the output after the tool exits.
    close(in[0]);
    close(out[1]);
    // Writing needs its own thread because a pipe holds little. If one thread wrote everything
    // before reading, the tool would block on its full output pipe, stop reading, and leave both
    // sides waiting.
    std::thread writer([fd = in[1], points] {
        std::string chunk;
        for (uint64_t i = 0; i < points; ++i) {
            chunk += std::to_string(i % 100000) + ".25 -" + std::to_string(i % 977) + "\n";
            // Collects about 60000 bytes for a write and sends the rest with the last point.
            // Without that second test the tail of the input would be lost.
            if (chunk.size() > 60000 || i + 1 == points) {
                const char *p = chunk.data();
                size_t n = chunk.size();
                while (n) {
                    // A write to a pipe may take part of the data, so the pointer and the count
                    // move on by what was accepted.
                    const ssize_t w = write(fd, p, n);
                    if (w <= 0) break;
                    p += w;
                    n -= static_cast<size_t>(w);
                }
                chunk.clear();
            }
        }
        // Closing the last write end is what tells the tool that its input is over.
        close(fd);
    });
    PipedRun r;
    char buf[65536];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        // The comparison yields 0 or 1, so the sum counts newlines.
        for (ssize_t i = 0; i < n; ++i) r.lines += buf[i] == '\n';
    }
    close(out[0]);
    writer.join();
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest value over
    // every child so far and hide a smaller later run.
    wait4(pid, &status, 0, &usage);
    r.status = exit_status(status);
    // Linux gives this value in KiB, the unit the field name and the limits in the test use.
    r.max_rss_kb = usage.ru_maxrss;
    return r;
}

TEST(Tool, PeakMemoryStaysBoundedWhateverTheInputSize) {
#if TOOL_UNDER_SANITIZER
    GTEST_SKIP() << "the sanitizer runtime's own memory is not the tool's";
#endif
    // Two runs that differ in size alone. The first sets the level that the second is measured
    // against.
    const PipedRun small = pipe_points(100000, {"--scale", "2,3", "--translate", "1,1"});
    const PipedRun large = pipe_points(3000000, {"--scale", "2,3", "--translate", "1,1"});
    ASSERT_EQ(small.status, 0);
    ASSERT_EQ(large.status, 0);
    EXPECT_EQ(small.lines, 100000u);
    EXPECT_EQ(large.lines, 3000000u);
    // An absolute ceiling of 32 MiB, which would catch a tool that uses too much at both sizes.
    // The comparison below would not.
    EXPECT_LT(large.max_rss_kb, 32 * 1024) << "KiB";
    // Flat: thirty times the points, the same memory within 1 MiB.
    EXPECT_LT(large.max_rss_kb, small.max_rss_kb + 1024)
        << small.max_rss_kb << " KiB for 100000 points, " << large.max_rss_kb << " for 3000000";
}

// Reads from fd until `want` bytes have come or `seconds` pass.
std::string read_for(int fd, size_t want, int seconds) {
    std::string got;
    // One deadline for the whole call. Each poll waits for what is left of it, so output that
    // trickles in cannot stretch the wait.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.size() < want) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pf{fd, POLLIN, 0};
        // A timeout and an error both end the loop, and the caller gets what has arrived so far.
        if (poll(&pf, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        // Zero bytes means the other side has closed, so a caller that expects nothing more gets
        // its answer without waiting out the time. One read can also return more than want, which
        // lets an exact comparison notice surplus output.
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Tool, ATerminalGetsEachLineAnsweredAsItIsTyped) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // Copied into a string because ptsname returns a pointer to storage that a later call may
    // overwrite.
    const std::string slave_name = ptsname(master);
    termios tio{};
    ASSERT_EQ(tcgetattr(master, &tio), 0);
    // Taken from the terminal's settings instead of assuming the usual value.
    const char eof_char = static_cast<char>(tio.c_cc[VEOF]);  // Ctrl-D
    // Standard output is a pipe, so the terminal's echo of what was typed cannot mix with the
    // tool's answers.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    std::vector<std::string> args = {TRANSFORM_POINTS, "--scale", "2"};
    std::vector<char *> argv = argv_of(args);
    const pid_t pid = fork();
    if (pid == 0) {
        // Starts a new session without a controlling terminal, so the child is detached from the
        // terminal the tests may be running in before it opens its own.
        setsid();
        const int slave = open(slave_name.c_str(), O_RDWR);
        dup2(slave, 0);
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        close(master);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    ASSERT_EQ(write(master, "1 2\n", 4), 4);
    // The input is still open at this point. A tool that waited for a full block or the end of the
    // input would print nothing within the ten seconds.
    EXPECT_EQ(read_for(out[0], 4, 10), "2 4\n") << "the first line was not answered";
    ASSERT_EQ(write(master, "3,4\n", 4), 4);
    EXPECT_EQ(read_for(out[0], 4, 10), "6 8\n") << "the second line was not answered";
    // Sent at the start of a line, where the terminal turns it into a read of zero bytes, which is
    // how a program sees the end of its input.
    ASSERT_EQ(write(master, &eof_char, 1), 1);
    EXPECT_EQ(read_for(out[0], 1, 10), "") << "output after the end";
    // One end-of-file character ends the run.
    int status = -1;
    // Polls for up to 1000 * 10 ms = 10 s instead of blocking, so a tool that hangs fails the test
    // and does not stall it.
    for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A result of 0 means the child is still running. If the loop already collected it, this call
    // returns -1 and leaves status as the loop stored it, so the other branch can examine it.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        ADD_FAILURE() << "still running after one end-of-file character";
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    close(out[0]);
    close(master);
}

TEST(Tool, ReadsPastFourGibibytes) {
    // A sparse file: a comment line that runs 4.5 GiB, then a point. A
    // build without 64-bit offsets fails to read at 2 GiB. In memory, where
    // the holes read fast, where the machine lets us write to one.
    TempDir dir(access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp");
    const std::string path = dir.path() + "/huge.txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // 9 * 2^29 is 4831838208. The 9 has type off_t so that the shift is done in 64 bits; in a
    // 32-bit int it would overflow.
    const off_t at = (off_t{9} << 29);  // 4.5 GiB
    static_assert(sizeof(off_t) == 8, "the test needs 64-bit offsets itself");
    // The gap between the two writes is never filled. It reads as zero bytes, which belong to the
    // comment the "#" opens, until the newline at 4.5 GiB ends it.
    ASSERT_EQ(pwrite(fd, "#", 1, 0), 1);
    ASSERT_EQ(pwrite(fd, "\n1 2\n", 5, at), 5);
    close(fd);
    const ToolRun r = run_tool({"--scale", "3", path});
    EXPECT_EQ(r.status, 0) << r.err;
    // The point lies beyond the gap, so the right answer shows that the tool read all the way
    // through and kept treating the zeros as comment.
    EXPECT_EQ(r.out, "3 6\n");
}

} // namespace
