// Small steps of Python code, done on host objects as the interpreter does them.
//
// Each step takes its inputs as Refs and gives back a new Ref. An empty input
// means an earlier step failed with an exception already set: the step then does
// nothing and passes the failure on, so a chain such as
//     attr(item(self, "list"), "l")
// stops at the first error and reports it unchanged. Steps that take more than
// one Ref are written as separate statements where the order of the host calls
// matters, since C++ leaves the order of function arguments open.
#pragma once

#include <array>

#include "names.hpp"
#include "refs.hpp"

namespace sonaro {

// obj[key] for a name key, as `self["list"]`.
inline Ref item(PyObject* obj, StaticName& key) {
    PyObject* k = key.get();
    return Ref::steal(k ? PyObject_GetItem(obj, k) : nullptr);
}

// obj[index] for a small index, as `entry[1]`: the item protocol, like the
// interpreter's subscript, so list, tuple and any __getitem__ behave alike.
inline Ref item(const Ref& obj, Py_ssize_t index) {
    if (!obj) {
        return {};
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return Ref::steal(key ? PyObject_GetItem(obj.get(), key.get()) : nullptr);
}

// obj.name
inline Ref attr(PyObject* obj, StaticName& name) {
    PyObject* n = name.get();
    return Ref::steal(obj && n ? PyObject_GetAttr(obj, n) : nullptr);
}
inline Ref attr(const Ref& obj, StaticName& name) { return attr(obj.get(), name); }

// callable(args...), each argument borrowed; no call when anything is missing.
template <typename... Args>
Ref call(const Ref& callable, Args*... args) {
    // One free slot in front lets the callee reuse the array for a bound self.
    std::array<PyObject*, 1 + sizeof...(Args)> vector{nullptr, args...};
    if (!callable) {
        return {};
    }
    for (std::size_t i = 1; i < vector.size(); ++i) {
        if (vector[i] == nullptr) {
            return {};
        }
    }
    return Ref::steal(PyObject_Vectorcall(callable.get(), vector.data() + 1,
                                          sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// obj.name(args...): the method is found on the object at every call, so a
// subclass's override is the one that runs.
template <typename... Args>
Ref call_method(PyObject* obj, StaticName& name, Args*... args) {
    std::array<PyObject*, 1 + sizeof...(Args)> vector{obj, args...};
    PyObject* n = name.get();
    if (n == nullptr) {
        return {};
    }
    for (PyObject* arg : vector) {
        if (arg == nullptr) {
            return {};
        }
    }
    return Ref::steal(PyObject_VectorcallMethod(n, vector.data(), vector.size(), nullptr));
}
template <typename... Args>
Ref call_method(const Ref& obj, StaticName& name, Args*... args) {
    return call_method(obj.get(), name, args...);
}

// The truth of `a == b` (rich comparison, no identity shortcut): 1, 0, or -1
// with an exception set.
inline int equals(PyObject* a, PyObject* b) {
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    Ref result = Ref::steal(PyObject_RichCompare(a, b, Py_EQ));
    return result ? PyObject_IsTrue(result.get()) : -1;
}

// A new reference to None, the result of every screen method.
inline PyObject* none() { Py_RETURN_NONE; }

}  // namespace sonaro
