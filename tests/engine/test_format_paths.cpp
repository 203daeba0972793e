#include "files/native_file.h"
#include "files/pending_file.h"
#include "files/temporary_name.h"
#include "fixtures.h"
#include "folvane/folvane.h"
#include "folvane/interrupt.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace folvane;

TEST(FormatSize, KilobytesBelowOneMebibyteAndMegabytesFrom) {
    struct Row {
        std::int64_t bytes;
        const char* text;
    } rows[] = {
        {0, "0.0 KB"},        {1023, "1.0 KB"},
        {1536, "1.5 KB"},     {1048575, "1024.0 KB"},
        {1048576, "1.00 MB"}, {9437184, "9.00 MB"},
        {1572864, "1.50 MB"}, {5000000000LL, "4768.37 MB"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(format_size(row.bytes), row.text);
    }
}

TEST(FormatFixed, RoundsTiesToEven) {
    EXPECT_EQ(format_fixed(9.25, 1), "9.2");
    EXPECT_EQ(format_fixed(9.35, 1), "9.3"); // 9.35 is just below the tie in binary
    EXPECT_EQ(format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(format_fixed(-12.55, 1), "-12.6");
    EXPECT_EQ(format_fixed(0.5713, 1), "0.6");
}

TEST(PathParts, SplitAndJoin) {
    struct Row {
        const char* path;
        const char* folder;
        const char* name;
        const char* stem;
        const char* ext;
    } rows[] = {
        {"/docs/Report.PDF", "/docs", "Report.PDF", "Report", ".PDF"},
        {"minutes.draft.pdf", "", "minutes.draft.pdf", "minutes.draft", ".pdf"},
        {"dir/notes", "dir", "notes", "notes", ""},
        {"dir/.hidden", "dir", ".hidden", ".hidden", ""},
        {"dir/.hidden.pdf", "dir", ".hidden.pdf", ".hidden", ".pdf"},
        {"/scan.pdf", "", "scan.pdf", "scan", ".pdf"},
        {"a.b/c", "a.b", "c", "c", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(path_folder(row.path), row.folder);
        EXPECT_EQ(path_file_name(row.path), row.name);
        EXPECT_EQ(name_stem(row.name), row.stem);
        EXPECT_EQ(name_extension(row.name), row.ext);
    }
    EXPECT_EQ(join_path("", "x.pdf"), "x.pdf");
    EXPECT_EQ(join_path("/tmp", "x.pdf"), "/tmp/x.pdf");
    EXPECT_EQ(join_path("/", "x.pdf"), "/x.pdf");
}

TEST(NewFile, CreatedOnceUnderAnyUtf8Name) {
    testenv::TempDir dir;
    const std::string path = dir.file("Grüße – 報告.pdf.part");
    std::FILE* f = create_new_file(path);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::u8path(path)));
    // A second writer is refused rather than sharing the file.
    errno = 0;
    EXPECT_EQ(create_new_file(path), nullptr);
    EXPECT_EQ(errno, EEXIST);
    errno = 0;
    EXPECT_EQ(create_new_file(dir.file("no such folder/x.part")), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// The temporary file beside an output shortens the output's name, never the name itself:
// any name the file system takes can be written, whatever its characters.
TEST(PendingFile, NamesUpToTheFileSystemLimitAreWritten) {
    testenv::TempDir dir;
    const std::string ascii(251, 'a');
    std::string multibyte;
    while (multibyte.size() + 3 + 4 <= 255)
        multibyte += "報"; // three bytes: a cut must not split one
    for (const std::string& stem : {ascii, multibyte, std::string("short")}) {
        const std::string destination = dir.file(stem + ".pdf");
        {
            PendingFile pending(destination);
            const std::string name = pending.path().substr(dir.path().size() + 1);
            EXPECT_LE(name.size(), 255u);
            EXPECT_TRUE(std::filesystem::exists(pending.path()));
            // What is left of the name is a prefix of it, cut at a character boundary.
            const size_t kept = std::min(stem.size(), name.find('.', 1) - 1);
            EXPECT_EQ(name.compare(1, kept, stem, 0, kept), 0) << name;
            EXPECT_TRUE(kept == stem.size() ||
                        (static_cast<unsigned char>(stem[kept]) & 0xC0) != 0x80)
                << name;
            pending.commit();
        }
        EXPECT_TRUE(std::filesystem::exists(destination));
    }
    EXPECT_EQ(testenv::files_in(dir.path()).size(), 3u);
}

// A target search writes the same temporary file once for each step it tries: a shorter
// file written after a longer one leaves nothing of the first behind.
TEST(PendingFile, EachWriteReplacesTheWholeFile) {
    testenv::TempDir dir;
    {
        PendingFile pending(dir.file("out.pdf"));
        const std::string longer(5000, 'a'), shorter = "short";
        pending.write(longer.data(), longer.size());
        pending.write(shorter.data(), shorter.size());
        pending.commit();
    }
    EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), "short");
}

// Written bytes have no name until the commit, which gives them the destination's; a caller
// that asks for the file by name finds what was written, and later writes go to it.
TEST(PendingFile, NothingIsNamedBeforeTheCommitUnlessAsked) {
    testenv::TempDir dir;
    {
        PendingFile pending(dir.file("out.pdf"));
        pending.write("abc", 3);
        EXPECT_TRUE(testenv::files_in(dir.path()).empty());
        pending.commit();
    }
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"out.pdf"});
    {
        PendingFile pending(dir.file("out.pdf"));
        pending.write("abcdef", 6);
        EXPECT_EQ(testenv::read_file(pending.path()), "abcdef");
        pending.write("gh", 2);
        EXPECT_EQ(testenv::read_file(pending.path()), "gh");
        EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), "abc");
        pending.commit();
    }
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"out.pdf"});
    EXPECT_EQ(testenv::read_file(dir.file("out.pdf")), "gh");
}

// A split holds every part until the last is written: thousands of them must not each keep a
// descriptor open, and a part that waits under a name holds all its bytes.
TEST(PendingFile, ManyWaitingAtOnceKeepFewDescriptors) {
    const auto descriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                             std::filesystem::directory_iterator());
    };
    testenv::TempDir dir;
    const auto before = descriptors();
    const auto bytes = [](int i) { return std::string(100 + i, static_cast<char>('a' + i % 26)); };
    std::vector<std::unique_ptr<PendingFile>> pending;
    for (int i = 0; i < 2000; ++i) {
        pending.push_back(std::make_unique<PendingFile>(dir.file(std::to_string(i) + ".pdf")));
        pending.back()->write(bytes(i).data(), bytes(i).size());
    }
    EXPECT_LT(descriptors() - before, 500);
    for (const std::string& name : testenv::files_in(dir.path())) {
        const auto parsed = parse_temporary_name(name);
        ASSERT_TRUE(parsed) << name;
        EXPECT_EQ(testenv::read_file(dir.file(name)), bytes(std::stoi(parsed->name))) << name;
    }
    for (const auto& file : pending)
        file->commit();
    pending.clear();
    EXPECT_EQ(descriptors(), before);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(testenv::read_file(dir.file(std::to_string(i) + ".pdf")), bytes(i)) << i;
}

// What a signal handler calls: the temporary files of writes under way go, others stay.
TEST(PendingFile, RemovedOnRequestWhileLive) {
    testenv::TempDir dir;
    std::string live;
    {
        PendingFile done(dir.file("done.pdf"));
        done.commit();
        PendingFile pending(dir.file("out.pdf"));
        live = pending.path();
        ASSERT_TRUE(std::filesystem::exists(live));
        remove_pending_files();
        EXPECT_FALSE(std::filesystem::exists(live));
    }
    EXPECT_EQ(testenv::files_in(dir.path()), std::vector<std::string>{"done.pdf"});
}

// Leftovers of runs that ended without cleaning up go when a later run writes the same
// output; a file whose writer may still be at work stays, and so do other outputs' files.
TEST(TemporaryName, ReadsBackWhatItMakesAndNothingElse) {
    const std::string long_name = std::string(300, 'x') + ".pdf";
    const std::string made = temporary_name(long_name, 4321, 17);
    EXPECT_EQ(made.size(), 255u);
    const auto parsed = parse_temporary_name(made);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->name, long_name.substr(0, parsed->name.size()));
    EXPECT_EQ(parsed->process_id, 4321);
    EXPECT_EQ(parsed->counter, 17u);
    EXPECT_EQ(parse_temporary_name(".out.pdf.12-3.part")->name, "out.pdf");
    for (const char* other :
         {"out.pdf.12-3.part", ".out.pdf.x-3.part", ".out.pdf.12-.part", ".out.pdf.12-3",
          ".out.pdf.-12-3.part", ".out.pdf.012-3.part", ".12-3.part"})
        EXPECT_FALSE(parse_temporary_name(other)) << other;
}

TEST(StaleTemporaries, OnlyThoseOfEndedRunsOfTheSameOutputGo) {
    namespace fs = std::filesystem;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(0);
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child), live = std::to_string(getpid());
    const std::string long_name = std::string(251, 'l') + ".pdf";

    testenv::TempDir dir;
    fixtures::numbered_pages(dir.file("in.pdf"), 2);
    fs::create_directory(dir.file("pages"));
    struct Row {
        std::string path;
        bool old;
        bool goes;
    } rows[] = {
        {dir.file(".out.pdf." + dead + "-0.part"), true, true},
        {dir.file(temporary_name(long_name, child, 3)), true, true},
        {dir.file("pages/.in_page_1.pdf." + dead + "-4.part"), true, true},
        {dir.file(".out.pdf." + dead + "-1.part"), false, false}, // written to lately
        {dir.file(".out.pdf." + live + "-2.part"), true, false},  // its writer runs
        {dir.file(".other.pdf." + dead + "-0.part"), true, false},
        {dir.file(".out.pdf.x-0.part"), true, false},
        {dir.file("pages/.other_page_1.pdf." + dead + "-0.part"), true, false},
    };
    const auto two_hours_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const Row& row : rows) {
        testenv::write_file(row.path, "left behind");
        if (row.old)
            fs::last_write_time(row.path, two_hours_ago);
    }
    compress_pdf_file(dir.file("in.pdf"), dir.file("out.pdf"));
    compress_pdf_file(dir.file("in.pdf"), dir.file(long_name));
    split_pdf_file(dir.file("in.pdf"), dir.file("pages"));
    for (const Row& row : rows)
        EXPECT_EQ(fs::exists(row.path), !row.goes) << row.path;
}
