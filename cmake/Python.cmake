# sonaro_pyenv_prefix(<version> <var>): sets <var> to pyenv's prefix for Python
# <version> (as `pyenv prefix 3.12` prints it), or to "" without pyenv or without
# that version in it.
function(sonaro_pyenv_prefix version var)
  set(_prefix "")
  find_program(PYENV_PROGRAM pyenv)
  if(PYENV_PROGRAM)
    execute_process(COMMAND ${PYENV_PROGRAM} prefix ${version}
                    OUTPUT_VARIABLE _output
                    OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET
                    RESULT_VARIABLE _result)
    if(_result EQUAL 0)
      set(_prefix "${_output}")
    endif()
  endif()
  set(${var} "${_prefix}" PARENT_SCOPE)
endfunction()

# Builds for another machine (a box) give that machine's Python headers instead:
# -DSONARO_PYTHON_INCLUDE_DIR=<dir with Python.h and the target's pyconfig.h>, with
# -DBUILD_TESTING=OFF. Nothing is looked up or run on this machine then; the module
# is built from those headers alone.
if(SONARO_PYTHON_INCLUDE_DIR)
  if(BUILD_TESTING)
    message(FATAL_ERROR "SONARO_PYTHON_INCLUDE_DIR builds the module only: add -DBUILD_TESTING=OFF")
  endif()
  if(NOT EXISTS "${SONARO_PYTHON_INCLUDE_DIR}/Python.h" OR
     NOT EXISTS "${SONARO_PYTHON_INCLUDE_DIR}/pyconfig.h")
    message(FATAL_ERROR "SONARO_PYTHON_INCLUDE_DIR (${SONARO_PYTHON_INCLUDE_DIR}) lacks Python.h or pyconfig.h")
  endif()
  file(STRINGS "${SONARO_PYTHON_INCLUDE_DIR}/patchlevel.h" _py_version_line
       REGEX "^#define[ \t]+PY_VERSION[ \t]+\"")
  string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" SONARO_PYTHON_VERSION "${_py_version_line}")
  message(STATUS "Extension module built from the headers of Python ${SONARO_PYTHON_VERSION} in ${SONARO_PYTHON_INCLUDE_DIR}")
  return()
endif()

# Finds the Python interpreter (3.12 or 3.13) and its headers for the extension
# module; one source builds for either. Another interpreter can be chosen with
# -DPython3_EXECUTABLE=/path/to/python3.13 (or a python3.12). Without that hint,
# a pyenv-managed 3.12 is preferred when pyenv is installed, since its
# python3.12 shim only answers while 3.12 is selected.
if(NOT Python3_EXECUTABLE AND NOT Python3_ROOT_DIR)
  sonaro_pyenv_prefix(3.12 _pyenv_312_prefix)
  if(_pyenv_312_prefix AND IS_DIRECTORY "${_pyenv_312_prefix}")
    set(Python3_ROOT_DIR "${_pyenv_312_prefix}")
  endif()
endif()
# The first interpreter found in the preferred place is taken.
set(Python3_FIND_STRATEGY LOCATION)
# The interpreter runs the tests and tools; what ships needs the headers only.
if(BUILD_TESTING)
  set(_python_components Interpreter Development.Module)
else()
  set(_python_components Development.Module)
endif()
find_package(Python3 3.12...<3.14 REQUIRED COMPONENTS ${_python_components})
message(STATUS "Extension module built for ${Python3_EXECUTABLE} (${Python3_VERSION})")
