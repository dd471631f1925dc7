// The sixteen methods of ChoiceBox, in the order the class defines them.
#pragma once

#include <span>

#include "method_function.hpp"

namespace sonaro {

std::span<const MethodSpec> choicebox_methods();

}  // namespace sonaro
