// Resource entries that no content stream names, for --strip.
#pragma once

#include "pdf/mupdf.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace folvane {

// For each of `pages` (0-based), the resource names its content draws with: every name its
// content streams hold, read within their expansion limit. Nothing for a page whose content
// cannot be read to its end (or holds something other than operators and operands): any of
// its resources may be drawn then. What forms and patterns draw is in their own resources.
using DrawnNames = std::optional<std::unordered_set<std::string>>;
std::vector<DrawnNames> names_drawn_on_pages(fz_context* ctx, pdf_document* doc,
                                             const std::vector<int>& pages);

// Whether a page's resource entry `name` of a category named by a content stream may be
// drawn without the stream naming it (the default colour spaces).
bool drawn_implicitly(const std::string& name);

// Removes from the resource dictionaries of pages, forms, tiling patterns, Type 3 fonts and
// annotation appearances the entries (XObject, Font, ExtGState, ColorSpace, Pattern, Shading,
// Properties) that none of their users names; the save's garbage collection then drops the
// objects only those entries reached. A dictionary is only pruned when every place that
// refers to it is one of the users read here and every one of those users' content streams
// could be read to its end; any doubt keeps it whole.
void drop_unused_resources(fz_context* ctx, pdf_document* doc);

} // namespace folvane
