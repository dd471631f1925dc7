"""What the packages hold, run on their own CPUs under qemu-user: each target's
glossd relays a request to the stand-in service and hands back its RESULT; the
module loads into a real target Python with the stand-in host, builds a box and
takes key presses."""

import json
import os
import subprocess
import unittest

import packages
from packages import ARCHES, DAEMON_PACKAGE, MODULE_PACKAGE, World

# glossd from the 3.12 dist (the daemon does not depend on the Python).
DAEMON_ARCHES = ("armhf", "aarch64", "mipsel")

# (python the module is for, arch): the interpreter that loads it. Debian 13 has a
# python3.13 for armhf and arm64, Debian unstable a python3.14 and python3.15 for those
# and x86_64; no Debian has a 3.12 for any target.
MODULE_RUNS = [("3.12", "x86_64"), ("3.13", "armhf"), ("3.13", "aarch64")] + [
    (python, arch) for python in ("3.14", "3.15") for arch in ("x86_64", "armhf", "aarch64")]
# The Debian release whose target Python runs the module of each version.
DEBIAN_OF_PYTHON = {"3.13": 13, "3.14": "unstable", "3.15": "unstable"}
# This machine's CPU runs an x86_64 sysroot's programs through qemu-user as well, so
# they use the sysroot's C library rather than this machine's older one.
QEMU_X86_64 = "qemu-x86_64-static"

BOX_SNIPPET = """
import json
import boxes
box = boxes.open_box([("first",), ("--",), ("second", "x"), ("third",)])
box.down()
moved_to = boxes.cursor(box)
box["actions"].fire("ok")
print(json.dumps({"module": boxes.module.__file__, "moved_to": moved_to,
                  "closed_with": repr(box.closed_with)}))
"""


class GlossdUnderEmulationTest(unittest.TestCase):
    def setUp(self):
        packages.require_private_world()
        self.world = World.get()

    def test_each_target_daemon_relays_a_request_and_returns_its_result(self):
        for arch in DAEMON_ARCHES:
            with self.subTest(arch=arch):
                root = packages.unpacked("3.12", DAEMON_PACKAGE, arch)
                sysroot = packages.sysroot(arch, 12)
                logs = os.path.join(packages.tests_dir(), "emulated-glossd-" + arch)
                os.makedirs(logs, exist_ok=True)
                if os.path.lexists(packages.SOCKET_PATH):
                    os.unlink(packages.SOCKET_PATH)
                with open(os.path.join(logs, "out"), "wb") as out, \
                        open(os.path.join(logs, "err"), "wb") as err:
                    # Against a libcurl without symbol versions, as the boxes' is: the
                    # loader must have nothing to say (the standard error stays empty).
                    # mipsel: a 24Kf, the usual MIPS32 box CPU (Debian's loader and C
                    # library need release 2, so a release 1 CPU cannot run them here;
                    # the disassembly scan covers release 1).
                    cpu = ["-cpu", "24Kf"] if arch == "mipsel" else []
                    daemon = subprocess.Popen(
                        [ARCHES[arch].qemu, *cpu, "-L", sysroot, os.path.join(root, "usr/bin/glossd")],
                        env={"LD_LIBRARY_PATH": packages.unversioned_libcurl(arch)},
                        stdin=subprocess.DEVNULL, stdout=out, stderr=err)
                try:
                    self.assertTrue(packages.eventually(
                        lambda: daemon.poll() is not None or packages.listening(packages.SOCKET_PATH), 60))
                    self.assertIsNone(daemon.poll(), "glossd ended: see " + logs)
                    body = ('{"text":"Guten Tag","to":"en","arch":"%s"}' % arch).encode()
                    try:
                        result = packages.round_trip(body)
                    except OSError as error:
                        result = "connection lost: %s" % error
                finally:
                    daemon.kill()
                    daemon.wait()
                with open(os.path.join(logs, "err"), "rb") as err:
                    errors = err.read()
                self.assertEqual(result, packages.translated(body), errors)
                self.assertEqual(errors, b"")


class ModuleUnderEmulationTest(unittest.TestCase):
    def interpreter(self, python, arch):
        if python not in DEBIAN_OF_PYTHON:
            prefix = packages.output("pyenv", "prefix", python).strip()
            return [os.path.join(prefix, "bin", "python" + python)]
        sysroot = packages.sysroot(arch, DEBIAN_OF_PYTHON[python])
        qemu = ARCHES[arch].qemu or QEMU_X86_64
        return [qemu, "-L", sysroot, os.path.join(sysroot, "usr/bin/python" + python)]

    def test_the_packaged_module_builds_a_box_that_takes_keys(self):
        for python, arch in MODULE_RUNS:
            with self.subTest(arch=arch, python=python):
                plugin_dir = packages.unpacked(python, MODULE_PACKAGE, arch) + packages.PLUGIN_DIR
                environment = dict(os.environ, SONARO_MODULE_DIR=plugin_dir, PYTHONDONTWRITEBYTECODE="1")
                environment.pop("PYTHONPATH", None)
                done = subprocess.run(self.interpreter(python, arch) + ["-c", BOX_SNIPPET],
                                      cwd=packages.PLUGIN_TESTS_DIR, env=environment,
                                      capture_output=True, text=True, timeout=300)
                self.assertEqual(done.returncode, 0, done.stderr)
                seen = json.loads(done.stdout.splitlines()[-1])
                self.assertEqual(os.path.realpath(seen["module"]),
                                 os.path.realpath(os.path.join(plugin_dir, "SonaroChoiceBox.so")))
                self.assertEqual(seen["moved_to"], 2)
                self.assertEqual(seen["closed_with"], repr([(("second", "x"),)]))


if __name__ == "__main__":
    unittest.main()
