# Finds the Python interpreter (3.12 or 3.13) and its headers for the extension
# module; one source builds for either. Another interpreter can be chosen with
# -DPython3_EXECUTABLE=/path/to/python3.13 (or a python3.12). Without that hint,
# a pyenv-managed 3.12 is preferred when pyenv is installed, since its
# python3.12 shim only answers while 3.12 is selected.
if(NOT Python3_EXECUTABLE AND NOT Python3_ROOT_DIR)
  find_program(PYENV_PROGRAM pyenv)
  if(PYENV_PROGRAM)
    execute_process(COMMAND ${PYENV_PROGRAM} prefix 3.12
                    OUTPUT_VARIABLE _pyenv_312_prefix
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET
                    RESULT_VARIABLE _pyenv_result)
    if(_pyenv_result EQUAL 0 AND IS_DIRECTORY "${_pyenv_312_prefix}")
      set(Python3_ROOT_DIR "${_pyenv_312_prefix}")
    endif()
  endif()
endif()
# The first interpreter found in the preferred place is taken.
set(Python3_FIND_STRATEGY LOCATION)
find_package(Python3 3.12...<3.14 REQUIRED COMPONENTS Interpreter Development.Module)
message(STATUS "Extension module built for ${Python3_EXECUTABLE} (${Python3_VERSION})")
