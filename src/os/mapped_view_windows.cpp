/*
 * Maps nothing: `map_view` empties the view and answers false, and the catcher installs no
 * handler.
 */
#include "os/mapped_view.h"

bool map_view(MappedView& view, int, int64_t, size_t) {
    view = MappedView{};
    return false;
}
void unmap_view(MappedView& view) { view = MappedView{}; }
void release_view_pages(const MappedView&) {}
bool can_map_files() { return false; }
FaultCatcher::FaultCatcher() = default;
FaultCatcher::~FaultCatcher() = default;
