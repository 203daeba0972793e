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

} // namespace hostile
