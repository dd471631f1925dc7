// Binding a call's arguments to a method's parameters, the way the interpreter
// binds them for a Python function whose parameters are all positional-or-keyword.
#pragma once

#include "refs.hpp"

namespace sonaro {

// What binding needs to know about one method.
struct ParameterList {
    PyObject* qualname;    // for the error texts, as "ChoiceBox.goKey"
    PyObject* names;       // tuple of the interned parameter names, in order
    PyObject* defaults;    // tuple of the defaults of the last parameters, or NULL
};

// The most parameters any method has (`__init__`: self and five more).
inline constexpr Py_ssize_t max_parameters = 6;

// Fills bound[0..count) (borrowed references) from the positional arguments
// args[0..nargs), the keyword arguments named by `kwnames` that follow them,
// and the defaults. Returns 0, or -1 with the TypeError that CPython 3.12 raises
// for a Python function of the same signature and qualified name.
int bind_arguments(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, PyObject** bound);

}  // namespace sonaro
