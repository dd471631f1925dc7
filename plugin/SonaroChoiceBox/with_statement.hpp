// The `with` statement: enter a context manager, run a body, always exit.
#pragma once

#include "refs.hpp"

namespace sonaro {

// A special method (__enter__, __exit__) as found on the manager's type. A
// method descriptor, such as a function, is kept unbound and called with the
// manager in front, as the interpreter calls methods; anything else is kept as
// its descriptor gave it.
struct SpecialMethod {
    Ref callable;
    PyObject* self = nullptr;  // the manager, borrowed, when `callable` is unbound
};

// with manager as target: body(target)
// `body` returns 0, or -1 with an exception set. The manager's __exit__ runs
// on both paths and may suppress the body's exception, as in Python. Returns
// 0, or -1 with an exception set.
template <typename Body>
int with_statement(PyObject* manager, Body&& body);

// The parts the template is made of.
Ref enter_context(PyObject* manager, SpecialMethod& exit);
int exit_context(const SpecialMethod& exit, int body_result);

template <typename Body>
int with_statement(PyObject* manager, Body&& body) {
    SpecialMethod exit;
    Ref target = enter_context(manager, exit);
    if (!target) {
        return -1;
    }
    return exit_context(exit, body(target.get()));
}

}  // namespace sonaro
