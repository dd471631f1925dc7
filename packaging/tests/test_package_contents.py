"""The .ipk files as opkg and the feeds read them: the archive's shape, the
control fields, exactly the files that ship with safe owners and modes, and
binaries for the right CPU that need nothing newer than Debian 12's libraries."""

import os
import posixpath
import re
import subprocess
import unittest

import packages
from packages import ARCHES, BUILDS, DAEMON_PACKAGE, MODULE_PACKAGE, Ipk


def setUpModule():
    packages.tests_dir()


def every_package():
    """(python, arch, package name, Ipk) for every package the runner built."""
    for python, arches in BUILDS.items():
        for arch in arches:
            for name in (DAEMON_PACKAGE, MODULE_PACKAGE):
                yield python, arch, name, Ipk(packages.package_path(python, name, arch))


def parse_depends(field):
    """'a (>= 1), b' -> {('a', '>=', '1'), ('b', None, None)}"""
    found = set()
    for part in field.split(","):
        match = re.fullmatch(r"\s*([a-z0-9.+-]+)\s*(?:\(\s*(<<|<=|=|>=|>>)\s*([^)\s]+)\s*\))?\s*", part)
        if not match:
            raise AssertionError("unreadable Depends part: %r" % part)
        found.add(match.groups())
    return found


def next_minor(python):
    major, minor = python.split(".")
    return f"{major}.{int(minor) + 1}"


class ArchiveTest(unittest.TestCase):
    def test_dist_holds_exactly_the_requested_packages(self):
        version = packages.project_version()
        for python, arches in BUILDS.items():
            with self.subTest(python=python):
                expected = {f"{name}_{version}_{ARCHES[arch].feed_name}.ipk"
                            for arch in arches for name in (DAEMON_PACKAGE, MODULE_PACKAGE)}
                self.assertEqual(set(os.listdir(packages.dist_dir(python))), expected)

    def test_members_in_order_all_gzip_and_control_matches_file_name(self):
        for python, arch, name, ipk in every_package():
            with self.subTest(ipk.file_name, python=python):
                self.assertEqual([m for m, _ in ipk.members],
                                 ["debian-binary", "control.tar.gz", "data.tar.gz"])
                self.assertEqual(ipk.members[0][1], b"2.0\n")
                for member, blob in ipk.members[1:]:
                    self.assertEqual(blob[:2], b"\x1f\x8b", member)
                control = ipk.control
                self.assertEqual(control.get("Package"), name)
                self.assertEqual(control.get("Version"), ipk.name_parts["version"])
                self.assertEqual(control.get("Architecture"), ARCHES[arch].feed_name)
                self.assertEqual(ipk.name_parts["arch"], ARCHES[arch].feed_name)
                for field in ("Maintainer", "Description"):
                    self.assertTrue(control.get(field), field)

    def test_depends(self):
        for python, arch, name, ipk in every_package():
            with self.subTest(ipk.file_name, python=python):
                depends = parse_depends(ipk.control.get("Depends", ""))
                if name == DAEMON_PACKAGE:
                    self.assertIn(("libcurl4", None, None), depends)
                else:
                    # opkg must refuse the module on any other Python minor version.
                    self.assertEqual({d for d in depends if d[0].startswith("python")},
                                     {("python3-core", ">=", python),
                                      ("python3-core", "<<", next_minor(python))})

    def test_dpkg_deb_reads_the_packages_and_lists_the_same_files(self):
        for python, arch, name, ipk in every_package():
            with self.subTest(ipk.file_name, python=python):
                info = subprocess.run(["dpkg-deb", "-I", ipk.path], capture_output=True, text=True)
                self.assertEqual(info.returncode, 0, info.stderr)
                self.assertIn("Package: " + name, info.stdout)
                listing = subprocess.run(["dpkg-deb", "-c", ipk.path], capture_output=True, text=True)
                self.assertEqual(listing.returncode, 0, listing.stderr)
                listed = {posixpath.normpath("/" + line.split()[-1])
                          for line in listing.stdout.splitlines() if line.strip()}
                self.assertEqual(listed, {e.path for e in ipk.data_entries})


class ContentsTest(unittest.TestCase):
    def test_only_the_listed_files_ship(self):
        for python, arch, name, ipk in every_package():
            with self.subTest(ipk.file_name, python=python):
                files = {e.path for e in ipk.data_entries if not e.info.isdir()}
                expected = packages.DAEMON_FILES if name == DAEMON_PACKAGE else {packages.MODULE_PATH}
                self.assertEqual(files, expected)
                # Directories only lead to those files: no empty folder, no __init__.py.
                for entry in ipk.data_entries:
                    if entry.info.isdir() and entry.path != "/":
                        self.assertTrue(any(f.startswith(entry.path + "/") for f in expected),
                                        entry.path)
                scripts = {"postinst", "prerm", "postrm"} if name == DAEMON_PACKAGE else set()
                self.assertEqual(set(ipk.control_files) - {"conffiles"}, {"control"} | scripts)

    def test_owned_by_root_executables_0755_nothing_setuid_or_world_writable(self):
        for python, arch, name, ipk in every_package():
            with self.subTest(ipk.file_name, python=python):
                for entry in ipk.control_entries + ipk.data_entries:
                    where = entry.path
                    self.assertEqual((entry.info.uid, entry.info.gid), (0, 0), where)
                    self.assertIn(entry.info.uname, ("root", ""), where)
                    self.assertIn(entry.info.gname, ("root", ""), where)
                    self.assertEqual(entry.info.mode & 0o7000, 0, where)
                    self.assertEqual(entry.info.mode & 0o002, 0, where)
                    if entry.info.isdir():
                        self.assertEqual(entry.info.mode, 0o755, where)
                for entry in ipk.data_entries:
                    if entry.info.isreg():
                        self.assertEqual(entry.info.mode, 0o755, entry.path)
                for script in ("postinst", "prerm", "postrm"):
                    if script in ipk.control_files:
                        self.assertEqual(ipk.control_files[script].info.mode, 0o755, script)

    def test_scripts_are_posix_sh(self):
        for python, arch, name, ipk in every_package():
            if name != DAEMON_PACKAGE:
                continue
            scripts = {s: ipk.control_files[s].data for s in ("postinst", "prerm", "postrm")}
            scripts["init"] = ipk.data_file("/etc/init.d/glossd").data
            for script, text in scripts.items():
                with self.subTest(ipk.file_name, script=script, python=python):
                    self.assertTrue(text.startswith(b"#!/bin/sh\n"))
                    for shell in ("dash", "busybox"):
                        command = ["busybox", "sh", "-n"] if shell == "busybox" else ["dash", "-n"]
                        checked = subprocess.run(command, input=text, capture_output=True)
                        self.assertEqual(checked.returncode, 0, (shell, checked.stderr))

    def test_scripts_use_d_only_as_the_root_of_update_rc_d(self):
        ipk = Ipk(packages.package_path("3.12", DAEMON_PACKAGE, "x86_64"))
        for script in ("postinst", "prerm", "postrm"):
            for line in ipk.control_files[script].data.decode().splitlines():
                code = line.split("#", 1)[0]
                if "$D" not in code and "${D}" not in code:
                    continue
                with self.subTest(script=script, line=line):
                    tested = re.fullmatch(r'\s*if \[ -[nz] "\$D" \]; then\s*', code)
                    rooted = re.fullmatch(r'\s*update-rc\.d( -f)? -r "?\$\{?D\}?"? glossd \w+\s*', code)
                    self.assertTrue(tested or rooted)

    def test_init_script_uses_only_busybox_start_stop_daemon_options(self):
        # busybox's start-stop-daemon: no long options, no --status, no -R/--retry.
        allowed = set("SKbmpxnuaNcstovq")
        for python, arch, name, ipk in every_package():
            if name != DAEMON_PACKAGE:
                continue
            text = ipk.data_file("/etc/init.d/glossd").data.decode()
            calls = [c for c in re.findall(r"^[^#\n]*\bstart-stop-daemon\b([^\n]*)", text, re.M)]
            with self.subTest(ipk.file_name, python=python):
                self.assertTrue(calls)
                for call in calls:
                    for option in re.findall(r"(?:^|\s)(-[^\s\"';|&>]+)", call):
                        self.assertFalse(option.startswith("--"), option)
                        self.assertTrue(set(option[1:]) <= allowed, option)


class BinaryTest(unittest.TestCase):
    """The ELF files as a box's loader sees them."""

    def binaries(self):
        """(python, arch, kind, path) of every shipped ELF, unpacked."""
        for python, arches in BUILDS.items():
            for arch in arches:
                root = packages.unpacked(python, DAEMON_PACKAGE, arch)
                yield python, arch, "glossd", os.path.join(root, "usr/bin/glossd")
                root = packages.unpacked(python, MODULE_PACKAGE, arch)
                yield python, arch, "module", root + packages.MODULE_PATH

    def test_built_for_the_architecture(self):
        for python, arch, kind, path in self.binaries():
            with self.subTest(kind, arch=arch, python=python):
                target, elf = ARCHES[arch], packages.elf_header(path)
                self.assertEqual((elf.elf_class, elf.little_endian, elf.machine),
                                 (target.elf_class, True, target.elf_machine))
                if arch == "armhf":
                    self.assertTrue(elf.flags & 0x400, "not the hard-float ABI")
                self.assertEqual(packages.interpreter(path),
                                 target.loader if kind == "glossd" else None)

    def test_module_exports_only_its_init_function_and_needs_no_libpython(self):
        for python, arch, kind, path in self.binaries():
            if kind != "module":
                continue
            with self.subTest(arch=arch, python=python):
                self.assertEqual(packages.exported_symbols(path), {"PyInit_SonaroChoiceBox"})
                self.assertFalse([n for n in packages.needed_libraries(path) if "python" in n])

    def test_needs_nothing_newer_than_debian_12_libraries(self):
        for python, arch, kind, path in self.binaries():
            root = packages.sysroot(arch, 12)
            with self.subTest(kind, arch=arch, python=python):
                needed = packages.needed_libraries(path)
                if kind == "glossd":
                    self.assertIn("libcurl.so.4", needed)
                for library, versions in packages.needed_versions(path).items():
                    found = packages.find_library(root, ARCHES[arch].triplet, library)
                    self.assertIsNotNone(found, f"{library} not in Debian 12's {arch} libraries")
                    missing = versions - packages.defined_versions(found)
                    self.assertEqual(missing, set(), f"{library} of Debian 12 lacks these")

    def test_service_settings_reach_the_shipped_daemon(self):
        for python, arches in BUILDS.items():
            for arch in arches:
                path = os.path.join(packages.unpacked(python, DAEMON_PACKAGE, arch), "usr/bin/glossd")
                with open(path, "rb") as file:
                    image = file.read()
                with self.subTest(arch=arch, python=python):
                    self.assertIn(b"\0" + packages.service_host().encode() + b"\0", image)
                    if packages.ca_file():
                        self.assertIn(b"\0" + packages.ca_file().encode() + b"\0", image)


if __name__ == "__main__":
    unittest.main()
