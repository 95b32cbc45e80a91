// The files the emulator's load and save commands read and write on a
// user's word: card images hold keys and PSCs, so they are created for
// their owner alone and never written through a link; only regular files
// are read, and reading one never stops the line.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "fixture.h"
#include "process.h"
#include "support/scratch_dir.h"

using namespace q8e2e;

namespace {

class EmulatorFiles : public EmulatorTest {
protected:
    // Runs a control command that must fail; its error line.
    std::string Refused(const std::string& line) {
        const std::string answer = emu->Execute(line);
        EXPECT_EQ(answer.rfind("error: ", 0), 0u) << line << ": " << answer;
        return answer;
    }

    ScratchFiles files_;
};

// Every command that saves a card writes a file of its owner's alone,
// whatever the umask, that loads back.
TEST_F(EmulatorFiles, EverySaveWritesAnOwnerOnlyFileThatLoadsBack) {
    const struct {
        const char* card;  // inserted first, at its own position ("" for none)
        const char* save;  // the command, FILE appended
        const char* load;
        size_t size;
    } rows[] = {
        {"sle4442", "image save ", "image load ", 256 + 4 + 4},
        {"sle4428", "image save ", "image load ", 1024 + 128},
        {"i2c", "image save ", "image load ", 2048},
        {"cpu", "image save ", "image load ", 0},
        {"", "sam 1 save ", "sam 1 load ", 0},
        {"mifare1k", "mf save ", "mf load ", 1024},
        {"mifare4k", "mf save ", "mf load ", 4096},
        {"typea", "rf save ", "rf load ", 0},
    };
    const mode_t umaskBefore = umask(022);
    for (const auto& row : rows) {
        const std::string path = files_.Path(std::string("saved-") + row.card + row.save[0]);
        emu = StartEmulator();  // an empty reader for each
        if (*row.card != '\0') Control(std::string("insert ") + row.card + " inside");
        Control(row.save + path);
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0) << row.save << row.card;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << row.save << row.card;
        EXPECT_EQ(static_cast<size_t>(st.st_size),
                  row.size != 0 ? row.size : ReadText(path).size());
        EXPECT_GT(st.st_size, 0) << row.save << row.card;
        Control(row.load + path);
    }
    umask(umaskBefore);
}

TEST_F(EmulatorFiles, ASaveNeverWritesThroughALink) {
    Control("insert sle4442 inside");
    const std::string target = files_.Path("target");
    const std::string link = files_.Path("link");
    std::ofstream(target) << "keep me";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

    // A symbolic link is refused, and stays as it was.
    EXPECT_NE(Refused("image save " + link).find("symbolic link"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadText(target), "keep me");

    // A file with a second name: the image takes this name only, the other
    // keeps its bytes and its mode.
    const std::string second = files_.Path("second-name");
    chmod(target.c_str(), 0644);
    ASSERT_EQ(::link(target.c_str(), second.c_str()), 0);
    Control("image save " + second);
    EXPECT_EQ(ReadText(target), "keep me");
    EXPECT_EQ(ReadText(second).size(), 264u);
    ASSERT_EQ(stat(second.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    // Nothing a path can name but a regular file is written.
    EXPECT_NE(Refused("image save /dev/null").find("a device"), std::string::npos);
    EXPECT_NE(Refused("image save " + ::testing::TempDir()).find("director"), std::string::npos);
    EXPECT_NE(Refused("image save " + files_.Path("no-such-dir") + "/image").find("cannot create"),
              std::string::npos);
}

// A save that fails half-way (here: past a file size limit) leaves the old
// file whole, and nothing beside it.
TEST_F(EmulatorFiles, ASaveThatFailsLeavesTheOldFileWhole) {
    Control("insert sle4442 inside");
    q8test::ScratchDir dir;
    ASSERT_TRUE(dir.Made());
    const std::string path = dir.File("image");
    std::ofstream(path) << "the old image";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 100;  // the image has 264 bytes
    signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string answer = emu->Execute("image save " + path);
    setrlimit(RLIMIT_FSIZE, &before);
    signal(SIGXFSZ, SIG_DFL);
    EXPECT_EQ(answer.rfind("error: cannot write " + path, 0), 0u) << answer;
    EXPECT_EQ(ReadText(path), "the old image");
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.Path().c_str())) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.'))
                names.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(names, std::vector<std::string>({"image"}));
}

TEST_F(EmulatorFiles, ALoadTakesRegularFilesOnly) {
    Control("insert sle4442 inside");
    const std::string big = files_.Path("big");
    std::ofstream(big).close();
    ASSERT_EQ(truncate(big.c_str(), 2 << 20), 0);
    const struct {
        std::string path;
        const char* why;
    } rows[] = {
        {"/dev/zero", "a device"},
        {::testing::TempDir(), "a directory"},
        {big, "more than any card image"},
        {files_.Path("missing"), "cannot open"},
    };
    for (const auto& row : rows)
        EXPECT_NE(Refused("image load " + row.path).find(row.why), std::string::npos) << row.path;
}

// A FIFO with no writer blocks whoever opens it to read.  The load is
// refused at once, and the reader goes on answering while it runs.
TEST_F(EmulatorFiles, AFifoIsRefusedWithoutStoppingTheLine) {
    Connect();
    Control("insert sle4442 inside");
    const std::string fifo = files_.Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto load = std::async(std::launch::async, [&] { return emu->Execute("image load " + fifo); });
    ReaderStatus status{};
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK);
    if (load.wait_for(10s) != std::future_status::ready) {
        // Let the stuck open go before failing.
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
        FAIL() << "image load of a FIFO did not return";
    }
    const std::string answer = load.get();
    EXPECT_NE(answer.find("a FIFO"), std::string::npos) << answer;
    EXPECT_EQ(Q8_GetCRStatus(handle, &status), Q8_OK);
}

}  // namespace
