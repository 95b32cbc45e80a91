// PSCs and keys in q8ctl: masked in what it prints and in its trace unless
// --show-secrets, taken from files and standard input as well as from the
// command line (a file others may read refused), and the files holding them
// created for their owner alone, never written through a link.
#ifdef Q8CTL_PATH

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"

using namespace q8e2e;

namespace {

std::vector<std::string> Words(std::initializer_list<std::string> words) { return words; }

// The line of `text` that contains `part`, or "".
std::string LineWith(const std::string& text, const std::string& part) {
    const size_t at = text.find(part);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at);
    const size_t end = text.find('\n', at);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end == std::string::npos
                           ? std::string::npos
                           : end - (start == std::string::npos ? 0 : start + 1));
}

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Runs q8ctl with the umask cleared, so that a file it creates without
// choosing its mode comes out readable by everyone.
Outcome RunWithoutUmask(const std::vector<std::string>& args) {
    const mode_t saved = umask(0);
    Outcome o = RunQ8ctl(args);
    umask(saved);
    return o;
}

TEST(Q8ctlSecrets, PscsAndKeysAreMaskedUnlessAsked) {
    const struct {
        std::vector<std::string> args;
        const char* masked;
        const char* clear;
    } rows[] = {
        {{"--card", "sle4442", "sle4442", "verify", "A1B2C3", "--activate"},
         "Q8_Sle4442VerifyPSC(reader, [** ** **])",
         "Q8_Sle4442VerifyPSC(reader, [A1 B2 C3])"},
        {{"--card", "sle4442", "sle4442", "change-psc", "A1B2C3", "--activate", "--psc", "FFFFFF"},
         "Q8_Sle4442UpdatePSC(reader, [** ** **]) -> Q8_OK",
         "Q8_Sle4442UpdatePSC(reader, [A1 B2 C3]) -> Q8_OK"},
        {{"--card", "sle4428", "sle4428", "verify", "A1B2", "--activate"},
         "Q8_Sle4428VerifyPSC(reader, [** **])",
         "Q8_Sle4428VerifyPSC(reader, [A1 B2])"},
        // The SLE4428 keeps its PSC in main memory 0x3FE..0x3FF.
        {{"--card", "sle4428", "sle4428", "read", "0x3FC", "4", "--activate", "--psc", "FFFF"},
         "03FC  FF FF ** **",
         "03FC  FF FF FF FF"},
        {{"--card", "mifare1k", "mf", "auth", "1", "A", "A1B2C3D4E5F6", "--activate"},
         "Q8_MfVerifyPassword(reader, 1, 0, [** ** ** ** ** **])",
         "Q8_MfVerifyPassword(reader, 1, 0, [A1 B2 C3 D4 E5 F6])"},
        {{"--card", "mifare1k", "mf", "store-key", "1", "B", "A1B2C3D4E5F6"},
         "Q8_MfDownloadPassword(reader, 1, 1, [** ** ** ** ** **]) -> Q8_OK",
         "Q8_MfDownloadPassword(reader, 1, 1, [A1 B2 C3 D4 E5 F6]) -> Q8_OK"},
        {{"--card", "mifare1k", "mf", "change-key", "2", "A1B2C3D4E5F6", "--activate", "--key",
          "A:FFFFFFFFFFFF"},
         "Q8_MfUpdatePassword(reader, 2, [** ** ** ** ** **]) -> Q8_OK",
         "Q8_MfUpdatePassword(reader, 2, [A1 B2 C3 D4 E5 F6]) -> Q8_OK"},
        // A trailer's keys, read back (key B is readable on a fresh card).
        {{"--card", "mifare1k", "mf", "read", "1", "3", "--activate", "--key", "A:FFFFFFFFFFFF"},
         "block 3   ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** **",
         "block 3   00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF"},
        // ... and written.
        {{"--card", "mifare1k", "mf", "write", "1", "3", "A1B2C3D4E5F6FF078069B1B2B3B4B5B6",
          "--activate", "--key", "A:FFFFFFFFFFFF"},
         "16, [** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** **]) -> Q8_OK",
         "16, [A1 B2 C3 D4 E5 F6 FF 07 80 69 B1 B2 B3 B4 B5 B6]) -> Q8_OK"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--virtual"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome masked = RunQ8ctl(args);
        EXPECT_HAS(masked.out, row.masked);
        EXPECT_LACKS(masked.out + masked.err, "A1 B2");
        args.push_back("--show-secrets");
        const Outcome clear = RunQ8ctl(args);
        EXPECT_HAS(clear.out, row.clear);
    }
}

// The trace masks the PSC's and the key's bytes, and the BCC that would give
// away their XOR.
TEST(Q8ctlSecrets, TheTraceMasksTheSecretsOnTheLine) {
    Outcome o = RunQ8ctl({"--virtual", "--trace", "--card", "sle4442", "sle4442", "read",
                          "security", "0", "4", "--activate", "--psc", "A1B2C3"});
    EXPECT_HAS(o.out, "line: rx F2 00 00 0B 43 53 33 00 20 03 01 03 ** ** ** 03 **\n");
    EXPECT_LACKS(o.out, "A1 B2 C3");
    o = RunQ8ctl({"--virtual", "--trace", "--card", "sle4442", "sle4442", "read", "security", "0",
                  "4", "--activate", "--psc", "FFFFFF"});
    // The presented PSC reads back in the reply to the read.
    const std::string reply = LineWith(o.out, "line: tx F2 00 00 0C 50 53 33");
    EXPECT_NE(reply.find(" 07 ** ** ** 90 00 03 **"), std::string::npos) << o.out;
    o = RunQ8ctl({"--virtual", "--trace", "--card", "mifare1k", "mf", "store-key", "1", "A",
                  "A1B2C3D4E5F6"});
    EXPECT_HAS(o.out, "line: rx F2 00 00 0E 43 60 33 00 D0 01 01 06 ** ** ** ** ** ** 03 **\n");
    EXPECT_LACKS(o.out, "A1 B2 C3");

    o = RunQ8ctl({"--virtual", "--trace", "--show-secrets", "--card", "mifare1k", "mf", "store-key",
                  "1", "A", "A1B2C3D4E5F6"});
    EXPECT_HAS(o.out, "line: rx F2 00 00 0E 43 60 33 00 D0 01 01 06 A1 B2 C3 D4 E5 F6 03 ");
}

class Q8ctlSecretFiles : public ::testing::Test {
protected:
    std::string Path(const std::string& name) { return files_.Path(name); }
    ScratchFiles files_;
};

TEST_F(Q8ctlSecretFiles, SecretsComeFromFilesAndStandardInput) {
    const std::string psc = Path("psc"), keys = Path("keys");
    WriteText(psc, "# the card's PSC\nFF FF FF\n", 0600);
    WriteText(keys, "# tried in order\nA:A0A1A2A3A4A5\n\nA:FFFFFFFFFFFF\n", 0600);
    const std::string write = "Q8_Sle4442UpdateMainMemory(reader, 0x40, 2, [CA FE]) -> Q8_OK";
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string shows;
    } rows[] = {
        {Words({"--card", "sle4442", "sle4442", "write", "0x40", "CAFE", "--activate", "--psc-file",
                psc}),
         "", write},
        {Words({"--card", "sle4442", "sle4442", "write", "0x40", "CAFE", "--activate", "--psc",
                "@" + psc}),
         "", write},
        {Words({"--card", "sle4442", "sle4442", "write", "0x40", "CAFE", "--activate",
                "--psc-file=-"}),
         "FFFFFF\n", write},
        {Words({"--card", "sle4442", "sle4442", "verify", "@-", "--activate"}), "FFFFFF",
         "Q8_Sle4442VerifyPSC(reader, [** ** **]) -> Q8_OK"},
        {Words({"--card", "mifare1k", "mf", "auth", "1", "A", "@-", "--activate"}),
         "FFFFFFFFFFFF\n", "Q8_MfVerifyPassword(reader, 1, 0, [** ** ** ** ** **]) -> Q8_OK"},
        // Every key of the file is tried, in order.
        {Words({"--card", "mifare1k", "mf", "dump", Path("dump.mfd"), "--key-file", keys}), "",
         "sector 0: key A ** ** ** ** ** ** (key #2)"},
        {Words({"--card", "mifare1k", "mf", "read", "1", "0", "--activate", "--key",
                "A:@" + Path("one-key")}),
         "", "Q8_MfReadSector(reader, 1, 0, 16, data, &length) -> Q8_OK"},
    };
    WriteText(Path("one-key"), "FFFFFFFFFFFF", 0600);
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--virtual"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = RunProgram(Q8CTL_PATH, args, row.input);
        EXPECT_EQ(o.status, 0) << args[4] << "\n" << o.out << o.err;
        EXPECT_HAS(o.out, row.shows);
    }
}

// Secrets that others could read, or that are not there, stop the run before
// the reader hears anything.
TEST_F(Q8ctlSecretFiles, UnsafeOrMissingSourcesAreRefused) {
    auto emu = StartEmulator();
    const std::string port = std::to_string(emu->PortNumber());
    const std::string open = Path("open-psc"), twoLines = Path("two-pscs");
    WriteText(open, "FFFFFF\n", 0644);
    WriteText(twoLines, "FFFFFF\n010203\n", 0600);
    const struct {
        std::vector<std::string> args;
        std::string input;
        std::string says;
    } rows[] = {
        {Words({"sle4442", "verify", "@" + open}), "",
         open +
             " may be read or changed by other users (mode 0644): a file holding a PSC must be "
             "yours alone; chmod 600 " +
             open},
        {Words({"mf", "dump", Path("d.mfd"), "--key-file", open}), "", "chmod 600 " + open},
        {Words({"sle4442", "verify", "@" + twoLines}), "", "holds 2 lines: give one PSC"},
        {Words({"sle4442", "verify", "@" + Path("none")}), "", "cannot open the PSC file"},
        {Words({"sle4442", "verify", "@"}), "", "no file named for the PSC"},
        {Words({"sle4442", "verify", "@-"}), "", "no PSC in standard input"},
        {Words({"sle4442", "verify", "@-", "--psc-file", "-"}), "FFFFFF\n",
         "standard input gives one secret a run"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const Outcome o = RunProgram(Q8CTL_PATH, args, row.input);
        EXPECT_EQ(o.status, 2) << args[3] << "\n" << o.err;
        EXPECT_HAS(o.err, row.says);
        EXPECT_EQ(emu->Stats().goodFrames, 0u);
    }
}

// A 0600 file of another user's is not the caller's secret: root could read
// it, and used to.  Each way a file names a secret is refused before the
// reader hears anything.
TEST_F(Q8ctlSecretFiles, AnotherUsersFileIsRefusedWhateverItsMode) {
    const std::string theirs = Path("their-psc"), keys = Path("their-keys");
    WriteText(theirs, "FFFFFF\n", 0600);
    WriteText(keys, "A:FFFFFFFFFFFF\n", 0600);
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(keys.c_str(), 65534, 65534), 0);
    auto emu = StartEmulator();
    const std::string port = std::to_string(emu->PortNumber());
    const std::vector<std::string> rows[] = {
        Words({"sle4442", "verify", "@" + theirs}),
        Words({"sle4442", "read", "0", "1", "--psc-file", theirs}),
        Words({"sle4442", "read", "0", "1", "--psc", "@" + theirs}),
        Words({"mf", "dump", Path("d.mfd"), "--key-file", keys}),
        Words({"mf", "read", "1", "0", "--key", "A:@" + keys}),
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"--port", port};
        args.insert(args.end(), row.begin(), row.end());
        const Outcome o = RunProgram(Q8CTL_PATH, args, "");
        EXPECT_EQ(o.status, 2) << row[1] << "\n" << o.err;
        EXPECT_HAS(o.err, "belongs to another user (uid 65534)");
        EXPECT_EQ(emu->Stats().goodFrames, 0u);
    }
}

// A dump holds both keys of every sector; a card image holds the PSC or the
// keys: each is created 0600 whatever the umask, in place of a link rather
// than through it.
TEST_F(Q8ctlSecretFiles, FilesHoldingSecretsAreTheOwnersAlone) {
    const std::string dump = Path("dump.mfd"), image = Path("sle.img"), field = Path("rf.mfd");
    Outcome o = RunWithoutUmask({"--virtual", "--card", "mifare1k", "mf", "dump", dump});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ModeOf(dump), S_IFREG | 0600);
    o = RunWithoutUmask(
        {"--virtual", "--card", "sle4442", "sle4442", "status", "--save-image", image});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ModeOf(image), S_IFREG | 0600);
    o = RunWithoutUmask({"--virtual", "--card", "mifare4k", "rf", "status", "--save-image", field});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ModeOf(field), S_IFREG | 0600);
    EXPECT_EQ(ReadFile(field).size(), 4096u);

    // A file that was there, readable by all, is replaced by one that is not.
    WriteText(dump, "old", 0644);
    o = RunWithoutUmask({"--virtual", "--card", "mifare1k", "mf", "dump", dump});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ModeOf(dump), S_IFREG | 0600);
    EXPECT_EQ(ReadFile(dump).size(), 1024u);

    // A link at the path is replaced; what it pointed to is left alone.
    const std::string target = Path("target"), link = Path("link.mfd");
    WriteText(target, "untouched", 0644);
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    o = RunWithoutUmask({"--virtual", "--card", "mifare1k", "mf", "dump", link});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(ModeOf(link), S_IFREG | 0600);
    EXPECT_EQ(ReadText(target), "untouched");
    EXPECT_EQ(ReadFile(link).size(), 1024u);
}

// A path that is not a regular file is never replaced by one: a device
// (here a node of /dev/null's numbers, never the real one) and a FIFO are
// written through, "-" and a link to standard output reach standard output
// with the text for people moved to standard error, and the rest is refused.
// Replacing them wrote the keys to a new 0600 file where /dev/null had been.
TEST_F(Q8ctlSecretFiles, PathsThatAreNotFilesAreWrittenThroughOrRefused) {
    const std::vector<std::string> dump = {"--virtual", "--card", "mifare1k", "mf", "dump"};
    auto run = [&](const std::string& path, std::vector<std::string> more = {}) {
        std::vector<std::string> args = dump;
        args.push_back(path);
        args.insert(args.end(), more.begin(), more.end());
        return RunQ8ctl(args);
    };

    Outcome o = run("-");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.size(), 1024u);                                  // the dump alone
    EXPECT_EQ(o.out.substr(0, 4), std::string("\x51\x38\x4B\x01"));  // block 0: the UID
    EXPECT_HAS(o.err, "wrote 1024 bytes (1K, 16 sectors) to standard output");
    o = RunQ8ctl(
        {"--virtual", "--trace", "--card", "sle4442", "sle4442", "status", "--save-image", "-"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out.size(), 264u);  // the image alone, the trace on standard error
    EXPECT_HAS(o.err, "line: ");

    // A link to standard output, as /dev/stdout is.
    const std::string toStdout = Path("stdout");
    ASSERT_EQ(symlink("/proc/self/fd/1", toStdout.c_str()), 0);
    o = run(toStdout);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ModeOf(toStdout) & S_IFMT, static_cast<mode_t>(S_IFLNK));
    EXPECT_NE(o.out.find(std::string("\x51\x38\x4B\x01")), std::string::npos);

    // A FIFO with its reader waiting.
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    o = run(fifo);
    EXPECT_EQ(o.status, 0) << o.err;
    char got[2048];
    const ssize_t n = read(reader, got, sizeof got);
    close(reader);
    EXPECT_EQ(n, 1024);
    EXPECT_EQ(ModeOf(fifo) & S_IFMT, static_cast<mode_t>(S_IFIFO));

    // Neither a directory nor a socket is replaced.
    const std::string dir = Path("dir"), socketPath = Path("socket");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, socketPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    for (const auto& row :
         {std::make_pair(dir, "is a directory"), std::make_pair(socketPath, "is a socket")}) {
        const mode_t before = ModeOf(row.first);
        o = run(row.first);
        EXPECT_EQ(o.status, 1) << row.first;
        EXPECT_HAS(o.err, row.first + " " + row.second +
                              ": give the path of a file to write, or - for standard output");
        EXPECT_EQ(ModeOf(row.first), before);
    }
    close(sock);

    // Standard output carries one thing.
    EXPECT_EQ(run("-", {"--save-image", "-"}).status, 2);
    o = RunQ8ctl({"--virtual", "--json", "--card", "mifare1k", "mf", "dump", "-"});
    EXPECT_EQ(o.status, 2);
    EXPECT_HAS(o.err, "under --json standard output carries the objects");

    // A character device, made here with /dev/null's numbers (root only).
    const std::string device = Path("null");
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    o = run(device);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(ModeOf(device) & S_IFMT, static_cast<mode_t>(S_IFCHR));
    struct stat st {};
    ASSERT_EQ(stat(device.c_str(), &st), 0);
    EXPECT_EQ(st.st_rdev, makedev(1, 3));

    // Another user's FIFO would hand the keys to that user: refused before
    // it is opened, so that one without a reader does not hold q8ctl either.
    const std::string theirs = Path("their-fifo");
    ASSERT_EQ(mkfifo(theirs.c_str(), 0666), 0);
    ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
    o = run(theirs);
    EXPECT_EQ(o.status, 1);
    EXPECT_HAS(o.err, "is a FIFO of another user's (uid 65534)");
    // So would another user's terminal: a device of theirs is refused too.
    ASSERT_EQ(chown(device.c_str(), 65534, 65534), 0);
    o = run(device);
    EXPECT_EQ(o.status, 1);
    EXPECT_HAS(o.err, "is a device of another user's (uid 65534)");
}

// An image path is never a word of the emulator's control line: a blank in
// it is only a blank.
TEST_F(Q8ctlSecretFiles, ImagePathsWithBlanksWork) {
    const std::string path = Path("card image.bin");
    Outcome o = RunQ8ctl({"--virtual", "--card", "sle4442", "sle4442", "write", "0x80", "0102",
                          "--activate", "--psc", "FFFFFF", "--save-image", path});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out, "saved sle4442 image, 264 bytes, to " + path);
    o = RunQ8ctl({"--virtual", "--card", "sle4442", "sle4442", "read", "0x80", "2", "--activate",
                  "--image", path});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_HAS(o.out, "loaded sle4442 image, 264 bytes, from " + path);
    EXPECT_HAS(o.out, "0080  01 02");
}

}  // namespace

#endif  // Q8CTL_PATH
