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

# The Python versions the module is built and tested for. Another one is refused
# unless SONARO_ALLOW_UNTESTED_PYTHON is on (the public API it uses may still build).
set(SONARO_TESTED_PYTHON_VERSIONS 3.12 3.13 3.14 3.15)
option(SONARO_ALLOW_UNTESTED_PYTHON "Build the module for a Python it was never tested on" OFF)

# sonaro_check_python_version(<version> <what>): stops configure when <version>
# (MAJOR.MINOR[.PATCH...]) is not one of the tested ones; <what> names where it came from.
function(sonaro_check_python_version version what)
  string(REGEX MATCH "^[0-9]+\\.[0-9]+" _minor "${version}")
  if(_minor IN_LIST SONARO_TESTED_PYTHON_VERSIONS)
    return()
  endif()
  list(JOIN SONARO_TESTED_PYTHON_VERSIONS ", " _tested)
  if(SONARO_ALLOW_UNTESTED_PYTHON)
    message(WARNING "${what} is Python ${version}, which the module was never tested on "
                    "(tested: ${_tested}); building anyway (SONARO_ALLOW_UNTESTED_PYTHON)")
  else()
    message(FATAL_ERROR "${what} is Python ${version}; the module is tested on Python ${_tested}. "
                        "Choose one of those, or configure with -DSONARO_ALLOW_UNTESTED_PYTHON=ON "
                        "to build for an untested one.")
  endif()
endfunction()

# sonaro_header_version(<include dir> <var>): sets <var> to PY_VERSION of the headers
# in <include dir> (from patchlevel.h), or to "" when there is none.
function(sonaro_header_version dir var)
  set(_version "")
  if(EXISTS "${dir}/patchlevel.h")
    file(STRINGS "${dir}/patchlevel.h" _line REGEX "^#define[ \t]+PY_VERSION[ \t]+\"")
    string(REGEX REPLACE ".*\"([^\"]+)\".*" "\\1" _version "${_line}")
  endif()
  set(${var} "${_version}" PARENT_SCOPE)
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
  sonaro_header_version("${SONARO_PYTHON_INCLUDE_DIR}" SONARO_PYTHON_VERSION)
  sonaro_check_python_version("${SONARO_PYTHON_VERSION}" "SONARO_PYTHON_INCLUDE_DIR (${SONARO_PYTHON_INCLUDE_DIR})")
  message(STATUS "Extension module built from the headers of Python ${SONARO_PYTHON_VERSION} in ${SONARO_PYTHON_INCLUDE_DIR}")
  return()
endif()

# Finds the Python interpreter (3.12 to 3.15) and its headers for the extension
# module; one source builds for each. Another interpreter can be chosen with
# -DPython3_EXECUTABLE=/path/to/python3.13 (or a python3.12, 3.14, 3.15). Without that
# hint, a pyenv-managed 3.12 is preferred when pyenv is installed, since its
# python3.12 shim only answers while 3.12 is selected.
if(NOT Python3_EXECUTABLE AND NOT Python3_ROOT_DIR)
  sonaro_pyenv_prefix(3.12 _pyenv_312_prefix)
  if(_pyenv_312_prefix AND IS_DIRECTORY "${_pyenv_312_prefix}")
    set(Python3_ROOT_DIR "${_pyenv_312_prefix}")
  endif()
endif()
# The first interpreter found in the preferred place is taken.
set(Python3_FIND_STRATEGY LOCATION)
# An interpreter named with -DPython3_EXECUTABLE is taken whatever its version (and
# then checked below, with a message that says what to do); otherwise only the
# tested versions are searched for.
if(Python3_EXECUTABLE)
  set(_py_versions "")
else()
  list(GET SONARO_TESTED_PYTHON_VERSIONS 0 _py_first)
  list(GET SONARO_TESTED_PYTHON_VERSIONS -1 _py_last)
  string(REGEX REPLACE "^3\\." "" _py_last_minor "${_py_last}")
  math(EXPR _py_after "${_py_last_minor} + 1")
  set(_py_versions "${_py_first}...<3.${_py_after}")
endif()
# The interpreter is always looked up, even when only the headers are needed (what
# ships): the headers are then the ones that interpreter reports, never those of
# another Python installed beside it.
find_package(Python3 ${_py_versions} REQUIRED COMPONENTS Interpreter Development.Module)
sonaro_check_python_version("${Python3_VERSION}" "${Python3_EXECUTABLE}")
# The headers must be the interpreter's own: a module built from another version's
# headers is named for it and cannot load.
list(GET Python3_INCLUDE_DIRS 0 _py_include_dir)
sonaro_header_version("${_py_include_dir}" _py_header_version)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" _py_header_minor "${_py_header_version}")
if(NOT _py_header_minor STREQUAL "${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR}")
  message(FATAL_ERROR "${Python3_EXECUTABLE} is Python ${Python3_VERSION}, but the headers found "
                      "(${Python3_INCLUDE_DIRS}) are of Python ${_py_header_version}: "
                      "give the matching headers with -DPython3_INCLUDE_DIR")
endif()
message(STATUS "Extension module built for ${Python3_EXECUTABLE} (${Python3_VERSION})")
