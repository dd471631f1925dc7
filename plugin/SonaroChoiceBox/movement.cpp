// The arrow keys: move the cursor by a row or a page and on past separators.
//
//     def down(self):
//         if len(self["list"].list) > 0:
//             while True:
//                 self["list"].instance.moveSelection(self["list"].instance.moveDown)
//                 if self["list"].l.getCurrentSelection()[0][0] != "--":
//                     break
//                 if self["list"].l.getCurrentSelectionIndex() == len(self["list"].list) - 1:
//                     break
//
// `up` is the same with moveUp and the stop index 0, `right` and `left` with
// pageDown and pageUp. The widget is taken from the screen anew for every use,
// and the index is read only when the cursor has landed on a separator.
#include "host_calls.hpp"
#include "names.hpp"
#include "screen_methods.hpp"

namespace sonaro {
namespace {

enum class StopAt { first_row, last_row };

// len(self["list"].list), or -1 with an exception set.
Py_ssize_t row_count(PyObject* self) {
    Ref rows = host_attr(item(self, names::list), names::list);
    return rows ? PyObject_Size(rows.get()) : -1;
}

// self["list"].instance.moveSelection(self["list"].instance.<direction>)
bool move_once(PyObject* self, Name& direction) {
    Ref move = host_attr(host_attr(item(self, names::list), names::instance), names::moveSelection);
    if (!move) {
        return false;
    }
    Ref value = host_attr(host_attr(item(self, names::list), names::instance), direction);
    return static_cast<bool>(call(move, value.get()));
}

// self["list"].l.getCurrentSelection()[0][0] != "--": whether the row under the
// cursor is no separator, by the display text's own `!=`. 1, 0 or -1.
int off_separator(PyObject* self) {
    Ref row = host_call_method(host_attr(item(self, names::list), names::l), names::getCurrentSelection);
    Ref display_text = item(item(row, 0), 0);
    return display_text ? differs(display_text.get(), names::separator.get()) : -1;
}

// Whether the cursor stands on the row where skipping ends: 1, 0 or -1.
int at_stop(PyObject* self, StopAt stop) {
    Ref index = host_call_method(host_attr(item(self, names::list), names::l), names::getCurrentSelectionIndex);
    if (!index) {
        return -1;
    }
    Py_ssize_t stop_index = 0;
    if (stop == StopAt::last_row) {
        // Counted after the index was read, since the host may change the rows.
        Py_ssize_t rows = row_count(self);
        if (rows < 0) {
            return -1;
        }
        stop_index = rows - 1;
    }
    if (PyLong_CheckExact(index.get())) {
        // int's own ==, which runs no Python code: an index beyond Py_ssize_t
        // equals no stop index.
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
        if (value == -1 && PyErr_Occurred()) {
            return -1;
        }
        return overflow == 0 && value == static_cast<long long>(stop_index);
    }
    Ref stop_value = Ref::steal(PyLong_FromSsize_t(stop_index));
    return stop_value ? equals(index.get(), stop_value.get()) : -1;
}

PyObject* move_past_separators(PyObject* self, Name& direction, StopAt stop) {
    Py_ssize_t rows = row_count(self);
    if (rows < 0) {
        return nullptr;
    }
    if (rows == 0) {
        return none();
    }
    for (unsigned passes = 0;;) {
        if (!move_once(self, direction)) {
            return nullptr;
        }
        int resting = off_separator(self);
        if (resting != 0) {
            return resting < 0 ? nullptr : none();
        }
        int stopped = at_stop(self, stop);
        if (stopped != 0) {
            return stopped < 0 ? nullptr : none();
        }
        // A listbox that never reaches the end keeps us here: stay interruptible.
        if (++passes % 8 == 0 && PyErr_CheckSignals() < 0) {
            return nullptr;
        }
    }
}

}  // namespace

PyObject* choicebox_up(PyObject* const* args) {
    return move_past_separators(args[0], names::moveUp, StopAt::first_row);
}

PyObject* choicebox_down(PyObject* const* args) {
    return move_past_separators(args[0], names::moveDown, StopAt::last_row);
}

PyObject* choicebox_left(PyObject* const* args) {
    return move_past_separators(args[0], names::pageUp, StopAt::first_row);
}

PyObject* choicebox_right(PyObject* const* args) {
    return move_past_separators(args[0], names::pageDown, StopAt::last_row);
}

}  // namespace sonaro
