// The `with` statement: enter a context manager, run a body, always exit.
#pragma once

#include "refs.hpp"

namespace sonaro {

// with manager as target: body(target)
// `body` returns 0, or -1 with an exception set. The manager's __exit__ runs
// on both paths and may suppress the body's exception, as in Python. Returns
// 0, or -1 with an exception set.
template <typename Body>
int with_statement(PyObject* manager, Body&& body);

// The parts the template is made of.
Ref enter_context(PyObject* manager, Ref& exit);
int exit_context(PyObject* exit, int body_result);

template <typename Body>
int with_statement(PyObject* manager, Body&& body) {
    Ref exit;
    Ref target = enter_context(manager, exit);
    if (!target) {
        return -1;
    }
    return exit_context(exit.get(), body(target.get()));
}

}  // namespace sonaro
