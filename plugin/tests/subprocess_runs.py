"""Running a snippet in a fresh interpreter prepared like the tests.

A module is loaded once per process, so everything about a first load, a failed
load or a load under another name runs in a child interpreter of its own. The
snippet prints one JSON value as its last line of output; that is the result.
"""

import json
import os
import subprocess
import sys
import textwrap

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))

PRELUDE = '''\
import json, sys, types
import support, hostlog

FULL_NAME = support.MODULE_NAME

def describe(error):
    return [type(error).__name__, str(error)]

def try_load():
    """None when the module loads, else its exception described."""
    try:
        support.load_module()
    except Exception as error:
        return describe(error)
    return None

def make_alias_package(with_sibling):
    """A package "Alias" that also finds the built module, so that it loads as
    Alias.SonaroChoiceBox; with or without a sibling list module of its own."""
    import os, tempfile
    package = os.path.join(tempfile.mkdtemp(), "Alias")
    os.mkdir(package)
    with open(os.path.join(package, "__init__.py"), "w") as init:
        init.write("import os\\n__path__.append(os.environ['SONARO_MODULE_DIR'])\\n")
    if with_sibling:
        with open(os.path.join(package, "SonaroChoiceList.py"), "w") as sibling:
            sibling.write("from Plugins.Extensions.Sonaro.SonaroChoiceList import *\\n")
    sys.path.insert(0, os.path.dirname(package))
'''


def run_snippet(test, code):
    """Runs `code` after the prelude; returns the JSON value it printed last."""
    child = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)],
                           cwd=TESTS_DIR, capture_output=True, text=True, timeout=120)
    if child.returncode != 0:
        test.fail(f"child interpreter failed ({child.returncode}):\n{child.stderr}")
    return json.loads(child.stdout.splitlines()[-1])
