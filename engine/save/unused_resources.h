// Resource entries that no content stream names, for --strip.
#pragma once

#include "pdf/mupdf.h"

namespace folvane {

// Removes from the resource dictionaries of pages, forms, tiling patterns, Type 3 fonts and
// annotation appearances the entries (XObject, Font, ExtGState, ColorSpace, Pattern, Shading,
// Properties) that none of their users names; the save's garbage collection then drops the
// objects only those entries reached. A dictionary is only pruned when every place that
// refers to it is one of the users read here and every one of those users' content streams
// could be read to its end; any doubt keeps it whole.
void drop_unused_resources(fz_context* ctx, pdf_document* doc);

} // namespace folvane
