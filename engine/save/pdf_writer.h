// Writes a document with a save profile, always by way of a temporary file.
#pragma once

#include "pdf/document.h"
#include "pdf/mupdf.h"
#include "save/spill_buffer.h"

#include <qpdf/QPDF.hh>

#include <functional>
#include <memory>
#include <string>

class QPDF;

namespace folvane {
class PendingFile;
}

namespace folvane {

// The encryption of a file that opens without a password (it has an owner password only),
// read once and given to every file written from it: the same method and permissions, and
// still no password to open.
class EncryptionSource {
public:
    explicit EncryptionSource(const std::string& path);
    ~EncryptionSource();
    EncryptionSource(const EncryptionSource&) = delete;
    EncryptionSource& operator=(const EncryptionSource&) = delete;

    QPDF& file() const { return *file_; }

private:
    std::unique_ptr<QPDF> file_;
};

// Writes into `into`, which the caller commits. With `encryption`, the output is encrypted as
// that file is. `source` names the file the document was read from in the libraries'
// complaints about it. Where qpdf writes the file from MuPDF's rewrite, `done_with_document`
// is called between the two: the document may be dropped there, so that qpdf's model of the
// file never shares memory with MuPDF's. `still_wanted`, where given, is called on this thread
// about every tenth of a second while the save runs; what it throws (Cancelled) stops the save
// at its next step and is thrown here.
void write_pdf(fz_context* ctx, pdf_document* doc, const PendingFile& into, SaveProfile profile,
               const EncryptionSource* encryption, const std::string& source,
               const std::function<void()>& done_with_document = {},
               const std::function<void()>& still_wanted = {});

// The whole document as write_pdf writes it with Compact, in memory, with font and image
// streams compressed too.
std::string compact_pdf_bytes(fz_context* ctx, pdf_document* doc);
// The same, spilled to an unnamed scratch file where it is large.
SpillBuffer compact_pdf_rewrite(fz_context* ctx, pdf_document* doc);

// Has qpdf read `rewrite`, from its scratch file or from memory, named `description`.
void read_rewrite(QPDF& qpdf, SpillBuffer& rewrite, const char* description);

// The file `bytes` encrypted as `encryption` says.
std::string encrypted_like(const std::string& bytes, const EncryptionSource& encryption);

// Writes a finished file's bytes to `path` by way of a temporary file beside it.
void write_file_atomically(const std::string& path, const std::string& bytes);

} // namespace folvane
