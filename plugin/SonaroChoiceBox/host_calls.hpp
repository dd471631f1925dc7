// The small steps of Python code that the screen's methods are made of, each
// done by the interpreter's own C API call for it:
//
//     obj.name                 attr(obj, name)          PyObject_GetAttr
//     obj["name"]              item(obj, key)           the dict lookup, as item_of() does it, on
//                                                       a dict whose class subscripts as dict does
//                                                       (the screen); else PyObject_GetItem
//     obj[0]                   item(obj, index)         PySequence_GetItem on a tuple or list,
//                                                       else PyObject_GetItem
//     f(a, b)                  call(f, a, b)            PyObject_Vectorcall
//     obj.name(a)              call_method(obj, name, a)  PyObject_VectorcallMethod
//     name (a global)          global(name)             module globals, then builtins
//     a == b, a != b           equals(a, b), differs(a, b)
//
// Each step takes its inputs as Refs or borrowed pointers and gives back a new
// Ref. An empty input means an earlier step failed with an exception already
// set: the step then does nothing and passes the failure on, so a chain such as
//     attr(item(self, list_key), l_name)
// stops at the first error and reports it unchanged. Steps whose order the host
// can observe are written as separate statements in the order the Python
// statement evaluates them, since C++ leaves the order of arguments open.
#pragma once

#include <array>
#include <cstring>

#include "refs.hpp"

namespace sonaro {

inline PyObject* raw(PyObject* obj) { return obj; }
inline PyObject* raw(const Ref& obj) { return obj.get(); }

template <typename Obj>
Ref attr(const Obj& obj, Name& name) {
    PyObject* o = raw(obj);
    PyObject* n = name.get();
    return o && n ? Ref::steal(PyObject_GetAttr(o, n)) : Ref();
}

// obj["name"] for the screen's components, `self["list"]`: the screen is a dict,
// and what its class's __getitem__ is stays remembered until the class changes,
// the components themselves until the screen changes (host_calls.cpp).
Ref item_of(PyObject* obj, Name& key);
template <typename Obj>
Ref item(const Obj& obj, Name& key) {
    return item_of(raw(obj), key);
}

// obj[index] for a small index, as `entry[1]`.
template <typename Obj>
Ref item(const Obj& obj, Py_ssize_t index) {
    PyObject* o = raw(obj);
    if (o == nullptr) {
        return {};
    }
    // What their subscript does for an int, IndexError included; the item is
    // owned before anything else can run.
    if (PyList_CheckExact(o)) {
        return Ref::steal(Py_XNewRef(index >= 0 && index < PyList_GET_SIZE(o) ? PyList_GET_ITEM(o, index)
                                                                              : PyList_GetItem(o, index)));
    }
    if (PyTuple_CheckExact(o)) {
        return Ref::steal(Py_XNewRef(index >= 0 && index < PyTuple_GET_SIZE(o) ? PyTuple_GET_ITEM(o, index)
                                                                               : PyTuple_GetItem(o, index)));
    }
    Ref key = Ref::steal(PyLong_FromSsize_t(index));
    return key ? Ref::steal(PyObject_GetItem(o, key.get())) : Ref();
}

// callable(args...), each argument borrowed; no call when anything is missing.
template <typename... Args>
Ref call(const Ref& callable, Args*... args) {
    // One free slot in front lets the callee put a bound self there.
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
// subclass's override, or an attribute of the object itself, is what runs.
// The arguments are made before the method is found: where the Python code
// computes an argument in the call itself, the caller uses attr() and call().
template <typename Obj, typename... Args>
Ref call_method(const Obj& obj, Name& name, Args*... args) {
    std::array<PyObject*, 1 + sizeof...(Args)> vector{raw(obj), args...};
    PyObject* n = name.get();
    for (PyObject* arg : vector) {
        if (arg == nullptr) {
            return {};
        }
    }
    return n ? Ref::steal(PyObject_VectorcallMethod(n, vector.data(),
                                                    vector.size() | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr))
             : Ref();
}

// obj.name and obj.name(args...) as attr() and call_method(), for objects that
// outlive the call, such as the host's widgets: where each attribute comes
// from (their own __dict__, or their class) is remembered until the
// interpreter reports a change (host_calls.cpp).
Ref host_attr_of(PyObject* obj, Name& name);
template <typename Obj>
Ref host_attr(const Obj& obj, Name& name) {
    return host_attr_of(raw(obj), name);
}

Ref host_call_method_vector(Name& name, PyObject* const* args, std::size_t count);
template <typename Obj, typename... Args>
Ref host_call_method(const Obj& obj, Name& name, Args*... args) {
    // One free slot in front of the arguments, as call_method() leaves.
    std::array<PyObject*, 1 + sizeof...(Args)> vector{raw(obj), args...};
    for (PyObject* arg : vector) {
        if (arg == nullptr) {
            return {};
        }
    }
    return host_call_method_vector(name, vector.data(), vector.size());
}

// The screen's own attributes that the constructor reads again and again.
enum class ScreenAttr {
    list,    // self.list
    keys,    // self.__keys
    keymap,  // self.keymap
};

// self.<which> as attr() reads it: the value is remembered while the screen's
// class and its __dict__ are unchanged (host_calls.cpp). `remembered`, when
// given, tells whether the value came from memory, in which case the read ran
// no Python code and left every object as it was.
Ref screen_attr_of(PyObject* screen, ScreenAttr which, bool* remembered = nullptr);
template <typename Obj>
Ref screen_attr(const Obj& obj, ScreenAttr which, bool* remembered = nullptr) {
    return screen_attr_of(raw(obj), which, remembered);
}

// What type(obj) has under `name` along its MRO, as the interpreter finds a
// special method such as __enter__: found, absent (empty, no exception), or an
// error.
Ref class_lookup(PyTypeObject* type, Name& name);

// The value bound to `name` in the module's globals, else in the interpreter's
// builtins, as a Python function finds a global at the moment of use;
// NameError "name '...' is not defined" when neither has it.
Ref global(Name& name);

// Where global() looks: set when the module body runs, cleared when it fails.
void bind_globals(PyObject* globals, PyObject* builtins);
void unbind_globals();

// The truth of `a <op> b` (rich comparison, as the operator): 1, 0, or -1 with
// an exception set.
inline int compare(PyObject* a, PyObject* b, int op) {
    if (a == nullptr || b == nullptr) {
        return -1;
    }
    if (PyUnicode_CheckExact(a) && PyUnicode_CheckExact(b)) {
        // str's own comparison, which the operator would call: it answers True
        // or False for two strs and runs no Python code. Equality is decided
        // here as str decides it: a str is stored in the narrowest kind that
        // holds its characters, so two are equal when their lengths, kinds and
        // bytes are.
        if (op == Py_EQ || op == Py_NE) {
            Py_ssize_t length = PyUnicode_GET_LENGTH(a);
            int kind = PyUnicode_KIND(a);
            bool same = a == b || (length == PyUnicode_GET_LENGTH(b) && kind == PyUnicode_KIND(b) &&
                                   std::memcmp(PyUnicode_DATA(a), PyUnicode_DATA(b),
                                               static_cast<std::size_t>(length) * static_cast<std::size_t>(kind)) == 0);
            return same == (op == Py_EQ);
        }
        Ref result = Ref::steal(PyUnicode_RichCompare(a, b, op));
        return result ? result.get() == Py_True : -1;
    }
    if (PyLong_CheckExact(a) && PyLong_CheckExact(b)) {
        return PyObject_RichCompareBool(a, b, op);  // the same answer, without a result object
    }
    Ref result = Ref::steal(PyObject_RichCompare(a, b, op));
    return result ? PyObject_IsTrue(result.get()) : -1;
}
inline int equals(PyObject* a, PyObject* b) { return compare(a, b, Py_EQ); }
inline int differs(PyObject* a, PyObject* b) { return compare(a, b, Py_NE); }

// A new reference to None, the result of every screen method; NULL when `done`
// is empty (the method failed with an exception set).
inline PyObject* none_unless_failed(const Ref& done) { return done ? Py_NewRef(Py_None) : nullptr; }
inline PyObject* none() { return Py_NewRef(Py_None); }

}  // namespace sonaro
