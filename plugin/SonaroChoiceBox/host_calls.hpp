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

// Whether `obj[key]` ends in dict's own __getitem__: a dict, or an instance of a
// class (a screen) that inherits item access from dict unchanged. The class's
// __getitem__ comes from the name's memo of class lookups, which is renewed
// whenever the class or a base changes, so an override added later is seen.
inline bool reads_items_as_dict(PyObject* obj) {
    if (PyDict_CheckExact(obj)) {
        return true;
    }
    if (!PyDict_Check(obj) || !(Py_TYPE(obj)->tp_flags & Py_TPFLAGS_HEAPTYPE)) {
        return false;
    }
    static StaticName getitem("__getitem__");
    if (getitem.get() == nullptr) {
        PyErr_Clear();  // the full path reports any real trouble
        return false;
    }
    return getitem.class_attribute(Py_TYPE(obj)) == getitem.class_attribute(&PyDict_Type);
}

// obj[key] for a name key, as `self["list"]`. Where that is dict's own item
// access, a key that is present is read straight from the dict, which is what
// dict's __getitem__ does; everything else (a missing key with __missing__ or
// KeyError, any other class) takes the interpreter's full path.
inline Ref item(PyObject* obj, StaticName& key) {
    PyObject* k = key.get();
    if (k == nullptr) {
        return {};
    }
    if (reads_items_as_dict(obj)) {
        if (PyObject* found = key.dict_entry(obj)) {
            return Ref::borrow(found);
        }
        if (PyErr_Occurred()) {
            return {};
        }
    }
    return Ref::steal(PyObject_GetItem(obj, k));
}

// obj[index] for a small index, as `entry[1]`: the item protocol, like the
// interpreter's subscript, so any __getitem__ is honoured. An exact tuple or
// list holding the index answers directly, as its own subscript would.
inline Ref item(PyObject* o, Py_ssize_t index) {
    if (o == nullptr) {
        return {};
    }
    if (PyTuple_CheckExact(o) && index < PyTuple_GET_SIZE(o)) {
        return Ref::borrow(PyTuple_GET_ITEM(o, index));
    }
    if (PyList_CheckExact(o) && index < PyList_GET_SIZE(o)) {
        return Ref::borrow(PyList_GET_ITEM(o, index));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return Ref::steal(key ? PyObject_GetItem(o, key.get()) : nullptr);
}
inline Ref item(const Ref& obj, Py_ssize_t index) { return item(obj.get(), index); }

// obj.name, as the interpreter reads it (attribute_lookup.cpp).
Ref get_attribute(PyObject* obj, StaticName& name);
inline Ref attr(PyObject* obj, StaticName& name) { return get_attribute(obj, name); }
inline Ref attr(const Ref& obj, StaticName& name) { return get_attribute(obj.get(), name); }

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

// args[0].name(*args[1:]), as the interpreter calls a method (attribute_lookup.cpp).
Ref call_method_vector(StaticName& name, PyObject* const* args, std::size_t count);

// obj.name(args...): the method is found on the object at every call, so a
// subclass's override is the one that runs.
template <typename... Args>
Ref call_method(PyObject* obj, StaticName& name, Args*... args) {
    std::array<PyObject*, 1 + sizeof...(Args)> vector{obj, args...};
    for (PyObject* arg : vector) {
        if (arg == nullptr) {
            return {};
        }
    }
    return call_method_vector(name, vector.data(), vector.size());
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
