// The bodies of the ChoiceBox methods: what runs for
//
//     class ChoiceBox(Screen):
//         def goKey(self, key): ...          # choicebox_goKey(args), args = {self, key}
//
// The method function type binds a call's arguments to the parameters first
// (filling in defaults, or raising Python's own TypeError), then calls one of
// these with the bound values in parameter order, `self` first. Each returns a
// new reference (None) or NULL with a Python exception set.
#pragma once

#include "refs.hpp"

namespace sonaro {

using MethodBody = PyObject* (*)(PyObject* const* args);

// construction.cpp: self, session, list, keys, selection, text
PyObject* choicebox_init(PyObject* const* args);

// autosize.cpp: self
PyObject* choicebox_autoResize(PyObject* const* args);

// getDesktop(0).size().width() or .height(), getDesktop found as a global;
// for autoResize and for the module body's screenwidth (autosize.cpp).
enum class DesktopDimension { width, height };
Ref desktop_dimension(DesktopDimension dimension);

// movement.cpp: self
PyObject* choicebox_left(PyObject* const* args);
PyObject* choicebox_right(PyObject* const* args);
PyObject* choicebox_up(PyObject* const* args);
PyObject* choicebox_down(PyObject* const* args);

// activation.cpp
PyObject* choicebox_keyNumberGlobal(PyObject* const* args);  // self, number
PyObject* choicebox_go(PyObject* const* args);               // self
PyObject* choicebox_goEntry(PyObject* const* args);          // self, entry
PyObject* choicebox_goKey(PyObject* const* args);            // self, key
PyObject* choicebox_keyRed(PyObject* const* args);           // self
PyObject* choicebox_keyGreen(PyObject* const* args);         // self
PyObject* choicebox_keyYellow(PyObject* const* args);        // self
PyObject* choicebox_keyBlue(PyObject* const* args);          // self
PyObject* choicebox_keyText(PyObject* const* args);          // self
PyObject* choicebox_cancel(PyObject* const* args);           // self

}  // namespace sonaro
