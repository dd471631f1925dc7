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
        for python, arches in BUILDS.items():
            with self.subTest(python=python):
                expected = set()
                for arch in arches:
                    feed = ARCHES[arch].feed_name
                    expected |= {f"{DAEMON_PACKAGE}_{packages.daemon_version()}_{feed}.ipk",
                                 f"{MODULE_PACKAGE}_{packages.module_version(python)}_{feed}.ipk"}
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
                self.assertTrue(control.get("Description"))
                # A feed's maintainer is reached by mail.
                self.assertRegex(control.get("Maintainer", ""), r"^[^<>@]+ <[^<>@\s]+@[^<>@\s]+\.[a-z]+>$")
                self.assertEqual(control.get("License"), "MIT")
                if name == DAEMON_PACKAGE:
                    self.assertEqual(control.get("Recommends"), "update-rc.d")

    def test_license_file_is_the_one_the_field_names(self):
        with open(os.path.join(packages.ROOT, "LICENSE")) as file:
            self.assertEqual(file.readline().strip(), "MIT License")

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
                    self.assertIn(("enigma2", None, None), depends)


class VersionTest(unittest.TestCase):
    """What opkg compares: a feed holds the module built for each Python side by side,
    and the newer Python's sorts higher, so that one upgrade moves both."""

    def test_modules_for_two_pythons_differ_and_the_newer_python_sorts_higher(self):
        older, newer = "3.12", "3.13"
        for arch in set(BUILDS[older]) & set(BUILDS[newer]):
            with self.subTest(arch=arch):
                old = Ipk(packages.package_path(older, MODULE_PACKAGE, arch))
                new = Ipk(packages.package_path(newer, MODULE_PACKAGE, arch))
                self.assertNotEqual(old.file_name, new.file_name)
                for field in ("Package", "Architecture"):
                    self.assertEqual(old.control[field], new.control[field])
                self.assertTrue(packages.dpkg_compare(new.control["Version"], "gt", old.control["Version"]),
                                (new.control["Version"], old.control["Version"]))
                # The daemon does not depend on the Python: one version for both runs.
                daemons = [Ipk(packages.package_path(p, DAEMON_PACKAGE, arch)).control["Version"]
                           for p in (older, newer)]
                self.assertEqual(daemons, [packages.daemon_version()] * 2)

    def test_an_oe_build_of_the_same_version_does_not_sort_above_ours(self):
        ours = Ipk(packages.package_path("3.12", DAEMON_PACKAGE, "x86_64")).control["Version"]
        oe_build = packages.project_version() + "-r" + packages.package_revision()
        self.assertTrue(packages.dpkg_compare(ours, "eq", oe_build))
        # and ours sorts above the versions without a revision that came before.
        self.assertTrue(packages.dpkg_compare(ours, "gt", packages.project_version()))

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

    def test_mips32el_binaries_hold_no_release_2_instruction(self):
        # mips32el boxes include MIPS32 release 1 CPUs, which stop with SIGILL on these.
        # Decoded as release 2 so that they show by name (as release 1 they would show
        # as .word). rdhwr is left out: release 1 kernels emulate it for the C library's
        # thread pointer.
        release_2_only = re.compile(
            r"^(ext|ins|seb|seh|wsbh|rotrv?|di|ei|synci|mfhc1|mthc1|rdpgpr|wrpgpr|jr\.hb|jalr\.hb"
            r"|n?m(add|sub)\.[sd]|[ls][dwu]xc1|prefx|recip\.[sd]|rsqrt\.[sd]"
            r"|cvt\.l\.[sd]|cvt\.[sd]\.l|(trunc|round|ceil|floor)\.l\.[sd]|[a-z.]+\.ps)$")
        scanned = 0
        for python, arch, kind, path in self.binaries():
            if arch != "mipsel":
                continue
            with self.subTest(kind, python=python):
                listing = packages.output("mipsel-linux-gnu-objdump", "-d", "-m", "mips:isa32r2", path)
                mnemonics = [line.split("\t")[2].split()[0] for line in listing.splitlines()
                             if line.count("\t") >= 2 and line.split("\t")[2].strip()]
                self.assertGreater(len(mnemonics), 1000, "too little code decoded")
                found = sorted({m for m in mnemonics if release_2_only.match(m)})
                self.assertEqual(found, [], "release 2 instructions in " + path)
                scanned += 1
        self.assertEqual(scanned, 2 * sum("mipsel" in arches for arches in BUILDS.values()))

    def test_armv7ahf_attributes_claim_no_more_than_every_armv7a_box_has(self):
        # The feed's tune says VFP; every ARMv7-A CPU with a floating-point unit has
        # at least VFPv3-D16 and Thumb-2, and nothing may ask for NEON or VFPv4.
        for python, arch, kind, path in self.binaries():
            if arch != "armhf":
                continue
            with self.subTest(kind, python=python):
                tags = dict(re.findall(r"^\s*(Tag_\w+): (.*)$",
                                       packages.output("arm-linux-gnueabihf-readelf", "-A", path), re.M))
                self.assertEqual(tags.get("Tag_CPU_arch"), "v7")
                self.assertEqual(tags.get("Tag_CPU_arch_profile"), "Application")
                self.assertIn(tags.get("Tag_FP_arch"), ("VFPv2", "VFPv3-D16"))
                self.assertIn(tags.get("Tag_THUMB_ISA_use"), (None, "Thumb-1", "Thumb-2"))
                self.assertNotIn("Tag_Advanced_SIMD_arch", tags)
                self.assertEqual(tags.get("Tag_ABI_VFP_args"), "VFP registers")

    def test_glossd_asks_libcurl_for_no_symbol_version(self):
        # The boxes' libcurl has no symbol versions: a version asked for makes the
        # loader print "no version information available" at every start.
        for python, arch, kind, path in self.binaries():
            if kind != "glossd" or python != "3.12":
                continue
            with self.subTest(arch=arch):
                self.assertNotIn("libcurl.so.4", packages.needed_versions(path))
                self.assertIn("libcurl.so.4", packages.needed_libraries(path))
                status, errors = packages.loader_list(arch, path, packages.unversioned_libcurl(arch))
                self.assertEqual((status, errors), (0, ""))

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


class ReproducibleTest(unittest.TestCase):
    """scripts/test-packages also builds x86_64 and mipsel from a copy of the checkout
    at another path, into dist-elsewhere/."""

    def test_a_checkout_elsewhere_gives_the_same_packages_byte_for_byte(self):
        elsewhere = os.path.join(packages.tests_dir(), "dist-elsewhere")
        names = sorted(os.listdir(elsewhere))
        self.assertEqual(len(names), 4, names)
        for name in names:
            with self.subTest(name):
                with open(os.path.join(elsewhere, name), "rb") as copy, \
                        open(os.path.join(packages.dist_dir("3.12"), name), "rb") as ours:
                    self.assertTrue(copy.read() == ours.read(), name + " differs")

    def test_no_binary_holds_a_path_of_the_build_machine(self):
        paths = [packages.ROOT.encode(), packages.tests_dir().encode()]
        for python, arch, kind, path in BinaryTest().binaries():
            with open(path, "rb") as file:
                image = file.read()
            with self.subTest(kind, arch=arch, python=python):
                for machine_path in paths:
                    if machine_path not in (b"", b"/"):
                        self.assertNotIn(machine_path, image)


if __name__ == "__main__":
    unittest.main()
