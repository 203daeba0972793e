// Where output files land and what they keep: the destination's permission bits, links and
// read-only files, an output that names the input, and the input's owner restrictions.
#include "fixtures.h"
#include "folvane/folvane.h"
#include "pdf/document.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace folvane;
namespace fs = std::filesystem;

namespace {

// Mode 0640. Under the usual umask of 022 a newly created file gets 0644, so finding 0640 after a
// write shows that the old file's bits were carried over.
constexpr fs::perms rw_r = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
constexpr fs::perms r_r = fs::perms::owner_read | fs::perms::group_read;

// Gives the exception's text, or "" when `f` returns normally, so one string comparison covers
// both outcomes: a case that expects success has an empty error. Something thrown that is not a
// std::exception passes through to GoogleTest.
std::string message_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. In "Cannot write {out}: ..." the match is at 13; with an 8-character path the next search
// starts at 21. `from` must not be empty, since find matches an empty string at any position and
// the loop would not end.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Temporary files left anywhere under `folder`.
std::vector<std::string> leftovers(const std::string& folder) {
    std::vector<std::string> found;
    // Recursive because splits and some link cases write into subfolders of the case's folder.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.path().extension() == ".part")
            found.push_back(entry.path().string());
    return found;
}

// The content is written before the mode is set, because `r_r` takes away the owner's write bit.
// The text is no PDF, so a later expect_pdf on the same path can pass only if the file was really
// rewritten.
void old_file(const std::string& path, fs::perms perms) {
    testenv::write_file(path, "old bytes");
    fs::permissions(path, perms);
}

// Content and mode are both checked: a refusal must not loosen the permissions either. fs::status
// follows links, so the mode is that of the file itself.
void expect_old_file(const std::string& path, fs::perms perms) {
    EXPECT_TRUE(testenv::read_file(path) == "old bytes") << path << " was replaced";
    EXPECT_EQ(fs::status(path).permissions(), perms);
}

void expect_pdf(const std::string& path, int pages) {
    EXPECT_EQ(open_pdf(path).page_count(), pages) << path;
}

enum class Op {
    Preset,      // one pass with `medium`
    Ladder,      // target mode with a target no step reaches: five passes
    CopyThrough, // a target the input already fits
    Split,       // one file per page into the folder named by the output
};

// One row of the table. The test writes the input, calls `arrange`, runs `op`, compares the error,
// then calls `check`; a null `arrange` or `check` is skipped.
struct Case {
    std::string name;
    Op op;
    std::string output; // relative to the case's folder
    std::function<void(const testenv::TempDir&)> arrange;
    std::string error; // "" when the write succeeds; {out} stands for the output path
    std::function<void(const testenv::TempDir&)> check;
    // When false, the input must keep its exact bytes, whether the operation succeeded or was
    // refused.
    bool input_replaced = false; // by the fifth ladder step's file
};

void run(Op op, const std::string& in, const std::string& out) {
    switch (op) {
    case Op::Preset:
        compress_pdf_file(in, out);
        break;
    case Op::Ladder:
        // When the destination is refused the call throws before the expectation is evaluated, so
        // the refusal cases see just the exception's message.
        EXPECT_TRUE(compress_pdf_file(in, out, "", 0.0001).target_unreached);
        break;
    case Op::CopyThrough:
        compress_pdf_file(in, out, "", 100.0);
        break;
    case Op::Split:
        split_pdf_file(in, out);
        break;
    }
}

} // namespace

TEST(Destination, ExistingFilesLinksAndTheInputItself) {
    const std::vector<Case> cases = {
        {"an existing file keeps its permission bits", Op::Preset, "out.pdf",
         [](const auto& d) { old_file(d.file("out.pdf"), rw_r); }, "",
         [](const auto& d) {
             expect_pdf(d.file("out.pdf"), 1);
             EXPECT_EQ(fs::status(d.file("out.pdf")).permissions(), rw_r);
         }},
        {"a read-only file is refused", Op::Preset, "out.pdf",
         [](const auto& d) { old_file(d.file("out.pdf"), r_r); },
         "Cannot write {out}: the file there is read-only",
         [](const auto& d) { expect_old_file(d.file("out.pdf"), r_r); }},
        {"a read-only file is refused by the ladder", Op::Ladder, "out.pdf",
         [](const auto& d) { old_file(d.file("out.pdf"), r_r); },
         "Cannot write {out}: the file there is read-only",
         [](const auto& d) { expect_old_file(d.file("out.pdf"), r_r); }},
        {"a read-only file is refused by copy-through", Op::CopyThrough, "out.pdf",
         [](const auto& d) { old_file(d.file("out.pdf"), r_r); },
         "Cannot write {out}: the file there is read-only",
         [](const auto& d) { expect_old_file(d.file("out.pdf"), r_r); }},
        {"a read-only part is refused by a split", Op::Split, "parts",
         [](const auto& d) {
             // The read-only file sits where page 1 of "in.pdf" goes: the part's name is the
             // input's stem plus "_page_1". Here {out} stands for the folder, so the expected
             // message adds the part's name after it.
             fs::create_directory(d.file("parts"));
             old_file(d.file("parts/in_page_1.pdf"), r_r);
         },
         "Cannot write {out}/in_page_1.pdf: the file there is read-only",
         [](const auto& d) { expect_old_file(d.file("parts/in_page_1.pdf"), r_r); }},
        {"a link is written through to its file", Op::Preset, "out.pdf",
         [](const auto& d) {
             fs::create_directory(d.file("real"));
             old_file(d.file("real/kept.pdf"), rw_r);
             // A relative target is resolved from the folder holding the link, not from the
             // working directory, so this points at `real/kept.pdf` inside the case's folder.
             fs::create_symlink("real/kept.pdf", d.file("out.pdf"));
         },
         "",
         [](const auto& d) {
             // Comparing the stored target shows that the link was neither replaced by a regular
             // file nor rewritten to another path.
             EXPECT_EQ(fs::read_symlink(d.file("out.pdf")), "real/kept.pdf");
             expect_pdf(d.file("real/kept.pdf"), 1);
             EXPECT_EQ(fs::status(d.file("real/kept.pdf")).permissions(), rw_r);
         }},
        {"a link is written through by copy-through", Op::CopyThrough, "out.pdf",
         [](const auto& d) {
             fs::create_directory(d.file("real"));
             old_file(d.file("real/kept.pdf"), rw_r);
             fs::create_symlink(d.file("real/kept.pdf"), d.file("out.pdf"));
         },
         "",
         [](const auto& d) {
             EXPECT_TRUE(fs::is_symlink(d.file("out.pdf")));
             // A copy must match the input byte for byte, which is stricter than being a readable
             // PDF. Comparing inside EXPECT_TRUE keeps two whole PDFs out of the failure message.
             EXPECT_TRUE(testenv::read_file(d.file("real/kept.pdf")) ==
                         testenv::read_file(d.file("in.pdf")));
         }},
        {"a link to nothing yet makes its file", Op::Preset, "out.pdf",
         [](const auto& d) {
             // The folder has to exist while the file does not: the link dangles, and the write
             // has to create its target there.
             fs::create_directory(d.file("real"));
             fs::create_symlink("real/new.pdf", d.file("out.pdf"));
         },
         "",
         [](const auto& d) {
             EXPECT_TRUE(fs::is_symlink(d.file("out.pdf")));
             expect_pdf(d.file("real/new.pdf"), 1);
         }},
        {"a link to a read-only file is refused", Op::Preset, "out.pdf",
         [](const auto& d) {
             old_file(d.file("kept.pdf"), r_r);
             fs::create_symlink("kept.pdf", d.file("out.pdf"));
         },
         "Cannot write {out}: the file there is read-only",
         [](const auto& d) {
             EXPECT_TRUE(fs::is_symlink(d.file("out.pdf")));
             expect_old_file(d.file("kept.pdf"), r_r);
         }},
        {"the input as output: every step reads the input, which is replaced once", Op::Ladder,
         "in.pdf", nullptr, "", nullptr, true},
        {"the input through a link: the link stays", Op::Ladder, "link.pdf",
         [](const auto& d) { fs::create_symlink("in.pdf", d.file("link.pdf")); }, "",
         [](const auto& d) { EXPECT_EQ(fs::read_symlink(d.file("link.pdf")), "in.pdf"); }, true},
        {"the input through a link, copied through: nothing to copy", Op::CopyThrough, "link.pdf",
         [](const auto& d) { fs::create_symlink("in.pdf", d.file("link.pdf")); }, "",
         [](const auto& d) { EXPECT_EQ(fs::read_symlink(d.file("link.pdf")), "in.pdf"); }},
        {"the input through a hard link, copied through: nothing to copy", Op::CopyThrough,
         "hard.pdf",
         [](const auto& d) { fs::create_hard_link(d.file("in.pdf"), d.file("hard.pdf")); }, "",
         [](const auto& d) {
             // Both names must still lead to one file. Renaming a new file over either name would
             // part them and drop the link count from 2 to 1.
             EXPECT_TRUE(fs::equivalent(d.file("hard.pdf"), d.file("in.pdf")));
             EXPECT_EQ(fs::hard_link_count(d.file("in.pdf")), 2u);
         }},
        {"a read-only input as output is refused", Op::Ladder, "in.pdf",
         [](const auto& d) { fs::permissions(d.file("in.pdf"), r_r); },
         "Cannot write {out}: the file there is read-only", nullptr},
    };

    // The input, and the file the fifth ladder step makes of it when it reads the input itself.
    testenv::TempDir pristine;
    const std::string source = pristine.file("in.pdf");
    fixtures::photo_page(source, 900, 700);
    const std::string input_bytes = testenv::read_file(source);
    // Index 4 is the fifth step. It is run on the untouched source, so the result is what a ladder
    // gives when its last step reads the original input.
    compress_single_pass(source, pristine.file("step5.pdf"), TARGET_LADDER[4].quality,
                         TARGET_LADDER[4].max_dpi);
    const std::int64_t step5_size = file_size_of(pristine.file("step5.pdf"));
    const render::Raster step5_page = render::render_page(pristine.file("step5.pdf"), 0);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps links, modes and outputs of one row from reaching the
        // next.
        testenv::TempDir dir;
        const std::string in = dir.file("in.pdf"), out = dir.file(c.output);
        // Written before `arrange`, because some cases link to this file or change its mode.
        testenv::write_file(in, input_bytes);
        if (c.arrange)
            c.arrange(dir);

        std::string expected_error = c.error;
        // For the split case this gives the case's folder, then "parts/in_page_1.pdf", so the
        // message must name the part and not just the folder.
        replace_all(expected_error, "{out}", out);
        EXPECT_EQ(message_of([&] { run(c.op, in, out); }), expected_error);
        if (c.check)
            c.check(dir);
        if (c.input_replaced) {
            // A step that read the previous step's output would give another file.
            EXPECT_EQ(file_size_of(in), step5_size);
            EXPECT_EQ(render::psnr(render::render_page(in, 0), step5_page), 99);
        } else {
            EXPECT_TRUE(testenv::read_file(in) == input_bytes) << "the input changed";
        }
        // Checked after refusals as well as successes: a write that throws must clean up its
        // temporary file too.
        EXPECT_EQ(leftovers(dir.path()), std::vector<std::string>{});
    }
}

namespace {

// qpdf's account of a file's encryption: method, revision, permissions.
std::string encryption_of(const std::string& path) {
    // The dropped line tells how the given password matched, not what the file restricts. For a
    // plain file qpdf prints that it is not encrypted, so the text is still not empty and can be
    // compared in the same way.
    return testenv::run_command("qpdf --show-encryption '" + path +
                                "' | grep -v '^Supplied password'")
        .output;
}

// An output opens without a password in MuPDF, qpdf and Poppler, and shows the input's page.
void expect_readable(const std::string& out, const std::string& in, int in_page, double min_psnr) {
    SCOPED_TRACE(out);
    // Outputs that keep owner restrictions must also give false here, so this asks whether a
    // password is needed to open the file, not whether its content is encrypted.
    EXPECT_FALSE(open_pdf(out).is_encrypted());
    const auto check = testenv::run_command("qpdf --check '" + out + "'");
    EXPECT_EQ(check.status, 0) << check.output;
    const auto poppler = testenv::run_command("pdftoppm -r 20 -f 1 -l 1 '" + out + "' >/dev/null");
    EXPECT_EQ(poppler.status, 0) << poppler.output;
    // Page 0 of the output is compared with page `in_page` of the input, as a split part holds a
    // later page of the source as its first.
    EXPECT_GE(render::psnr(render::render_page(out, 0), render::render_page(in, in_page)),
              min_psnr);
}

} // namespace

TEST(Protection, OwnerRestrictionsSurviveCompressionAndSplits) {
    testenv::TempDir dir;
    // A restrictive AES-256 file, made by qpdf from a fixture.
    fixtures::photo_page(dir.file("plain.pdf"), 900, 700);
    const std::string aes256 = dir.file("aes256.pdf");
    // The empty user password lets the file open without one, while the owner password guards the
    // print, modify and extract limits.
    const auto made = testenv::run_command(
        "qpdf --encrypt '' owner-secret 256 --print=low --modify=none --extract=n -- '" +
        dir.file("plain.pdf") + "' '" + aes256 + "'");
    ASSERT_EQ(made.status, 0) << made.output;

    // A plain file stays plain.
    std::vector<std::string> inputs = {aes256, dir.file("plain.pdf")};
    for (const char* name : {"qpdf-encrypted-with-images.pdf", "pikepdf-form_dd0293.pdf"})
        if (const std::string path = testenv::corpus_file(name); !path.empty())
            inputs.push_back(path);

    for (const std::string& in : inputs) {
        SCOPED_TRACE(in);
        const std::string encryption = encryption_of(in);
        // Without this, a qpdf that failed to run would give "" for input and output alike, and
        // the comparisons below would pass without testing anything.
        ASSERT_FALSE(encryption.empty());
        const std::string before = testenv::read_file(in);
        const std::string stem = fs::path(in).stem().string();

        // The stem goes into the names because all inputs share one folder for their outputs.
        const std::string compressed = dir.file(stem + "_medium.pdf");
        compress_pdf_file(in, compressed);
        EXPECT_EQ(encryption_of(compressed), encryption);
        // The floor is 25 here and 30 for splits: compression may re-encode and resample images,
        // while a split has no such reason to change the page.
        expect_readable(compressed, in, 0, 25);

        const SplitResult pages = split_pdf_file(in, dir.file(stem + "_pages"));
        // The files come in page order, so index `i` is also the zero-based page of the input to
        // compare with.
        for (size_t i = 0; i < pages.created_files.size(); ++i) {
            EXPECT_EQ(encryption_of(pages.created_files[i]), encryption);
            expect_readable(pages.created_files[i], in, static_cast<int>(i), 30);
        }
        // Ranges count from 1 and include both ends: {1, 1} is the first page alone, which the
        // renderer knows as page 0.
        const auto parts = split_pdf_by_ranges(in, {{1, 1}}, dir.file(stem + "_parts"));
        EXPECT_EQ(encryption_of(parts.front()), encryption);
        expect_readable(parts.front(), in, 0, 30);
        EXPECT_TRUE(testenv::read_file(in) == before) << "the input changed";
    }
}
