// Keeps qpdf's linearised files as short as the document allows.
#pragma once

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace folvane {

class SpillBuffer;

// A linearised file keeps every page dictionary outside object streams, uncompressed; a
// page's annotation array, often hundreds of references, moves into an object of its own,
// which an object stream can hold. The document is the same to every reader.
void move_annotation_arrays_out_of_pages(QPDF& qpdf);

// qpdf writes XMP metadata uncompressed, whatever it is told: a packet that unpacks beyond
// the expansion limit of other streams (bounded_read.h), a gigabyte from a megabyte, is
// written as stored instead.
void keep_large_metadata_as_stored(QPDF& qpdf, const std::atomic<bool>* stop = nullptr);

// The decoded data of `stream`, or nothing when it decodes beyond the expansion limit of other
// streams or cannot be decoded.
std::optional<std::string> stream_data_within(QPDFObjectHandle stream);

// Sets qpdf's Flate level, with which it compresses the object streams it packs, to zlib's
// best: about 2 % off them. The level is qpdf's one process-wide setting; it is set once,
// before the first write, and never changed.
void use_best_flate_level_in_qpdf();

// qpdf pads a linearised file's last cross-reference stream to the length the stream had
// uncompressed, about five bytes an object. Drops that padding from the file held in `data`
// and corrects the file length in the linearisation dictionary; nothing else refers to bytes
// past that stream. Returns the new length; a file not laid out so is left as it is.
size_t drop_final_xref_padding(unsigned char* data, size_t size);

// Runs `writer` into a string, with room for `expected` bytes from the start. qpdf's own
// memory output would hand the file over as one more copy of it, whole.
std::string write_to_string(QPDFWriter& writer, size_t expected = 0);

// Runs `writer` into `out`. Once `stop` (where given) is set, Cancelled is thrown at the next
// block written.
void write_to_spill(QPDFWriter& writer, SpillBuffer& out, const std::atomic<bool>* stop = nullptr);

} // namespace folvane
