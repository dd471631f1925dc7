"""Configuring the module's build: which Python versions it takes, and that a build
is made for exactly the interpreter or headers asked for."""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import unittest

CMAKE = os.environ.get("SONARO_CMAKE", "cmake")
SOURCE_DIR = os.environ.get("SONARO_SOURCE_DIR",
                            os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
TESTED = "3.12, 3.13, 3.14, 3.15"
ALLOW = "-DSONARO_ALLOW_UNTESTED_PYTHON=ON"


def configure(build_dir, *arguments):
    """cmake's configure of the module alone, without tests; (status, output)."""
    environment = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "PYTHONMALLOC")}
    done = subprocess.run([CMAKE, "-S", SOURCE_DIR, "-B", build_dir, "-DSONARO_PLUGIN_ONLY=ON",
                           "-DBUILD_TESTING=OFF", *arguments],
                          env=environment, capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def one_line(text):
    return re.sub(r"\s+", " ", text)


class ConfigureTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="sonaro-configure-")
        self.addCleanup(shutil.rmtree, self.work)

    def headers_of_version(self, version):
        """A copy of this interpreter's headers that says it is Python `version`."""
        include = os.path.join(self.work, "include-" + version)
        if os.path.isdir(include):
            return include
        shutil.copytree(sysconfig.get_paths()["include"], include)
        # Debian keeps pyconfig.h apart, per architecture; the copy needs its own.
        if not os.path.exists(os.path.join(include, "pyconfig.h")):
            shutil.copy(sysconfig.get_config_h_filename(), include)
        patchlevel = os.path.join(include, "patchlevel.h")
        with open(patchlevel) as file:
            text = file.read()
        text, replaced = re.subn(r'(#define\s+PY_VERSION\s+)"[^"]*"', r'\1"%s"' % version, text)
        self.assertEqual(replaced, 1)
        with open(patchlevel, "w") as file:
            file.write(text)
        return include

    def test_only_the_tested_versions_are_taken_unless_an_untested_one_is_allowed(self):
        cases = [
            # (headers' version, extra arguments, configures, what the output says)
            ("3.11.9", [], False, "is Python 3.11.9; the module is tested on Python " + TESTED),
            ("3.16.0a1", [], False, "is Python 3.16.0a1; the module is tested on Python " + TESTED),
            ("3.16.0a1", [ALLOW], True, "never tested on (tested: " + TESTED + ")"),
            ("3.12.4", [], True, "from the headers of Python 3.12.4"),
            ("3.15.0", [], True, "from the headers of Python 3.15.0"),
        ]
        for version, extra, configures, said in cases:
            with self.subTest(version=version, extra=extra):
                include = self.headers_of_version(version)
                status, output = configure(os.path.join(self.work, "build-" + version + str(len(extra))),
                                           "-DSONARO_PYTHON_INCLUDE_DIR=" + include, *extra)
                self.assertEqual(status == 0, configures, output)
                self.assertIn(said, one_line(output))
                if not configures:
                    self.assertIn(ALLOW, output)

    def test_a_build_without_tests_is_for_the_interpreter_given(self):
        # Without tests only the headers are needed, but they must still be the
        # interpreter's own: the module's name and ABI follow them.
        build = os.path.join(self.work, "build")
        status, output = configure(build, "-DPython3_EXECUTABLE=" + sys.executable)
        self.assertEqual(status, 0, output)
        version = "%d.%d" % sys.version_info[:2]
        self.assertIn("Extension module built for %s (%s" % (sys.executable, version), output)
        tag = "cpython-%d%d" % sys.version_info[:2]
        generated = []
        for directory, _, files in os.walk(os.path.join(build, "plugin")):
            for name in files:
                with open(os.path.join(directory, name), errors="replace") as file:
                    generated += re.findall(r"SonaroChoiceBox\.cpython-\d+", file.read())
        self.assertTrue(generated)
        self.assertEqual(set(generated), {"SonaroChoiceBox." + tag})


if __name__ == "__main__":
    unittest.main()
