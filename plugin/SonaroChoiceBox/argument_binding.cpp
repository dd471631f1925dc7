// The checks and TypeError texts follow the interpreter's own argument binding
// for Python functions (positional arguments first, then keywords in call order,
// then the count of positional arguments, then the missing ones), so a wrong call
// reads exactly as it would on a plain Python class.
#include "argument_binding.hpp"

#include <algorithm>

namespace sonaro {
namespace {

// Counts the trailing parameters that have defaults; a null defaults tuple means there are none.
Py_ssize_t default_count(const ParameterList& parameters) {
    return parameters.defaults ? PyTuple_GET_SIZE(parameters.defaults) : 0;
}

// The index of the parameter called `keyword`, -1 when there is none, or -2
// with an exception set. Names are interned, so identity almost always decides.
Py_ssize_t find_parameter(const ParameterList& parameters, PyObject* keyword) {
    // First pass: names are compared by pointer identity. The slower equality pass runs only when
    // no identical object is found.
    Py_ssize_t count = PyTuple_GET_SIZE(parameters.names);
    for (Py_ssize_t j = 0; j < count; ++j) {
        if (PyTuple_GET_ITEM(parameters.names, j) == keyword) {
            return j;
        }
    }
    for (Py_ssize_t j = 0; j < count; ++j) {
        int equal = PyObject_RichCompareBool(keyword, PyTuple_GET_ITEM(parameters.names, j), Py_EQ);
        if (equal != 0) {
            // A comparison that raises returns -2 at once, without checking the later names.
            return equal > 0 ? j : -2;
        }
    }
    return -1;
}

void too_many_positional(const ParameterList& parameters, Py_ssize_t given) {
    Py_ssize_t count = PyTuple_GET_SIZE(parameters.names);
    Py_ssize_t defaults = default_count(parameters);
    // With 2 parameters, 1 default and 3 given, the message reads "f() takes from 1 to 2
    // positional arguments but 3 were given"; with 1 parameter and no defaults it reads "takes 1
    // positional argument".
    Ref accepted = defaults ? Ref::steal(PyUnicode_FromFormat("from %zd to %zd", count - defaults, count))
                            : Ref::steal(PyUnicode_FromFormat("%zd", count));
    // If formatting fails, the exception it raised stays set, so the caller's -1 still carries an
    // exception.
    if (!accepted) {
        return;
    }
    bool plural = defaults != 0 || count != 1;
    PyErr_Format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd %s given",
                 parameters.qualname, accepted.get(), plural ? "s" : "", given,
                 given == 1 ? "was" : "were");
}

// "'a'", "'a' and 'b'", "'a', 'b', and 'c'"
Ref join_names(PyObject* reprs) {
    Py_ssize_t count = PyList_GET_SIZE(reprs);
    if (count == 1) {
        return Ref::borrow(PyList_GET_ITEM(reprs, 0));
    }
    if (count == 2) {
        return Ref::steal(PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(reprs, 0),
                                               PyList_GET_ITEM(reprs, 1)));
    }
    // For four names 'a' to 'd', the head 'a', 'b' is joined as "'a', 'b'", and the tail ", 'c',
    // and 'd'" is appended.
    Ref tail = Ref::steal(PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(reprs, count - 2),
                                               PyList_GET_ITEM(reprs, count - 1)));
    Ref head = Ref::steal(PyList_GetSlice(reprs, 0, count - 2));
    Ref comma = Ref::steal(PyUnicode_FromString(", "));
    if (!tail || !head || !comma) {
        return {};
    }
    Ref joined = Ref::steal(PyUnicode_Join(comma.get(), head.get()));
    return joined ? Ref::steal(PyUnicode_Concat(joined.get(), tail.get())) : Ref();
}

// Lists every unfilled required slot in parameter order, not just the first, matching the
// interpreter's message.
void missing_positional(const ParameterList& parameters, PyObject** bound, Py_ssize_t required) {
    Ref reprs = Ref::steal(PyList_New(0));
    if (!reprs) {
        return;
    }
    for (Py_ssize_t i = 0; i < required; ++i) {
        if (bound[i] == nullptr) {
            Ref repr = Ref::steal(PyObject_Repr(PyTuple_GET_ITEM(parameters.names, i)));
            if (!repr || PyList_Append(reprs.get(), repr.get()) < 0) {
                return;
            }
        }
    }
    Py_ssize_t missing = PyList_GET_SIZE(reprs.get());
    Ref names = join_names(reprs.get());
    if (!names) {
        return;
    }
    PyErr_Format(PyExc_TypeError, "%U() missing %zd required positional argument%s: %U",
                 parameters.qualname, missing, missing == 1 ? "" : "s", names.get());
}

// values holds the keyword values laid out after the positional ones. The duplicate check catches
// a keyword naming a slot already filled, either positionally or by an earlier keyword.
int bind_keywords(const ParameterList& parameters, PyObject* const* values, PyObject* kwnames,
                  PyObject** bound) {
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(kwnames); ++i) {
        PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
        if (!PyUnicode_Check(keyword)) {
            PyErr_Format(PyExc_TypeError, "%U() keywords must be strings", parameters.qualname);
            return -1;
        }
        Py_ssize_t j = find_parameter(parameters, keyword);
        if (j == -2) {
            return -1;
        }
        if (j == -1) {
            PyErr_Format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'",
                         parameters.qualname, keyword);
            return -1;
        }
        if (bound[j] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%U() got multiple values for argument '%S'",
                         parameters.qualname, keyword);
            return -1;
        }
        bound[j] = values[i];
    }
    return 0;
}

}  // namespace

// bound must have room for one entry per parameter name. It is filled with pointers taken straight
// from args or from the defaults tuple, and no references are added.
int bind_arguments(const ParameterList& parameters, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, PyObject** bound) {
    Py_ssize_t count = PyTuple_GET_SIZE(parameters.names);
    std::fill(bound, bound + count, nullptr);
    // Copies at most count positional arguments so bound cannot overflow; any excess is reported
    // only after the keyword checks have run.
    std::copy(args, args + std::min(nargs, count), bound);
    if (kwnames != nullptr && bind_keywords(parameters, args + nargs, kwnames, bound) < 0) {
        return -1;
    }
    if (nargs > count) {
        too_many_positional(parameters, nargs);
        return -1;
    }
    Py_ssize_t required = count - default_count(parameters);
    // Slots below nargs are already filled positionally, so the check for missing required
    // arguments starts at nargs.
    for (Py_ssize_t i = nargs; i < required; ++i) {
        if (bound[i] == nullptr) {
            missing_positional(parameters, bound, required);
            return -1;
        }
    }
    // Slot i takes default i - required. With 4 parameters, 2 defaults and 3 arguments, slot 3
    // takes defaults[1]. Starting at max(nargs, required) skips the slots already filled
    // positionally.
    for (Py_ssize_t i = std::max(nargs, required); i < count; ++i) {
        if (bound[i] == nullptr) {
            bound[i] = PyTuple_GET_ITEM(parameters.defaults, i - required);
        }
    }
    return 0;
}

}  // namespace sonaro
