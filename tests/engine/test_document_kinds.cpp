// Signed, archival (PDF/A), tagged, attachment-carrying and hybrid-reference inputs: every
// output keeps what it can and claims nothing that is no longer true.
#include "document_kinds.h"
#include "folvane/folvane.h"
#include "render.h"
#include "test_env.h"

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cstdlib>
#include <string>
#include <vector>

using namespace folvane;
using testenv::run_command;

namespace {

TEST(DocumentKinds, FixturesAreWhatTheySay) {
    testenv::TempDir dir;
    const std::string keep = std::getenv("KEEP_FIXTURES") ? std::getenv("KEEP_FIXTURES") : "";
    auto made = [&](const std::string& name) {
        const std::string path = keep.empty() ? dir.file(name) : keep + "/" + name;
        return path;
    };
    fixtures::signed_document(made("signed.pdf"));
    fixtures::signed_document(made("rights.pdf"), fixtures::SignedBy::UsageRights);
    fixtures::archival_document(made("pdfa1b.pdf"), {1, 'B'});
    fixtures::archival_document(made("pdfa3a.pdf"), {3, 'A', true, true, true, true});
    fixtures::hybrid_document(made("hybrid.pdf"));

    const auto sig = run_command("pdfsig '" + made("signed.pdf") + "'");
    EXPECT_NE(sig.output.find("Signature Validation: Signature is Valid."), std::string::npos)
        << sig.output;
    for (const char* name :
         {"signed.pdf", "rights.pdf", "pdfa1b.pdf", "pdfa3a.pdf", "hybrid.pdf"}) {
        const auto check = run_command("qpdf --check '" + made(name) + "'");
        EXPECT_EQ(check.status, 0) << name << "\n" << check.output;
    }
}

} // namespace
