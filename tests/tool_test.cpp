// transform-points end to end: the real binary, its output, its messages and
// its exit status.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    int status = -1;
    std::string out, err;
};

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/transform-points-test.XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d) std::abort();
        path_ = d;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string &name, const std::string &content) const {
        const std::string p = path_ + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    const std::string &path() const { return path_; }

private:
    std::string path_;
};

// Runs the tool with `args`, `input` on standard input.
ToolRun run_tool(std::vector<std::string> args, const std::string &input = "") {
    TempDir dir;
    const std::string in = dir.file("stdin", input);
    const std::string out = dir.path() + "/stdout", err = dir.path() + "/stderr";
    args.insert(args.begin(), TRANSFORM_POINTS);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fi = open(in.c_str(), O_RDONLY);
        const int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fi, 0);
        dup2(fo, 1);
        dup2(fe, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(Tool, TransformsAFileWithAComposedMatrix) {
    TempDir dir;
    const std::string points = dir.file("points.txt",
                                        "# corners\n"
                                        "0 0\n"
                                        "\n"
                                        "1,1   # comment\n"
                                        "  -2 , 0.5\n");
    const ToolRun r = run_tool({"--scale", "2,3", "--translate", "1,1", "--verbose", points});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 1\n3 4\n-3 2.5\n");
    EXPECT_NE(r.err.find("kernel: 2d_no_rot (classified)"), std::string::npos) << r.err;
}

TEST(Tool, OrderOfComposedTransformsIsTheOrderGiven) {
    const ToolRun a = run_tool({"--translate", "1,0", "--rotate", "90"}, "1 0\n");
    const ToolRun b = run_tool({"--rotate", "90", "--translate", "1,0"}, "1 0\n");
    EXPECT_EQ(a.out, "0 2\n");   // (2, 0) turned a quarter
    EXPECT_EQ(b.out, "1 1\n");   // (0, 1) moved right
}

TEST(Tool, EachKernelPrintsTheComponentsItWrites) {
    struct Case {
        std::vector<std::string> args;
        const char *kernel, *out;
    };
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
        EXPECT_NE(r.err.find(std::string("kernel: ") + c.kernel + " "), std::string::npos)
            << r.err;
    }
}

TEST(Tool, OutputReadsBackToTheSameFloat) {
    const ToolRun r = run_tool({"--scale", "0.1"}, "1 3\n0.3 7e-30\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    const float want[] = {0.1f * 1, 0.1f * 3, 0.1f * 0.3f, 0.1f * 7e-30f};
    for (float w : want) {
        std::string t;
        lines >> t;
        EXPECT_EQ(std::strtof(t.c_str(), nullptr), w) << t;
    }
}

TEST(Tool, PrecisionAndRoundingReachTheKernel) {
    // (2^30 + 2^-30) - 2^30 survives only at 64 bits; 1/3 rounds by the mode.
    const std::string m = "1 0 0 0  1 1 0 0  0 0 1 0  -1073741824 0 0 1";
    const std::string in = "1073741824 9.31322574615478515625e-10\n";
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "64"}, in).out, "9.31322575e-10 9.31322575e-10\n");
    EXPECT_EQ(run_tool({"--matrix", m, "--precision", "53"}, in).out, "0 9.31322575e-10\n");
    const std::string third = "0.333333343 0 0 0  0 1 0 0  0 0 1 0  0 0 0 1";
    const ToolRun up = run_tool({"--matrix", third, "--rounding", "up", "--precision", "24"}, "3 0\n");
    const ToolRun down = run_tool({"--matrix", third, "--rounding", "down", "--precision", "24"}, "3 0\n");
    EXPECT_EQ(up.out, "1.00000012 0\n") << up.err;
    EXPECT_EQ(down.out, "1 0\n") << down.err;
}

TEST(Tool, BadInputIsRefusedWithStatusTwoAndNoOutput) {
    TempDir dir;
    const std::string missing = dir.path() + "/missing.txt";
    struct Case {
        std::vector<std::string> args;
        std::string input, message;
    };
    const Case cases[] = {
        {{}, "1 2\n# fine\n1.5 abc\n", "line 3: expected two numbers, got \"1.5 abc\""},
        {{}, "1 2 3\n", "line 1: expected two numbers, got \"1 2 3\""},
        {{}, "1,,2\n", "line 1: expected two numbers, got \"1,,2\""},
        {{}, "7\n", "line 1: expected two numbers, got \"7\""},
        {{}, "1e39 0\n", "line 1: expected two numbers, got \"1e39 0\""},
        {{"--matrix", "1 2 3"}, "", "--matrix: expected 16 numbers, got 3"},
        {{"--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1 0"}, "", "expected 16 numbers, got 17"},
        {{"--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 x"}, "", "--matrix: \"x\" is not a float"},
        {{"--bogus"}, "", "unknown option \"--bogus\""},
        {{"--scale"}, "", "--scale: a value is missing"},
        {{"--precision", "80"}, "", "--precision: expected 24, 53 or 64"},
        {{"--rounding", "sideways"}, "", "--rounding: expected nearest, down, up or zero"},
        {{"--kernel", "4d"}, "", "--kernel: unknown kernel \"4d\""},
        {{"--rotate", "30", "--kernel", "2d_no_rot"}, "1 1\n", "m[1] is 0.5, not 0"},
        {{"--translate", "0,0,4", "--kernel", "2d"}, "1 1\n", "--kernel 2d: the matrix does not "
                                                              "meet its condition: m[14] is 4, not 0"},
        {{"--matrix", "2 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "--kernel", "identity"}, "",
         "m[0] is 2, not 1"},
        {{"--scale", "2", "--matrix", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1"}, "", "cannot be combined"},
        {{missing}, "", "cannot read \"" + missing + "\": No such file or directory"},
        {{dir.path()}, "", "cannot read \"" + dir.path() + "\""},
        {{"a.txt", "b.txt"}, "", "only one input file"},
    };
    for (const Case &c : cases) {
        const ToolRun r = run_tool(c.args, c.input);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_EQ(r.out, "") << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "want: " << c.message
                                                            << "\ngot: " << r.err;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
    }
}

TEST(Tool, HelpDocumentsEveryOption) {
    const ToolRun r = run_tool({"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *opt : {"--matrix", "--scale", "--rotate", "--translate", "--kernel",
                            "--verbose", "--precision", "--rounding", "--help"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST(Tool, ControlCharactersInBadInputAreEscaped) {
    const ToolRun r = run_tool({}, "1 \x1b[2J\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("\\x1b[2J"), std::string::npos) << r.err;
}

} // namespace
