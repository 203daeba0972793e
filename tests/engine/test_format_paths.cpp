#include "folvane.h"
#include "native_file.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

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
