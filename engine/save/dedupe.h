// Merging identical objects before a save, in time linear in the size of the document.
#pragma once

#include "pdf/mupdf.h"

#include <atomic>

namespace folvane {

// Points every reference to an object whose dictionary and stored stream data equal those
// of an earlier object at that earlier object; the duplicates are then unreferenced and the
// writer's garbage collection drops them. Page objects are never merged. Once `stop` (where
// given) is set, Cancelled is thrown at the next object.
void merge_duplicate_objects(fz_context* ctx, pdf_document* doc,
                             const std::atomic<bool>* stop = nullptr);

} // namespace folvane
