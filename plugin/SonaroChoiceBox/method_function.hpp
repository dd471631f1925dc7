// The function type of the ChoiceBox methods, and how a call's arguments are
// bound to their parameters.
//
// Each method is an object of this type that behaves like this Python function
// in the class body (goKey as the example):
//
//     def goKey(self, key): ...        # the body in C++ (screen_methods.hpp)
//
// `instance.goKey` is a bound method and `ChoiceBox.goKey` the function itself;
// it answers __name__, __qualname__, __module__, __defaults__, __doc__ (None)
// and __signature__ as the Python function does. Its parameters are those of a
// real Python function, the "binder", whose body only hands back what was bound:
//
//     def goKey(self, key): return self, key
//
// A call with every parameter given by position, or the last ones left to
// their defaults, goes straight to the body. Any other call (keywords, a wrong
// count) goes through the binder, so the interpreter itself binds the keywords,
// or raises the TypeError a Python function raises, word for word, suggestion
// and all, on whichever interpreter version runs the module.
#pragma once

#include "refs.hpp"
#include "screen_methods.hpp"

namespace sonaro {

// Readies the type once per process; 0, or -1 with an exception set.
int ready_method_function_type();

// A new method named `name` with the body `body`, whose parameters, defaults,
// qualified name and module are those of the Python function `binder`.
Ref new_method_function(PyObject* name, MethodBody body, PyObject* binder);

}  // namespace sonaro
