// Large rewrites wait for qpdf in an unnamed scratch file: the bytes must come back exactly,
// and qpdf must read a document from there as it reads it from memory, damaged ones too.
#include "fixtures.h"
#include "save/pdf_writer.h"
#include "save/spill_buffer.h"
#include "test_env.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <string>

using namespace folvane;

namespace {

std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7919) >> 3);
    return bytes;
}

// The file qpdf writes from what it read, with nothing random in it.
std::string rewritten(QPDF& qpdf) {
    QPDFWriter writer(qpdf);
    writer.setOutputMemory();
    writer.setStaticID(true);
    writer.write();
    auto buffer = writer.getBufferSharedPointer();
    return {reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize()};
}

} // namespace

TEST(SpillBuffer, GivesBackEveryByteInMemoryOrFromItsFile) {
    // Pieces of every size, across the point where it spills and the 1 MB it writes out in.
    const std::string bytes = pattern(3'500'000);
    const struct {
        size_t threshold;
        bool spills;
    } cases[] = {{0, true}, {1000, true}, {3'000'000, true}, {4'000'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.threshold);
        SpillBuffer buffer(c.threshold);
        size_t at = 0;
        for (size_t piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
            const size_t n = std::min(piece % 700'000 + 1, bytes.size() - at);
            buffer.append(bytes.data() + at, n);
            at += n;
        }
        EXPECT_EQ(buffer.size(), bytes.size());
        EXPECT_EQ(buffer.file() != nullptr, c.spills);
        EXPECT_TRUE(buffer.take() == bytes);
        EXPECT_EQ(buffer.size(), 0u);
    }
}

TEST(SpillBuffer, QpdfReadsASpilledDocumentAsItReadsMemory) {
    testenv::TempDir dir;
    const std::string path = dir.file("pages.pdf");
    fixtures::numbered_pages(path, 12);
    const std::string good = testenv::read_file(path);
    // A cross-reference offset that points nowhere: qpdf rebuilds the table by reading the
    // file line by line.
    std::string damaged = good;
    const size_t startxref = damaged.rfind("startxref");
    ASSERT_NE(startxref, std::string::npos);
    damaged.replace(startxref, std::string::npos, "startxref\n17\n%%EOF\n");
    // Lines ending in CR alone and in CR LF.
    std::string carriage_returns;
    for (char c : good)
        carriage_returns += c == '\n' ? std::string("\r") : std::string(1, c);

    for (const std::string& file : {good, damaged, carriage_returns}) {
        QPDF from_memory;
        from_memory.setSuppressWarnings(true);
        from_memory.processMemoryFile("memory", file.data(), file.size());
        SpillBuffer spilled(0);
        spilled.append(file.data(), file.size());
        ASSERT_NE(spilled.file(), nullptr);
        QPDF from_file;
        from_file.setSuppressWarnings(true);
        read_rewrite(from_file, spilled, "memory");
        EXPECT_EQ(from_file.getAllPages().size(), 12u);
        EXPECT_TRUE(rewritten(from_file) == rewritten(from_memory));
    }
}
