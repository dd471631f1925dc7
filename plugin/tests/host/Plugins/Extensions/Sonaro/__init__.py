"""The radio plugin's package, as the host lays it out.

The extension module under test is built elsewhere: the directory that holds it
is named by SONARO_MODULE_DIR and joins this package's search path, so that the
module loads under its full name beside the stand-in sibling list module.
"""

import os

_module_dir = os.environ.get("SONARO_MODULE_DIR")
if _module_dir:
    __path__.append(_module_dir)
