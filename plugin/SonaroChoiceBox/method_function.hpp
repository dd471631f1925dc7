// The function type of the ChoiceBox methods.
//
// Each method is an object of this type that behaves like a plain Python
// function in a class body: `instance.method` is a bound method and
// `Class.method` the function itself; a call binds its arguments to the named
// parameters with the defaults filled in (and the usual TypeError otherwise),
// then runs the method's body. It answers __name__, __qualname__, __module__,
// __defaults__, __doc__ (None) and __signature__ for inspect.signature().
#pragma once

#include "refs.hpp"
#include "screen_methods.hpp"

namespace sonaro {

struct MethodSpec {
    const char* name;
    const char* const* parameters;  // `self` first
    Py_ssize_t parameter_count;
    MethodBody body;
    Ref (*make_defaults)() = nullptr;  // the defaults tuple, when the method has defaults
};

// Readies the type once per process; 0, or -1 with an exception set.
int ready_method_function_type();

// The body of `callable` when it is one of these functions and `nargs`
// positional arguments fill all its parameters, else NULL. Running it directly
// skips argument binding and the recursion check: the bodies call each other
// only in a fixed order that ends, and any loop back into them passes through a
// call of a function object, which checks.
MethodBody direct_body(PyObject* callable, Py_ssize_t nargs);

// A new function for `spec`, named `qualname` and belonging to `module_name`.
Ref new_method_function(const MethodSpec& spec, PyObject* qualname, PyObject* module_name);

}  // namespace sonaro
