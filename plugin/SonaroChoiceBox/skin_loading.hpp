// Choosing and reading a box's skin description.
#pragma once

#include "refs.hpp"

namespace sonaro {

// Picks the skin file for the desktop width and the active skin (the
// resolution's fallback when that file is missing) and sets self.skin to its
// whole text. 0, or -1 with an exception set.
int load_skin(PyObject* self);

}  // namespace sonaro
