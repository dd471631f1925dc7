"""scripts/package's command line as a packager uses it, without building: the
architecture names it takes and the file names and versions it gives (--names)."""

import os
import re
import subprocess
import unittest

import packages
from packages import DAEMON_PACKAGE, MODULE_PACKAGE

SCRIPT = os.path.join(packages.ROOT, "scripts", "package")


def names(*arguments):
    done = subprocess.run([SCRIPT, "--names", *arguments], capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout.split(), done.stderr


def parts(file_name):
    """(package, version, architecture) of an .ipk file name."""
    match = re.fullmatch(r"([a-z0-9.+-]+)_([^_]+)_(.+)\.ipk", file_name)
    if not match:
        raise AssertionError("not a package file name: " + file_name)
    return match.groups()


class PackageScriptTest(unittest.TestCase):
    def test_takes_the_feed_names_it_writes_and_debian_names(self):
        cases = [("x86_64", "x86_64"), ("amd64", "x86_64"),
                 ("armv7ahf-vfp", "armv7ahf-vfp"), ("armhf", "armv7ahf-vfp"),
                 ("aarch64", "aarch64"), ("arm64", "aarch64"),
                 ("mips32el", "mips32el"), ("mipsel", "mips32el")]
        for given, feed in cases:
            with self.subTest(given):
                status, written, errors = names(given)
                self.assertEqual(status, 0, errors)
                self.assertEqual([(p, a) for p, _, a in map(parts, written)],
                                 [(DAEMON_PACKAGE, feed), (MODULE_PACKAGE, feed)])
        # Both names of one architecture are one build.
        status, written, errors = names("armhf", "armv7ahf-vfp", "mipsel", "mips32el")
        self.assertEqual(len(written), 4)

    def test_refuses_unknown_architectures_and_pythons_with_usage(self):
        for arguments in (["armv7a"], ["mips32r2el"], ["--python", "3", "armhf"], ["--python", "py3.12", "armhf"], []):
            with self.subTest(arguments=arguments):
                status, written, errors = names(*arguments)
                self.assertEqual((status, written), (2, []))
                self.assertIn("usage:", errors)

    def test_versions_name_the_python_and_sort_by_it(self):
        # One feed holds the module for several Pythons; each newer Python's module
        # sorts higher, so opkg upgrade moves a box's module with its python3-core.
        versions = []
        for python in ("3.9", "3.10", "3.12", "3.13", "3.14", "3.15"):
            status, written, errors = names("--python", python, "armhf")
            self.assertEqual(status, 0, errors)
            (daemon, daemon_version, _), (module, module_version, _) = map(parts, written)
            self.assertEqual(daemon_version, packages.daemon_version())
            self.assertEqual(module_version, packages.module_version(python))
            versions.append(module_version)
        self.assertEqual(len(set(versions)), len(versions))
        for older, newer in zip(versions, versions[1:]):
            with self.subTest(older=older, newer=newer):
                self.assertTrue(packages.dpkg_compare(newer, "gt", older))
        # The next project version sorts above every Python's build of this one.
        following = re.sub(r"\d+$", lambda m: str(int(m.group()) + 1), packages.project_version())
        self.assertTrue(packages.dpkg_compare(f"{following}+py39-r0", "gt", versions[-1]))


if __name__ == "__main__":
    unittest.main()
