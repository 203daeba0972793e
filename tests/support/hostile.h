// Hand-written PDF files whose structure the file itself makes deep or long: the bad-input
// table runs them at full size, the fuzz seeds use small ones.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace hostile {

// "N 0 R".
std::string ref(std::size_t num);

// A form XObject drawing `content` with `xobjects` (PDF syntax) as its XObject resources.
std::string form(const std::string& content, const std::string& xobjects);

// `objects` written as objects 1, 2, … (object 1 the catalog) with a correct cross-reference
// table.
std::string pdf_of(const std::vector<std::string>& objects);
// A stream object of `data` with the entries `dict` (PDF syntax) and its length.
std::string stream_object(const std::string& dict, const std::string& data);

// A PDF written object by object with a correct cross-reference table: objects 1 to 4 are the
// catalog (with `catalog_extra` entries), the page tree, one page with `resources` and its
// content `content` (of `length`, by default its true one); `more` follows from object 5 on.
std::string hand_made(const std::string& content, const std::string& resources,
                      const std::vector<std::string>& more, const std::string& catalog_extra = "",
                      const std::string& length = "");

// Objects that each hold a reference to the next, hung from the catalog.
std::string reference_chain(std::size_t length);
// Forms each drawing the next one; `twice` draws it under two names, which doubles the paths
// through the forms at every level.
std::string form_chain(std::size_t length, bool twice);
// Page tree nodes each holding the next as their only kid, `depth` deep, then the page.
std::string deep_page_tree(std::size_t depth);
// An outline of `entries` entries linked by /Next and /Prev.
std::string flat_outline(std::size_t entries);
// A page tree node that lists itself among its kids, before the page.
std::string page_tree_cycle();
// The page tree's only kid is a chain of `length` objects, each only a reference to the next,
// the last one the page.
std::string page_behind_references(std::size_t length);
// The page and its tree node sit in an object stream (of a cross-reference stream) that
// claims to hold another object in the page's place.
std::string object_stream_without_the_page();
// One page whose content stream declares `length` (PDF syntax) instead of its true length.
std::string lying_length(const std::string& length);

// `count` pages of one line of text each, sharing one font.
std::string one_line_pages(std::size_t count);
// Flate data (zlib) of `head` followed by `unit` repeated up to `total` bytes, with its true
// checksum, made in a fraction of the time compressing them all would take.
std::string flate_bomb(const std::string& head, const std::string& unit, std::size_t total);
// One page whose content is `head`, then `unit` repeated up to `total` bytes, under Flate,
// with `resources` (PDF syntax, direct objects only).
std::string content_bomb(const std::string& unit, std::size_t total, const std::string& head = "",
                         const std::string& resources = "");
// One page and an XMP packet (the catalog's /Metadata) stored as the Flate data `packet`.
std::string with_xmp(const std::string& packet);
// A progressive CMYK JPEG of `side` × `side` pixels in about 1.6 KB: its header and the start
// of its first scan, cut short (`variant` makes distinct ones). A decoder holds the
// coefficients of the whole image, two bytes a sample, however far it shrinks on load.
std::string huge_progressive_jpeg(int side, char variant = 0);
// Four such JPEGs, the first drawn on ten pages, each other one on a page of its own.
std::string huge_progressive_jpegs(int side);
// One page drawing an RGB image stored as `jpeg` followed by zeros up to `total` bytes,
// under [/FlateDecode /DCTDecode].
std::string jpeg_in_flate_bomb(const std::string& jpeg, int width, int height, std::size_t total);

// Flate data (zlib) of `data`.
std::string flate(const std::string& data);
// One page drawing an 8-bit RGB image of `width` × `height` pixels as object 5, its stream
// `data` under `filter` (PDF syntax; empty for none), however many bytes its rows need.
std::string rgb_image(int width, int height, const std::string& filter, const std::string& data);

// `count` pages sharing one resource dictionary of `count` images of 32 x 32 noise, each page
// drawing its own one.
std::string shared_resources(std::size_t count);

// One page of text in a font whose embedded TrueType program (or, with `to_unicode`, whose
// ToUnicode map after a real header) is `total` bytes of padding under Flate.
std::string font_bomb(bool to_unicode, std::size_t total);

// One page drawing a 16 x 16 image in a DeviceN space of `colourants` colourants over CMYK,
// whose tint transform is a sampled function of `samples_each` samples in each input (so
// samples_each^colourants in all), with a few bytes of samples.
std::string devicen_image(int colourants, int samples_each);

} // namespace hostile
