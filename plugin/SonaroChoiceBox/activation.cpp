// Coming to a choice: OK, the number, coloured and text keys, and back.
//
//     def go(self):
//         cursel = self["list"].l.getCurrentSelection()
//         if cursel:
//             self.goEntry(cursel[0])
//         else:
//             self.cancel()
//
//     def goEntry(self, entry):
//         if entry and len(entry) > 3 and isinstance(entry[1], str) and entry[1] == "CALLFUNC":
//             arg = entry[3]
//             entry[2](arg)
//         elif entry and len(entry) > 2 and isinstance(entry[1], str) and entry[1] == "CALLFUNC":
//             entry[2](None)
//         else:
//             self.close(entry)
//
//     def goKey(self, key):
//         if key in self.keymap:
//             entry = self.keymap[key]
//             self.goEntry(entry)
//
//     def keyNumberGlobal(self, number): self.goKey(str(number))
//     def keyRed(self): self.goKey("red")      # and green, yellow, blue, text
//     def cancel(self): self.close(None)
//
// Every step between handlers goes through the screen object, so a subclass
// that overrides goEntry, goKey or cancel takes over that step on every path.
// Where the Python computes an argument inside the call, as in
// self.goEntry(cursel[0]), the method is looked up first, then the argument made.
#include "host_calls.hpp"
#include "names.hpp"
#include "screen_methods.hpp"

namespace sonaro {
namespace {

// Whether `entry` carries a callback: it is true, has more than `min_length`
// elements, and its element 1 is a str (or subclass) equal to "CALLFUNC". The
// parts are tested left to right and the first false one ends the test, so
// element 1 is read once for the type and once more for the comparison.
// 1, 0, or -1 with an exception set.
int is_callback(PyObject* entry, Py_ssize_t min_length) {
    int truth = PyObject_IsTrue(entry);
    if (truth <= 0) {
        return truth;
    }
    Py_ssize_t length = PyObject_Size(entry);
    if (length < 0) {
        return -1;
    }
    if (length <= min_length) {
        return 0;
    }
    Ref kind = item(entry, 1);
    if (!kind) {
        return -1;
    }
    if (!PyUnicode_Check(kind.get())) {
        return 0;
    }
    kind = item(entry, 1);
    return equals(kind.get(), names::CALLFUNC.get());
}

// self.goKey(<name>) for the keys with a fixed name.
PyObject* go_named_key(PyObject* self, Name& key) {
    return none_unless_failed(host_call_method(self, names::goKey, key.get()));
}

// The digit of a number key, str(number) for an int from 0 to 9: the
// interpreter's shared one-character string, equal to what int's __str__ makes
// and already hashed for the keymap. Empty, with no exception, for any other
// number; making it runs no Python code and cannot fail.
Ref digit_text(PyObject* number) {
    if (PyLong_CheckExact(number)) {
        int overflow = 0;
        long value = PyLong_AsLongAndOverflow(number, &overflow);
        if (overflow == 0 && value >= 0 && value <= 9) {
            return Ref::steal(PyUnicode_FromOrdinal('0' + static_cast<int>(value)));
        }
    }
    return {};
}

}  // namespace

PyObject* choicebox_go(PyObject* const* args) {
    PyObject* self = args[0];
    Ref cursel = host_call_method(host_attr(item(self, names::list), names::l), names::getCurrentSelection);
    if (!cursel) {
        return nullptr;
    }
    int chosen = PyObject_IsTrue(cursel.get());
    if (chosen < 0) {
        return nullptr;
    }
    if (!chosen) {
        return none_unless_failed(host_call_method(self, names::cancel));
    }
    Ref method = host_attr(self, names::goEntry);
    Ref entry = method ? item(cursel, 0) : Ref();
    return none_unless_failed(call(method, entry.get()));
}

PyObject* choicebox_goEntry(PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* entry = args[1];

    int with_argument = is_callback(entry, 3);
    if (with_argument < 0) {
        return nullptr;
    }
    if (with_argument) {
        Ref arg = item(entry, 3);
        if (!arg) {
            return nullptr;
        }
        Ref done = call(item(entry, 2), arg.get());
        return none_unless_failed(done);
    }

    int without_argument = is_callback(entry, 2);
    if (without_argument < 0) {
        return nullptr;
    }
    Ref done = without_argument ? call(item(entry, 2), Py_None)
                                : host_call_method(self, names::close, entry);
    return none_unless_failed(done);
}

PyObject* choicebox_goKey(PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* key = args[1];
    Ref keymap = host_attr(self, names::keymap);
    if (!keymap) {
        return nullptr;
    }
    int bound = PySequence_Contains(keymap.get(), key);
    if (bound <= 0) {
        return bound < 0 ? nullptr : none();
    }
    keymap = host_attr(self, names::keymap);
    if (!keymap) {
        return nullptr;
    }
    Ref entry = Ref::steal(PyObject_GetItem(keymap.get(), key));
    Ref done = host_call_method(self, names::goEntry, entry.get());
    return none_unless_failed(done);
}

PyObject* choicebox_keyNumberGlobal(PyObject* const* args) {
    PyObject* self = args[0];
    // A digit is made before goKey is looked up, as nothing can see it made,
    // and the method is then called without a bound method in between.
    if (Ref digit = digit_text(args[1])) {
        return none_unless_failed(host_call_method(self, names::goKey, digit.get()));
    }
    Ref method = host_attr(self, names::goKey);
    Ref name = method ? Ref::steal(PyObject_Str(args[1])) : Ref();
    return none_unless_failed(call(method, name.get()));
}

PyObject* choicebox_keyRed(PyObject* const* args) { return go_named_key(args[0], names::red); }
PyObject* choicebox_keyGreen(PyObject* const* args) { return go_named_key(args[0], names::green); }
PyObject* choicebox_keyYellow(PyObject* const* args) { return go_named_key(args[0], names::yellow); }
PyObject* choicebox_keyBlue(PyObject* const* args) { return go_named_key(args[0], names::blue); }
PyObject* choicebox_keyText(PyObject* const* args) { return go_named_key(args[0], names::text); }

PyObject* choicebox_cancel(PyObject* const* args) {
    Ref done = host_call_method(args[0], names::close, Py_None);
    return none_unless_failed(done);
}

}  // namespace sonaro
