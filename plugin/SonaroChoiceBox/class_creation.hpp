// Creating the ChoiceBox class the way a class statement creates it.
#pragma once

#include "refs.hpp"

namespace sonaro {

// class ChoiceBox(screen): the sixteen methods, created by screen's metaclass.
Ref create_choicebox_class(PyObject* screen);

}  // namespace sonaro
